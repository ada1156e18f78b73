// A response as a publisher, or anyone on the plain-HTTP path, may send it,
// taken the way the download takes a 301 or 302: its Location, and, when the
// value may be followed, the next request built from it. That request must
// be the client's own six lines and nothing the server slipped in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fetch/redirect.h"
#include "net/http_request.h"
#include "net/http_response_parser.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  net::HTTPResponseParser parser(nullptr);
  parser.Feed(reinterpret_cast<const char*>(bytes), size);
  parser.Finish();

  const std::string location = fetch::RedirectTarget(parser.Headers());
  if (fetch::RedirectRefusal(location) != nullptr) return 0;
  FUZZ_CHECK(location.size() > 1);

  const std::string request = net::BuildRequest("GET", net::SplitURL(location));
  std::size_t lineEnds = 0;
  for (std::size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2))
    ++lineEnds;
  FUZZ_CHECK(lineEnds == 6);
  FUZZ_CHECK(request.find_first_of(std::string("\0", 1)) == std::string::npos);
  FUZZ_CHECK(std::string_view(request).find('\r') == request.find("\r\n"));
  return 0;
}
