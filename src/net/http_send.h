// The HTTP client: one blocking HTTP/1.0 exchange per call, plain HTTP only,
// no proxy, nothing kept between exchanges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/body_sink.h"
#include "net/parse_failure.h"
#include "net/while_waiting.h"

namespace net {

/// The longest wait for incoming data. It starts anew with every wait, so a
/// slow but steady transfer is never cut off.
inline constexpr int kReceiveTimeoutMs = 90000;

/// Bytes read from the connection per receive. Large enough that a fast
/// loopback transfer costs few system calls, small enough to be no memory to
/// speak of.
inline constexpr std::size_t kReceiveBufferBytes = 256 * 1024;

class THTTPSend {
 public:
  /// BODY receives each response's body (null discards it) and must outlive
  /// the client. Tests may shorten the receive time-out; the program never
  /// does. WAITING (may be null) is served while the exchange waits on the
  /// network (see Socket::Connect) and must outlive the client.
  explicit THTTPSend(BodySink* body = nullptr, int receiveTimeoutMs = kReceiveTimeoutMs,
                     WhileWaiting* waiting = nullptr);

  /// One exchange: resolve, connect, send the request, receive the response,
  /// close. True when the status line, the header section and the whole body
  /// arrived. https and other schemes fail, since there is no TLS. Network
  /// failures give false; an exception thrown by the body sink passes
  /// through, with the connection closed.
  bool HTTPMethod(const std::string& method, const std::string& url);

  /// The final status of the last exchange; 0 when no status line arrived.
  int ResultCode() const { return resultCode_; }
  /// The status lines and header lines of the last exchange, then one empty
  /// line once the header section was complete.
  const std::vector<std::string>& Headers() const { return headers_; }
  /// Body bytes handed to the sink in the last exchange.
  std::uint64_t BodyBytes() const { return bodyBytes_; }
  /// Why the last exchange was incomplete; empty after a complete one.
  const std::string& LastError() const { return lastError_; }
  /// The parser's reason when the response itself was refused or cut short;
  /// kNone after a complete exchange and when no connection was made.
  ParseFailure LastParseFailure() const { return parseFailure_; }

 private:
  BodySink* body_;
  int receiveTimeoutMs_;
  WhileWaiting* waiting_;
  std::unique_ptr<char[]> buffer_;
  int resultCode_ = 0;
  std::vector<std::string> headers_;
  std::uint64_t bodyBytes_ = 0;
  std::string lastError_;
  ParseFailure parseFailure_ = ParseFailure::kNone;
};

}  // namespace net
