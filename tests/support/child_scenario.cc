/*
 * Runs a test scenario in a forked child and hands RecordingBackend a pipe to log into. The parent
 * gathers what the child writes there, line by line, until the pipe closes or a deadline passes.
 * Lines and Find then search that log.
 */
#include "support/child_scenario.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/recording_backend.h"

namespace testsupport::recording {

std::vector<std::string> ChildOutcome::Lines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

int ChildOutcome::Find(const std::string& line) const {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i] == line) return static_cast<int>(i);
  return -1;
}

ChildOutcome RunInChild(const std::function<void()>& scenario, int timeoutS) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  // Without this flush, output still buffered in the parent would be copied into the child and
  // written by both processes.
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RecordingBackend::logFd = fds[1];
    try {
      scenario();
    } catch (const std::exception& e) {
      std::string line = std::string("EXCEPTION ") + e.what() + "\n";
      (void)!write(fds[1], line.data(), line.size());
      // _exit ends the child without running exit handlers or static destructors. A scenario that
      // returns leaves through std::exit with 99 instead.
      _exit(98);
    }
    std::exit(99);
  }
  // The parent drops its write end so that read returns 0 once the child's end closes, which ends
  // the loop.
  close(fds[1]);
  ChildOutcome outcome;
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      outcome.log.push_back("TIMEOUT");
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // Complete lines go to the log. A trailing piece without a newline waits in pending and is
    // dropped if the pipe closes first.
    for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
      outcome.log.push_back(pending.substr(0, eol));
      pending.erase(0, eol + 1);
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace testsupport::recording
