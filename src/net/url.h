// Splitting of a download URL into what the client needs to connect and to
// build its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace net {

struct URLParts {
  std::string scheme;  ///< as written ("http" when the URL has no "://")
  std::string host;    ///< "localhost" when the URL names no host
  std::string port;    ///< the port text as written, or the scheme's default
  std::string path;    ///< "/" and everything after the host, sent unchanged
};

/// Splits URL the way the request is built from it. Never fails: a URL that
/// cannot be fetched (an unknown scheme, a port that is not a number) is
/// refused when the exchange starts.
URLParts SplitURL(const std::string& url);

/// The TCP port that decimal text names: 1 to 65535, digits only. Nothing
/// for anything else, so that a larger number never wraps to another port.
std::optional<std::uint16_t> ParsePort(const std::string& text);

}  // namespace net
