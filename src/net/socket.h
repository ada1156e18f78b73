// One TCP connection, owned: closed by the destructor.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace net {

/// A failed resolve, connect, send or receive, or a receive that timed out.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Socket {
 public:
  /// Resolves HOST (IPv4, by the operating system's resolver) and connects to
  /// each address returned in turn until one accepts. PORT must be a decimal
  /// number. The descriptor is close-on-exec, so that a child started later
  /// does not hold the connection open. Throws NetError.
  static Socket Connect(const std::string& host, const std::string& port);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  ~Socket();

  /// Sends all bytes; a peer that went away raises NetError, never SIGPIPE.
  void SendAll(const char* data, std::size_t size);
  /// Waits up to TIMEOUTMS for incoming data and reads what is there, at most
  /// SIZE bytes. Returns 0 when the peer closed. Throws NetError on a failed
  /// read and on a time-out.
  std::size_t Receive(char* buffer, std::size_t size, int timeoutMs);

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace net
