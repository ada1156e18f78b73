// Starting a child process that outlives the launcher.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/os.h"

extern char** environ;

namespace platform {

namespace {

// Owns the spawn file actions, so every return path destroys them.
class FileActions {
 public:
  FileActions() : status_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (status_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  /// 0, or the error number of the failed initialisation.
  int Status() const { return status_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int status_;
};

}  // namespace

Result<void> SpawnDetached(const SpawnOptions& options) {
  FileActions actions;
  if (actions.Status() != 0) return FailWithErrno(actions.Status());
  // The child reads nothing from the launcher's terminal; its output and
  // errors go where the launcher's go.
  if (const int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      error != 0)
    return FailWithErrno(error);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // posix_spawn, not posix_spawnp: the program is started by its path as
  // given, never looked up along PATH and never handed to a shell. The child
  // is not waited for; it outlives the launcher.
  pid_t child = 0;
  if (const int error = posix_spawn(&child, options.program.c_str(), actions.get(), nullptr, argv.data(), environ);
      error != 0)
    return FailWithErrno(error);
  return {};
}

}  // namespace platform
