// The request block sent for one exchange.
#pragma once

#include <string>

#include "net/url.h"

namespace net {

/// The user agent every request announces.
inline constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; Synapse)";

/// The whole request for METHOD on the split URL: six lines, each ending with
/// CR LF, the last one empty; no body.
std::string BuildRequest(const std::string& method, const URLParts& url);

}  // namespace net
