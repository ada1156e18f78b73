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

struct SpawnOptions {
  std::string program;             ///< started by this path, never searched for
  std::vector<std::string> argv;   ///< argv[0] included
  /// Set in the child's environment (in place of one of the same name);
  /// nothing else of it changes.
  PidNamedVariable pidNamedVariable{};
  /// Variables set in the child's environment (NAME, value), each in place
  /// of one of the same name; the rest of it is the caller's.
  std::vector<std::pair<std::string, std::string>> setVariables{};
  // The working directory and environment are the caller's; standard input is
  // the null device, standard output and error are inherited.
};

/// Starts the program without waiting for it: an error when it could not be
/// started (a program that is not there, or not executable, included). What
/// the program does once started is not waited for.
Result<void> SpawnDetached(const SpawnOptions& options);

/// Ends the process at once through its normal exit with this status.
[[noreturn]] void ExitProcess(int status);

/// Ends the process at once with status 0, without exit handlers; safe in a
/// signal handler. The program's answer to a quit request from the system.
[[noreturn]] void ExitAtOnceWithSuccess();

}  // namespace platform
