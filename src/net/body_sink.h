// Where the client delivers a response body, so that no body is ever held in
// memory whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

class BodySink {
 public:
  virtual ~BodySink() = default;
  /// Called once, when the final header section has ended, with its status;
  /// the body's bytes follow through Write.
  virtual void Begin(int resultCode) = 0;
  /// Called after Begin when the response announced its body's length
  /// (Content-Length, without chunked framing), before any of it arrives.
  /// May throw, as Write may.
  virtual void Announced(std::uint64_t /*bodyBytes*/) {}
  /// Takes the next bytes of the body (chunk framing removed). May throw,
  /// for instance when the disk is full; the exception ends the exchange and
  /// reaches the caller of the client.
  virtual void Write(const char* data, std::size_t size) = 0;
};

}  // namespace net
