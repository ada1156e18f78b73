// What whoever runs the start sequence hands it besides the start context:
// where the start keeps its files, how it takes its turn, and what it serves
// while it waits. The launcher's are the user's own folder and the window
// system; a dry run hands in its own, so that the same sequence decides
// while nothing in the user's folder changes (as a build tool's dry run
// swaps the command runner and lets the same builder decide).
#pragma once

#include <optional>
#include <string>

#include "launcher/install_layout.h"
#include "launcher/start_outcome.h"
#include "net/while_waiting.h"
#include "platform/files.h"

namespace launcher {

class StartSeams {
 public:
  virtual ~StartSeams() = default;

  /// The per-user folder of this home (FindUserAppFolder: the launcher makes
  /// a missing one, a dry run only looks).
  virtual UserFolder FindUserFolder(const std::string& homeFolder) = 0;

  /// Takes the start lock at path, waiting while another start holds it
  /// (served, for at most kStartLockPatience): the lock, nothing when there
  /// is no lock file to take (a dry run makes none, and replaces nothing),
  /// or why it cannot be taken (ETIMEDOUT when the patience ran out).
  virtual platform::Result<std::optional<platform::ExclusiveFileLock>> TakeStartLock(const std::string& path) = 0;

  /// The folder, ending with "/", that the start fetches into, checks in and
  /// deletes from: the per-user folder itself, or a dry run's copy of it.
  /// Throws EInOutError when there is none.
  virtual std::string FilesFolder(const UserFolder& userFolder) = 0;

  /// Served while a download waits on the network or the package is
  /// checked; may be null.
  virtual net::WhileWaiting* Waiting() = 0;

  /// The start has reached this step (a dry run's deadline names it).
  virtual void Reached(StartStep step) = 0;
};

/// The launcher's seams: the user's own folder, made when missing, the lock
/// file made when missing (and made again in place of whatever else lies
/// under its name), and waiting handed in, served while the lock is waited
/// for too.
class UserFolderSeams final : public StartSeams {
 public:
  explicit UserFolderSeams(net::WhileWaiting* waiting) : waiting_(waiting) {}
  UserFolder FindUserFolder(const std::string& homeFolder) override;
  platform::Result<std::optional<platform::ExclusiveFileLock>> TakeStartLock(const std::string& path) override;
  std::string FilesFolder(const UserFolder& userFolder) override { return userFolder.path; }
  net::WhileWaiting* Waiting() override { return waiting_; }
  void Reached(StartStep) override {}

 private:
  net::WhileWaiting* waiting_;
};

}  // namespace launcher
