/*
 * The launcher's own seams: they make the per-user folder when it is missing and take the start
 * lock, serving the waiting they were handed while the lock is waited for.
 */
#include "launcher/start_seams.h"

#include "launcher/version_file.h"

namespace launcher {

UserFolder UserFolderSeams::FindUserFolder(const std::string& homeFolder) {
  return FindUserAppFolder(homeFolder, FolderMaking::kCreate);
}

platform::Result<std::optional<platform::ExclusiveFileLock>> UserFolderSeams::TakeStartLock(const std::string& path) {
  platform::Result<platform::ExclusiveFileLock> lock =
      platform::ExclusiveFileLock::Acquire(path, platform::ExclusiveFileLock::Making::kCreate,
                                           {.waiting = waiting_, .patience = kStartLockPatience});
  // A failed acquire, including ETIMEDOUT once kStartLockPatience runs out, passes its error on;
  // on success a lock is always returned.
  if (!lock) return platform::MakeUnexpected(lock.error());
  return std::optional<platform::ExclusiveFileLock>(std::move(*lock));
}

}  // namespace launcher
