// What a start asks of the operating system beyond reading and writing its
// files: the environment, the executable's path, the working directory, the
// client start, the process exit and the version file reads. Part of the
// StartContext whoever runs a start hands in, so that tests replace the
// client start, the exit and the reads with their own and the program body
// runs unchanged in them. Time is the toolkit's clock (Backend::NowMs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os.h"

namespace launcher {

class System {
 public:
  virtual ~System() = default;
  /// The value of an environment variable, or nothing when it is unset.
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  /// The absolute path of the running executable, or why it is unknown.
  virtual platform::Result<std::string> ExecutablePath() = 0;
  /// Changes the working directory; on failure the old one stays.
  virtual platform::Result<void> SetCurrentDir(const std::string& path) = 0;
  /// Starts the client without waiting for it: its process id, or why it
  /// could not be started.
  virtual platform::Result<platform::ProcessId> SpawnDetached(const platform::SpawnOptions& options) = 0;
  /// How the client SpawnDetached started ended, or nothing while it runs;
  /// never waits.
  virtual std::optional<platform::ChildEnd> ChildEndedYet(platform::ProcessId child) = 0;
  /// True when the launcher's standard error is open to a terminal or a
  /// file, where someone can read what the client writes there.
  virtual bool StandardErrorIsSeen() = 0;
  /// Ends the process with this status (through EndProcess); never returns.
  [[noreturn]] void ExitProcess(int status);
  /// The last line of the version file at path, read afresh (see
  /// ReadLastLineOfFile); throws EInOutError.
  virtual std::string ReadVersionFile(const std::string& path) = 0;

 protected:
  /// Ends the process; must not return.
  virtual void EndProcess(int status) = 0;
};

/// The operating system itself, through the platform layer.
class RealSystem : public System {
 public:
  std::optional<std::string> GetEnv(const std::string& name) override;
  platform::Result<std::string> ExecutablePath() override;
  platform::Result<void> SetCurrentDir(const std::string& path) override;
  platform::Result<platform::ProcessId> SpawnDetached(const platform::SpawnOptions& options) override;
  std::optional<platform::ChildEnd> ChildEndedYet(platform::ProcessId child) override;
  bool StandardErrorIsSeen() override;
  std::string ReadVersionFile(const std::string& path) override;

 protected:
  void EndProcess(int status) override;
};

}  // namespace launcher
