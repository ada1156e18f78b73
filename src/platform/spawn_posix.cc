// Starting a child process that outlives the launcher.
//
// fork and execve rather than posix_spawn, because the child's environment
// may name the child's own process id, which only the child knows before it
// runs the program. Between fork and execve the child may be one thread of a
// process that had several: it calls only async-signal-safe functions and
// allocates nothing; everything it writes was prepared before fork.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/os.h"

extern char** environ;

namespace platform {

namespace {

// The digits of the largest process id (pid_t is at most 64 bits).
constexpr std::size_t kMaxPidDigits = 20;

// The variable named by the child's pid, as the child writes it: the prefix,
// room for the digits, "=" and the value, all laid out before fork.
class PidNamedEntry {
 public:
  explicit PidNamedEntry(const PidNamedVariable& variable)
      : prefix_(variable.prefix.size()), value_(variable.value) {
    buffer_.assign(variable.prefix.begin(), variable.prefix.end());
    buffer_.resize(prefix_ + kMaxPidDigits + 1 + value_.size() + 1, '\0');
  }

  /// Writes PREFIX<pid>=VALUE and returns it; async-signal-safe.
  char* Write(pid_t pid) {
    char digits[kMaxPidDigits];
    std::size_t count = 0;
    auto rest = static_cast<unsigned long long>(pid);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0 && count < kMaxPidDigits);
    char* out = buffer_.data() + prefix_;
    while (count > 0) *out++ = digits[--count];
    *out++ = '=';
    for (const char c : value_) *out++ = c;
    *out = '\0';
    return buffer_.data();
  }

 private:
  std::size_t prefix_;
  std::string value_;
  std::vector<char> buffer_;
};

// True when ENTRY ("NAME=VALUE") sets the variable NAME of NAMED ("NAME=...");
// async-signal-safe.
bool SameName(const char* entry, const char* named) {
  for (;; ++entry, ++named) {
    if (*named == '=') return *entry == '=';
    if (*entry != *named) return false;
  }
}

// Makes `to` a copy of `from` that the program keeps (no close-on-exec, even
// when the two are the same); async-signal-safe. 0 or the error number.
int KeepAs(int from, int to) {
  if (from == to) return fcntl(to, F_SETFD, 0) == 0 ? 0 : errno;
  return dup2(from, to) < 0 ? errno : 0;
}

// The child, from fork to execve: standard input from the null device,
// standard output and error to `output` when it is set, the signal handlers
// and mask the program expects (those it inherits from us are ours), the
// pid-named variable in place. On failure the error number goes up the pipe
// and the child ends.
[[noreturn]] void RunChild(const char* program, char* const* argv, char** envp, std::size_t entries,
                           PidNamedEntry* named, int output, const sigset_t& mask, int errorPipe) {
  int error = 0;
  if (output >= 0) {
    error = KeepAs(output, STDOUT_FILENO);
    if (error == 0) error = KeepAs(output, STDERR_FILENO);
  }
  const int input = error == 0 ? open("/dev/null", O_RDONLY) : -1;
  if (error == 0 && (input < 0 || dup2(input, STDIN_FILENO) < 0)) error = errno;
  if (input > STDERR_FILENO) close(input);
  if (error == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction action {};
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
      }
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (named != nullptr) {
      char* entry = named->Write(getpid());
      std::size_t at = 0;
      while (at < entries && !SameName(envp[at], entry)) ++at;
      envp[at] = entry;  // the slot after the inherited ones when it is new
    }
    execve(program, argv, envp);
    error = errno;
  }
  ssize_t ignored = write(errorPipe, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

Result<ProcessId> SpawnDetached(const SpawnOptions& options) {
  // A child's end can be learnt only while SIGCHLD is not ignored: with it
  // ignored (inherited from whoever started us) the system reaps children
  // by itself and keeps nothing of how they ended.
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    (void)sigaction(SIGCHLD, &byDefault, nullptr);
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The launcher's own environment with the variables set over it, and one
  // slot more for the pid-named variable and the terminating null after it.
  std::vector<std::string> set;
  for (const auto& [name, value] : options.setVariables) set.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& variable : set) replaced = replaced || SameName(*entry, variable.c_str());
    if (!replaced) envp.push_back(*entry);
  }
  for (std::string& variable : set) envp.push_back(variable.data());
  const std::size_t entries = envp.size();
  envp.push_back(nullptr);
  envp.push_back(nullptr);
  std::optional<PidNamedEntry> named;
  if (!options.pidNamedVariable.prefix.empty()) named.emplace(options.pidNamedVariable);

  // The child tells an execve that failed through this pipe; one that
  // succeeded closes it (close-on-exec) with nothing written.
  int fds[2];
  if (pipe(fds) != 0) return FailWithErrno(errno);
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  if (fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC) != 0 || fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC) != 0)
    return FailWithErrno(errno);

  // No signal handler of ours runs in the child before it has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (const int error = pthread_sigmask(SIG_SETMASK, &all, &previous); error != 0) return FailWithErrno(error);
  const pid_t child = fork();
  if (child == 0)
    RunChild(options.program.c_str(), argv.data(), envp.data(), entries, named ? &*named : nullptr,
             options.output.value_or(-1), previous, writeEnd.get());
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return FailWithErrno(forkError);
  writeEnd = FileDescriptor(-1);

  int childError = 0;
  ssize_t got;
  do {
    got = read(readEnd.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return static_cast<ProcessId>(child);  // it runs; not waited for, it may outlive the launcher
  // The child ended without starting the program: reaped here.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return FailWithErrno(got == static_cast<ssize_t>(sizeof childError) ? childError : EIO);
}

std::optional<ChildEnd> ChildEndedYet(ProcessId child) {
  int status = 0;
  pid_t ended = 0;
  do {
    ended = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended != static_cast<pid_t>(child)) return std::nullopt;
  if (WIFSIGNALED(status)) return ChildEnd{.bySignal = true, .code = WTERMSIG(status)};
  if (WIFEXITED(status)) return ChildEnd{.bySignal = false, .code = WEXITSTATUS(status)};
  return std::nullopt;  // stopped or continued: still there
}

bool IsTerminalOrRegularFile(int fd) {
  if (isatty(fd) != 0) return true;
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform
