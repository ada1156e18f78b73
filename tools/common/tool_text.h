// Values the tools print, in the form people read them.
#pragma once

#include <cstdint>
#include <string>

#include "verify/minisign_format.h"

namespace tooltext {

/// "YYYY-MM-DD HH:MM:SS UTC" for seconds since 1970-01-01 00:00:00 UTC, for
/// every 64-bit value (the year grows as wide as it needs).
std::string UtcText(std::uint64_t seconds);

/// "SECONDS (YYYY-MM-DD HH:MM:SS UTC)", as a signature's timestamp.
std::string TimeText(std::uint64_t seconds);

/// A key id as minisign shows it: the little-endian number in hexadecimal.
std::string KeyIdText(const verify::KeyId& id);

}  // namespace tooltext
