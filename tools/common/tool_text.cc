#include "tool_text.h"

#include <ctime>

namespace tooltext {

std::string TimeText(std::uint64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[64] = "?";
  if (gmtime_r(&time, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return std::to_string(seconds) + " (" + text + ")";
}

std::string KeyIdText(const verify::KeyId& id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 0xf];
  }
  return text;
}

}  // namespace tooltext
