// A TCP server on 127.0.0.1 that answers each connection by a script of exact
// bytes, pauses, stalls and early closes, and records the exact bytes each
// connection sent. It runs on its own thread and stops in its destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

/// What the server does on one connection, in order. Unless ReplyAtOnce is
/// set, it first reads the request up to its empty line.
class Reply {
 public:
  enum class Kind { kWrite, kPause, kStall, kReset };
  struct Step {
    Kind kind;
    std::string bytes;
    int ms = 0;
  };

  Reply() = default;
  /// A reply that writes BYTES in one piece and closes.
  static Reply Bytes(std::string bytes) { return Reply().Write(std::move(bytes)); }
  /// BYTES written in pieces cut at the given offsets, with PAUSEMS between
  /// them, so that they arrive apart.
  static Reply Split(const std::string& bytes, const std::vector<std::size_t>& cuts, int pauseMs);
  /// Each byte of BYTES on its own, PAUSEMS apart.
  static Reply Trickle(const std::string& bytes, int pauseMs);

  Reply& Write(std::string bytes);
  Reply& Pause(int ms);
  /// Holds the connection open, sending nothing, until the client closes it
  /// or the server stops.
  Reply& Stall();
  /// Ends the connection with a reset instead of an orderly close.
  Reply& Reset();
  /// Starts the script without waiting for the request.
  Reply& ReplyAtOnce();

  const std::vector<Step>& Steps() const { return steps_; }
  bool ReadsRequest() const { return readsRequest_; }

 private:
  std::vector<Step> steps_;
  bool readsRequest_ = true;
};

class ScriptedServer {
 public:
  /// Connection N gets REPLIES[N], connections past the end the last reply.
  /// PORT 0 picks a free port. Throws when it cannot listen (a busy port).
  explicit ScriptedServer(std::vector<Reply> replies, std::uint16_t port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// Replaces the replies before any connection arrives, for replies that
  /// name the server's own port.
  void SetReplies(std::vector<Reply> replies);

  std::uint16_t Port() const { return port_; }
  /// "http://127.0.0.1:PORT" followed by PATH.
  std::string URL(const std::string& path = "/") const;
  /// The bytes each connection sent, in the order of the connections.
  std::vector<std::string> Requests() const;

 private:
  void Run();
  void Serve(int fd, const Reply& reply);
  /// Waits until FD is readable or the server stops; false when it stops or
  /// TIMEOUTMS passed.
  bool WaitReadable(int fd, int timeoutMs) const;
  /// Sleeps, but returns early (false) when the server stops.
  bool Sleep(int ms) const;

  std::vector<Reply> replies_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> waiting_{false};
  std::thread thread_;
};

}  // namespace testsupport
