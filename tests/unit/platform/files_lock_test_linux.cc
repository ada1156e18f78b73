// The start lock's wait, watched through /proc: the second holder must be
// blocked inside flock() while the first holds the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/files.h"

namespace platform {
namespace {

using testsupport::TempDir;

// Generous: only a broken lock or a machine at a standstill takes this long.
constexpr auto kDeadline = std::chrono::seconds(60);

/// The number of the system call the process is blocked in, or -1.
long BlockedSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return in ? number : -1;
}

TEST(ExclusiveFileLock, ASecondHolderWaitsUntilTheFirstReleases) {
  TempDir dir;
  const std::string lock = dir / "forms.lock";
  Result<ExclusiveFileLock> first = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate);
  ASSERT_TRUE(first);
  struct stat info {};
  ASSERT_EQ(stat(lock.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The copy of the parent's descriptor would hold the parent's lock here.
    first->Release();
    const Result<ExclusiveFileLock> second = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate);
    testsupport::WriteFile(dir / "second", second ? "held" : "not held");
    _exit(0);
  }
  // The child is inside flock() and has written nothing.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (BlockedSyscall(child) != SYS_flock && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(BlockedSyscall(child), SYS_flock) << "the second holder is not waiting for the lock";
  EXPECT_FALSE(testsupport::PathExists(dir / "second")) << "the second holder did not wait";

  first->Release();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::ReadFile(dir / "second"), "held");
}

}  // namespace
}  // namespace platform
