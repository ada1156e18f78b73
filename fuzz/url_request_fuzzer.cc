// Any URL, as a redirect's Location may carry it, split and built into a
// request. When the URL holds no CR, LF or NUL (the download refuses a
// Location that does), the request must hold none either except its own line
// ends: otherwise a server could write request lines of its choosing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/http_request.h"
#include "net/url.h"

namespace {

bool SameParts(const net::URLParts& a, const net::URLParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path;
}

/// The URL written back from its parts, the port always spelled out.
std::string Join(const net::URLParts& parts) {
  return parts.scheme + "://" + parts.host + ":" + parts.port + parts.path;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(bytes), size);
  const net::URLParts parts = net::SplitURL(url);

  FUZZ_CHECK(!parts.host.empty() && !parts.port.empty());
  FUZZ_CHECK(!parts.path.empty() && parts.path.front() == '/');
  FUZZ_CHECK(parts.host.find_first_of(":/") == std::string::npos);
  FUZZ_CHECK(parts.port.find('/') == std::string::npos);
  // A URL that names no port gets its scheme's.
  if (url.find(':', url.find("://") == std::string::npos ? 0 : url.find("://") + 3) == std::string::npos)
    FUZZ_CHECK(parts.port == "80" || parts.port == "443");
  // Nothing is lost or invented: the parts written back split the same way.
  FUZZ_CHECK(SameParts(net::SplitURL(Join(parts)), parts));

  const std::string request = net::BuildRequest("GET", parts);
  FUZZ_CHECK(std::string_view(request).starts_with("GET " + parts.path + " HTTP/1.0\r\nHost: " +
                                              parts.host));
  FUZZ_CHECK(std::string_view(request).ends_with("\r\n\r\n"));
  if (url.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
    FUZZ_CHECK(request.find('\0') == std::string::npos);
    FUZZ_CHECK(Count(request, "\r\n") == 6);
    FUZZ_CHECK(Count(request, "\r") == 6 && Count(request, "\n") == 6);
  }
  return 0;
}
