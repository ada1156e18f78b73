#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/descriptors.h"

namespace testsupport {

namespace {

/// How long the server waits for a request before it replies anyway; a
/// client under test sends its request at once.
constexpr int kRequestWaitMs = 5000;
/// A request is a few hundred bytes; more than this is recorded cut off.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

}  // namespace

Reply Reply::Split(const std::string& bytes, const std::vector<std::size_t>& cuts, int pauseMs) {
  Reply reply;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reply.Write(bytes.substr(from, cut - from)).Pause(pauseMs);
    from = cut;
  }
  reply.Write(bytes.substr(from));
  return reply;
}

Reply Reply::Trickle(const std::string& bytes, int pauseMs) {
  Reply reply;
  for (char c : bytes) reply.Write(std::string(1, c)).Pause(pauseMs);
  return reply;
}

Reply& Reply::Write(std::string bytes) {
  steps_.push_back({Kind::kWrite, std::move(bytes), 0});
  return *this;
}
Reply& Reply::Pause(int ms) {
  steps_.push_back({Kind::kPause, {}, ms});
  return *this;
}
Reply& Reply::Stall() {
  steps_.push_back({Kind::kStall, {}, 0});
  return *this;
}
Reply& Reply::Reset() {
  steps_.push_back({Kind::kReset, {}, 0});
  return *this;
}
Reply& Reply::ReplyAtOnce() {
  readsRequest_ = false;
  return *this;
}

ScriptedServer::ScriptedServer(std::vector<Reply> replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  if (replies_.empty()) replies_.push_back(Reply());
  listenFd_ = TcpSocket();
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    const std::string error = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  int pipeFds[2];
  if (!ClosingPipe(pipeFds)) {
    ::close(listenFd_);
    throw std::runtime_error("pipe failed");
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  thread_ = std::thread([this] { Run(); });
  // Tests fork while the server runs: the child must not inherit a lock the
  // new thread holds while it starts, so return only once it sits idle in
  // its first wait.
  while (!waiting_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

ScriptedServer::~ScriptedServer() {
  // Closing the write end wakes every wait of the server thread.
  ::close(wakeWrite_);
  thread_.join();
  ::close(wakeRead_);
  ::close(listenFd_);
}

void ScriptedServer::SetReplies(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  if (replies_.empty()) replies_.push_back(Reply());
}

std::string ScriptedServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedServer::WaitReadable(int fd, int timeoutMs) const {
  pollfd entries[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || entries[1].revents != 0) return false;
    return true;
  }
}

bool ScriptedServer::Sleep(int ms) const {
  pollfd entry{wakeRead_, POLLIN, 0};
  return ::poll(&entry, 1, ms) == 0;
}

void ScriptedServer::Run() {
  std::size_t connection = 0;
  waiting_.store(true);
  while (WaitReadable(listenFd_, -1)) {
    const int fd = AcceptConnection(listenFd_);
    if (fd < 0) continue;
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply = replies_[std::min(connection, replies_.size() - 1)];
    }
    ++connection;
    Serve(fd, reply);
  }
}

void ScriptedServer::Serve(int fd, const Reply& reply) {
  // Each write leaves as its own segment, so pauses really split the reply.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::size_t index = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.emplace_back();
    return requests_.size() - 1;
  }();
  auto record = [&](const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& request = requests_[index];
    request.append(data, std::min(size, kMaxRequestBytes - std::min(kMaxRequestBytes, request.size())));
    return request.find("\r\n\r\n") != std::string::npos;
  };

  char buffer[4096];
  if (reply.ReadsRequest()) {
    while (WaitReadable(fd, kRequestWaitMs)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0 || record(buffer, static_cast<std::size_t>(got))) break;
    }
  }

  bool reset = false;
  for (const Reply::Step& step : reply.Steps()) {
    if (step.kind == Reply::Kind::kWrite) {
      const char* data = step.bytes.data();
      std::size_t left = step.bytes.size();
      while (left > 0) {
        const ssize_t sent = ::send(fd, data, left, kSendFlags);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        data += sent;
        left -= static_cast<std::size_t>(sent);
      }
      if (left > 0) break;  // the client went away
    } else if (step.kind == Reply::Kind::kPause) {
      if (!Sleep(step.ms)) break;
    } else if (step.kind == Reply::Kind::kStall) {
      // Until the client closes (or sends more, which is recorded) or the
      // server stops.
      while (WaitReadable(fd, -1)) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        record(buffer, static_cast<std::size_t>(got));
      }
      break;
    } else {
      reset = true;
      break;
    }
  }
  if (reset) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    // An orderly end: unread request bytes at close would turn it into a
    // reset, which may destroy reply bytes the client has not read yet.
    ::shutdown(fd, SHUT_WR);
    while (WaitReadable(fd, kRequestWaitMs)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      record(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
}

}  // namespace testsupport
