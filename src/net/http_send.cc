/*
 * Runs one exchange: it splits the URL, connects, and sends the built request. It then reads into
 * the fixed buffer and feeds the parser until the parser leaves kNeedMore, calling Finish on a
 * zero-byte read. The Publish guard copies the parser's results into the client on every exit:
 * success, a network error, or an exception from the sink.
 */
#include "net/http_send.h"

#include "net/ascii.h"
#include "net/http_request.h"
#include "net/http_response_parser.h"
#include "net/socket.h"
#include "net/url.h"

namespace net {

THTTPSend::THTTPSend(BodySink* body, int receiveTimeoutMs, WhileWaiting* waiting)
    : body_(body), receiveTimeoutMs_(receiveTimeoutMs), waiting_(waiting), buffer_(new char[kReceiveBufferBytes]) {}

bool THTTPSend::HTTPMethod(const std::string& method, const std::string& url) {
  // Results of the previous exchange are cleared first, so a refused scheme leaves them all empty.
  resultCode_ = 0;
  headers_.clear();
  bodyBytes_ = 0;
  lastError_.clear();
  parseFailure_ = ParseFailure::kNone;

  const URLParts parts = SplitURL(url);
  if (!EqualsIgnoringCase(parts.scheme, "http")) {
    lastError_ = "scheme not supported: " + parts.scheme;
    return false;
  }

  HTTPResponseParser parser(body_);
  // Whatever ends the exchange, what arrived so far is what the caller sees.
  struct Publish {
    THTTPSend& self;
    HTTPResponseParser& parser;
    ~Publish() {
      self.resultCode_ = parser.ResultCode();
      self.headers_ = parser.Headers();
      self.bodyBytes_ = parser.BodyBytes();
      self.parseFailure_ = parser.Failure();
    }
  } publish{*this, parser};

  try {
    Socket socket = Socket::Connect(parts.host, parts.port, waiting_);
    const std::string request = BuildRequest(method, parts);
    socket.SendAll(request.data(), request.size());
    while (parser.CurrentState() == HTTPResponseParser::State::kNeedMore) {
      const std::size_t got = socket.Receive(buffer_.get(), kReceiveBufferBytes, receiveTimeoutMs_);
      if (got == 0) {
        parser.Finish();
      } else {
        parser.Feed(buffer_.get(), got);
      }
    }
  } catch (const NetError& error) {
    parser.Abort();
    lastError_ = error.what();
    return false;
  }
  if (parser.CurrentState() != HTTPResponseParser::State::kDone) {
    // A response cut short before even one line was complete is reported as having no status line.
    lastError_ = parser.Failure() == ParseFailure::kCutShort && parser.Headers().empty()
                     ? "no status line"
                     : ParseFailureText(parser.Failure());
    return false;
  }
  return true;
}

}  // namespace net
