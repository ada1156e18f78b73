#include "net/http_request.h"

#include "net/ascii.h"

namespace net {

std::string BuildRequest(const std::string& method, const URLParts& url) {
  std::string host = url.host;
  const bool https = EqualsIgnoringCase(url.scheme, "https");
  const bool defaultPort = https ? url.port == "443" : url.port == "80";
  if (!defaultPort) host += ":" + url.port;

  // Keep-alive is announced although the connection is closed after every
  // response; servers answer the same either way.
  std::string request;
  request += method + " " + url.path + " HTTP/1.0\r\n";
  request += "Host: " + host + "\r\n";
  request += "Keep-Alive: 300\r\n";
  request += "Connection: keep-alive\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  request += "\r\n";
  return request;
}

}  // namespace net
