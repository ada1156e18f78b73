#include "net/url.h"

#include <cstddef>

#include "net/ascii.h"

namespace net {

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  // Five digits are enough for any port; leading zeros are not looked at.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

URLParts SplitURL(const std::string& url) {
  URLParts parts;
  std::string rest;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) {
    parts.scheme = "http";
    rest = url;
  } else {
    parts.scheme = url.substr(0, schemeEnd);
    rest = url.substr(schemeEnd + 3);
  }

  const std::size_t slash = rest.find('/');
  std::string hostPart = rest.substr(0, slash);
  parts.path = slash == std::string::npos ? "/" : rest.substr(slash);

  // The first colon separates the port: user information and IPv6 literals
  // are not used by any URL this program fetches.
  const std::size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    parts.port = hostPart.substr(colon + 1);
    hostPart.resize(colon);
  }
  if (parts.port.empty()) parts.port = EqualsIgnoringCase(parts.scheme, "https") ? "443" : "80";
  parts.host = hostPart.empty() ? "localhost" : hostPart;
  return parts;
}

}  // namespace net
