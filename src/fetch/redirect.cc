#include "fetch/redirect.h"

namespace fetch {

std::string RedirectTarget(const std::vector<std::string>& headers) {
  std::string location;
  for (const std::string& line : headers) {
    if (line.compare(0, 8, "Location") == 0) location = line.size() > 10 ? line.substr(10) : "";
  }
  return location;
}

const char* RedirectRefusal(const std::string& location) {
  if (location.size() <= 1) return "redirect without a usable Location";
  // SECURITY: the value becomes the next request's path and Host line.
  if (location.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "redirect value holds a control character";
  return nullptr;
}

}  // namespace fetch
