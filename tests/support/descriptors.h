// Close-on-exec descriptors for the test helpers, the same on Linux and
// macOS: atomically where the system has the flags for it, by fcntl right
// after where it has not. Where SOCK_CLOEXEC exists, so do accept4 and pipe2
// (Linux, the BSDs); macOS has none of them, but has SO_NOSIGPIPE.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

/// Sends on a socket made here raise no SIGPIPE: by this send flag, or by the
/// socket option set where the flag does not exist.
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

inline int CloseOnExec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

inline int NoSigPipe(int fd) {
#if defined(SO_NOSIGPIPE)
  const int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

/// A TCP socket, close-on-exec; -1 on failure.
inline int TcpSocket() {
#if defined(SOCK_CLOEXEC)
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  return NoSigPipe(CloseOnExec(::socket(AF_INET, SOCK_STREAM, 0)));
#endif
}

/// The next connection on a listening socket, close-on-exec; -1 on failure.
inline int AcceptConnection(int listenFd) {
#if defined(SOCK_CLOEXEC)
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return NoSigPipe(CloseOnExec(::accept(listenFd, nullptr, nullptr)));
#endif
}

/// A pipe whose two ends are close-on-exec; false on failure.
inline bool ClosingPipe(int fds[2]) {
#if defined(SOCK_CLOEXEC)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  CloseOnExec(fds[0]);
  CloseOnExec(fds[1]);
  return true;
#endif
}

}  // namespace testsupport
