#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "net/socket.h"
#include "net/url.h"
#include "platform/served_call.h"

namespace net {

namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// A peer that went away makes a send fail with EPIPE instead of raising
// SIGPIPE: by a send flag where there is one (Linux), by a socket option
// where there is not (macOS).
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// A stream socket that is close-on-exec, so that a child started later does
// not hold the connection open, and that never raises SIGPIPE; -1 on failure.
int OpenSocket(const addrinfo& entry) {
#if defined(SOCK_CLOEXEC)
  return ::socket(entry.ai_family, entry.ai_socktype | SOCK_CLOEXEC, entry.ai_protocol);
#else
  // No atomic flag here: set it right after. The launcher starts its child
  // from this same thread, so no child can be started in between.
  const int fd = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
  if (fd < 0) return -1;
  int on = 1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
#endif
}

using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Resolves HOST: an address at once, a name by the system's resolver, which
// may take as long as its own time-outs allow. While it runs, SERVE is ticked.
AddressList Resolve(const std::string& host, const std::string& service, platform::ServeByTime& serve) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status == 0) return AddressList(found);
  hints.ai_flags = AI_NUMERICSERV;
  if (!serve.Serves()) {
    status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) throw NetError("cannot resolve " + host + ": " + gai_strerror(status));
    return AddressList(found);
  }
  // On a thread of its own: a resolver that never answers keeps only its
  // thread, which ends with the process.
  struct Found {
    int status;
    AddressList list;
  };
  std::optional<Found> answer;
  try {
    answer = platform::CallBeside(
        [host, service, hints] {
          addrinfo* list = nullptr;
          const int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
          return Found{result, AddressList(list)};
        },
        serve);
  } catch (const std::system_error& error) {
    throw NetError(std::string("cannot start the name lookup: ") + error.what());
  }
  serve.Tick();
  if (answer->status != 0) throw NetError("cannot resolve " + host + ": " + gai_strerror(answer->status));
  return std::move(answer->list);
}

}  // namespace

Socket Socket::Connect(const std::string& host, const std::string& port, WhileWaiting* waiting) {
  // The resolver would take a larger number modulo 65536 and connect to
  // another port: only a port that is one is passed on.
  const std::optional<std::uint16_t> number = ParsePort(port);
  if (!number) throw NetError("not a port (1 to 65535): " + port);
  platform::ServeByTime serve(waiting);
  const AddressList list = Resolve(host, std::to_string(*number), serve);

  std::string lastError = "no address for " + host;
  for (addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    const int fd = OpenSocket(*entry);
    if (fd < 0) {
      lastError = ErrnoText("socket");
      continue;
    }
    Socket socket(fd, serve);
    if (!serve.Serves()) {
      if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) return socket;
    } else if (socket.ConnectServed(*entry)) {
      return socket;
    }
    lastError = ErrnoText(("connect to " + host + ":" + port).c_str());
  }
  throw NetError(lastError);
}

// A connect that does not block: started, then waited for in slices. The
// system's own time-out of a connect still ends it; the socket is blocking
// again afterwards. False with errno set when it failed.
bool Socket::ConnectServed(const addrinfo& entry) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd_, entry.ai_addr, entry.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    WaitFor(POLLOUT, -1);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  return ::fcntl(fd_, F_SETFL, flags) == 0;
}

bool Socket::WaitFor(short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int slice = serve_.MsUntilDue();
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (slice < 0 || left.count() < slice) slice = static_cast<int>(left.count());
    }
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1, slice);
    if (ready < 0 && errno != EINTR) throw NetError(ErrnoText("poll"));
    // Whether it waited or not: a steady stream is served as an idle one.
    serve_.Tick();
    if (ready > 0) return true;
  }
}

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_), serve_(other.serve_) { other.fd_ = -1; }

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::SendAll(const char* data, std::size_t size) {
  while (size > 0) {
    // Served: no send that could block, only what fits now.
    if (serve_.Serves()) WaitFor(POLLOUT, -1);
    const ssize_t sent = ::send(fd_, data, size, kSendFlags | (serve_.Serves() ? MSG_DONTWAIT : 0));
    if (sent < 0) {
      if (errno == EINTR || (serve_.Serves() && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      throw NetError(ErrnoText("send"));
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t Socket::Receive(char* buffer, std::size_t size, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline decides, not poll's rounding.
    if (left.count() <= 0 || !WaitFor(POLLIN, static_cast<int>(left.count())))
      throw NetError("timed out waiting for data");
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw NetError(ErrnoText("recv"));
    }
    return static_cast<std::size_t>(got);
  }
}

}  // namespace net
