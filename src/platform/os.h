// Operating-system facilities the launcher uses. One real implementation per
// platform (os_posix.cc, with executable_path_linux.cc or
// executable_path_macos.mm); tests use real files in a temporary home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

/// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const std::string& name);

/// The absolute path of the running executable (on Linux the link
/// /proc/self/exe, on macOS the main bundle's executable), falling back to the
/// process's first argument; kMissing when neither can be had.
Result<std::string> ExecutablePath();

/// Milliseconds of a monotonic clock: what the real toolkit backend's clock
/// reads (Backend::NowMs), the one clock of the program.
std::uint64_t MonotonicMs();

/// Changes the working directory; on failure the old one stays.
Result<void> SetCurrentDir(const std::string& path);

/// Whether a folder of that name exists (symbolic links followed; nothing
/// there is false), or why it could not be looked at.
Result<bool> DirectoryExists(const std::string& path);

/// Whether a file that is not a folder exists there (links followed;
/// nothing there is false), or why it could not be looked at.
Result<bool> FileExists(const std::string& path);

/// An environment variable named by the child's own process id: PREFIX
/// followed by the pid's decimal digits (as macOS's AWT reads the Dock icon
/// of process PID from APP_ICON_<PID>).
struct PidNamedVariable {
  std::string prefix;  ///< none when empty
  std::string value;
};

/// A child process, as SpawnDetached started it.
using ProcessId = int;

struct SpawnOptions {
  std::string program;             ///< started by this path, never searched for
  std::vector<std::string> argv;   ///< argv[0] included
  /// Set in the child's environment (in place of one of the same name);
  /// nothing else of it changes.
  PidNamedVariable pidNamedVariable{};
  /// Variables set in the child's environment (NAME, value), each in place
  /// of one of the same name; the rest of it is the caller's.
  std::vector<std::pair<std::string, std::string>> setVariables{};
  /// When set, the child's standard output and standard error both go to
  /// this descriptor (which the caller keeps and closes) instead of the
  /// launcher's own.
  std::optional<int> output = std::nullopt;
  // The working directory and environment are the caller's; standard input is
  // the null device, standard output and error are inherited unless `output`
  // says otherwise.
};

/// Starts the program without waiting for it: its process id, or an error
/// when it could not be started (a program that is not there, or not
/// executable, included). The child outlives this process unless it ends
/// first; ChildEndedYet tells which.
Result<ProcessId> SpawnDetached(const SpawnOptions& options);

/// How a child process ended.
struct ChildEnd {
  bool bySignal = false;
  int code = 0;  ///< the exit status, or the number of the signal that ended it
  bool Clean() const { return !bySignal && code == 0; }
};

/// Whether a child SpawnDetached started has ended, never waiting: how it
/// ended (told once; the child is then gone), or nothing while it runs.
std::optional<ChildEnd> ChildEndedYet(ProcessId child);

/// True when the descriptor is open to a terminal or a regular file, where
/// what is written to it can be read; false for the null device, a pipe, a
/// socket or a closed descriptor.
bool IsTerminalOrRegularFile(int fd);

/// Ends the process at once through its normal exit with this status.
[[noreturn]] void ExitProcess(int status);

/// Ends the process at once with status 0, without exit handlers; safe in a
/// signal handler. The program's answer to a quit request from the system.
[[noreturn]] void ExitAtOnceWithSuccess();

}  // namespace platform
