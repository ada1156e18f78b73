// Which redirect a 301 or 302 response asks for, and whether it may be
// followed. Pure functions on the response's header lines.
#pragma once

#include <string>
#include <vector>

namespace fetch {

/// The Location value: from the 11th character of the last header line whose
/// first eight characters are "Location" (case counts), empty when that line
/// is shorter; empty when there is no such line.
std::string RedirectTarget(const std::vector<std::string>& headers);

/// Why a redirect value may not be followed, or nullptr when it may: a value
/// of one character or none is not followed, and neither is one holding a
/// CR, LF or NUL, which would end the next request's first line early and
/// let the server write request lines of its own.
const char* RedirectRefusal(const std::string& location);

}  // namespace fetch
