/*
 * Runs a real nginx for tests. The constructor makes a prefix folder with html and logs inside,
 * then makes up to kStartAttempts tries. Each try picks a free loopback port, writes an nginx.conf
 * for it, spawns nginx in the foreground and polls until it accepts connections. pid_ holds the
 * running nginx; Stop signals and reaps it, both after a hung attempt and in the destructor.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/descriptors.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
/// nginx is up within a few tens of milliseconds on a quiet machine; the wait
/// ends as soon as it accepts, and this bound only catches a hang (a loaded
/// machine can take seconds to start it).
constexpr std::chrono::milliseconds kStartWait{60000};
/// Another process may take the free port between our probe and nginx's bind.
constexpr int kStartAttempts = 5;

// The zeroed sin_port binds port 0, so the kernel chooses a free port, which getsockname reads
// back; the socket is then closed so that nginx can bind that port itself.
std::uint16_t FreePort() {
  const int fd = TcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// True once something is listening on the loopback port; each probe opens and closes its own
// socket.
bool Accepts(std::uint16_t port) {
  const int fd = TcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing FROM is not replaced
  // again; "@PORT@ @PORT@" with "8080" yields "8080 8080".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

NginxServer::NginxServer(const std::string& serverDirectives)
    : prefix_(std::make_unique<TempDir>("nginx")) {
  ::mkdir(HtmlRoot().c_str(), 0755);
  ::mkdir(prefix_->File("logs").c_str(), 0755);
  // Each failed attempt starts over with a fresh port.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(serverDirectives)) return;
  }
  throw std::runtime_error("nginx did not start; see " + prefix_->File("logs/error.log"));
}

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool NginxServer::TryStart(const std::string& serverDirectives) {
  // A new port on every attempt, since the one probed last time may have been taken.
  port_ = FreePort();
  const std::string& prefix = prefix_->Path();
  // Every path nginx writes to (logs, temp folders, and the pid file in the globals below) lies
  // under the prefix, so nothing outside the TempDir is written.
  const std::string config =
      "worker_processes 1;\n"
      "user root;\n"
      "error_log " + prefix + "/logs/error.log;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  access_log " + prefix + "/logs/access.log;\n"
      "  client_body_temp_path " + prefix + "/tmp-body;\n"
      "  proxy_temp_path " + prefix + "/tmp-proxy;\n"
      "  fastcgi_temp_path " + prefix + "/tmp-fastcgi;\n"
      "  uwsgi_temp_path " + prefix + "/tmp-uwsgi;\n"
      "  scgi_temp_path " + prefix + "/tmp-scgi;\n"
      "  sendfile on;\n"
      "  default_type application/octet-stream;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
      "    root " + HtmlRoot() + ";\n" +
      ReplaceAll(serverDirectives, "@PORT@", std::to_string(port_)) +
      "\n  }\n"
      "}\n";
  WriteFile(prefix_->File("nginx.conf"), config);

  // "daemon off" keeps the master as this process's direct child, so pid_ is the process that
  // waitpid and kill act on.
  const std::string globals = "daemon off; master_process on; pid " + prefix + "/nginx.pid;";
  std::vector<std::string> args = {kNginx, "-p", prefix + "/", "-e", prefix + "/logs/error.log",
                                   "-c", prefix_->File("nginx.conf"), "-g", globals};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, kNginx, nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start nginx");
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG checks without blocking; an nginx that has already exited means this attempt failed,
    // and it has now been reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // it gave up, most likely on a port taken meanwhile
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On time-out the hung nginx is stopped, so neither the next attempt nor the final exception
  // leaves a process behind.
  Stop();
  return false;
}

void NginxServer::Stop() {
  // Nothing runs when no nginx is started, so Stop may be called again safely after a failed
  // attempt.
  if (pid_ <= 0) return;
  // SIGTERM is nginx's fast shutdown; its master takes the workers along.
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Reset so that a later Stop, such as the destructor's, does nothing.
  pid_ = -1;
}

}  // namespace testsupport
