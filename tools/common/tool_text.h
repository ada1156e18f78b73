// Values the tools print, in the form people read them.
#pragma once

#include <cstdint>
#include <string>

#include "verify/minisign_format.h"

namespace tooltext {

/// "SECONDS (YYYY-MM-DD HH:MM:SS UTC)", as a signature's timestamp.
std::string TimeText(std::uint64_t seconds);

/// A key id as minisign shows it: the little-endian number in hexadecimal.
std::string KeyIdText(const verify::KeyId& id);

}  // namespace tooltext
