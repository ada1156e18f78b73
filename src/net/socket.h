// One TCP connection, owned: closed by the destructor.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "net/while_waiting.h"
#include "platform/while_waiting.h"

struct addrinfo;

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
  /// does not hold the connection open. Throws NetError. With WAITING, the
  /// name lookup (on a thread of its own unless HOST is an address, so that
  /// a resolver that never answers holds up nothing but this call),
  /// connecting, sending and every receive call waiting->Serve() by the clock
  /// (platform::ServeByTime), whether they wait or data flows; the socket
  /// keeps the pointer, and the object must outlive it.
  static Socket Connect(const std::string& host, const std::string& port, WhileWaiting* waiting = nullptr);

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
  Socket(int fd, const platform::ServeByTime& serve) : fd_(fd), serve_(serve) {}
  bool ConnectServed(const ::addrinfo& entry);
  /// Waits until the descriptor is ready for EVENTS or TIMEOUTMS passed
  /// (negative: no limit), serving by the clock whether it waits or not. True
  /// when ready; false at the deadline.
  bool WaitFor(short events, int timeoutMs);
  int fd_;
  platform::ServeByTime serve_;
};

}  // namespace net
