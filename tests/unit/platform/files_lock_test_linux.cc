// The start lock's wait, watched through /proc: the second holder must be
// blocked inside flock() while the first holds the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/files.h"
#include "support/serve_times.h"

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

TEST(ExclusiveFileLock, AServedWaitGetsTheLockOnceTheHolderReleasesAndServesMeanwhile) {
  TempDir dir;
  const std::string lock = dir / "forms.lock";
  Result<ExclusiveFileLock> first = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate);
  ASSERT_TRUE(first);
  // A lock on another open of the file waits as another process would.
  std::thread release([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->Release();
  });
  testsupport::ServeTimes served;
  const auto start = testsupport::ServeTimes::Now();
  const Result<ExclusiveFileLock> second = ExclusiveFileLock::Acquire(
      lock, ExclusiveFileLock::Making::kCreate, {.waiting = &served, .patience = kDeadline});
  const auto end = testsupport::ServeTimes::Now();
  release.join();
  EXPECT_TRUE(second);
  EXPECT_LE(served.LongestGap(start, end).count(), 100) << served.Summary(start, end);
}

TEST(ExclusiveFileLock, AWaitThatRunsOutOfPatienceGivesUpAndLeavesTheLockToOthers) {
  TempDir dir;
  const std::string lock = dir / "forms.lock";
  Result<ExclusiveFileLock> first = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate);
  ASSERT_TRUE(first);
  testsupport::ServeTimes served;
  const auto start = std::chrono::steady_clock::now();
  const Result<ExclusiveFileLock> second = ExclusiveFileLock::Acquire(
      lock, ExclusiveFileLock::Making::kCreate, {.waiting = &served, .patience = std::chrono::milliseconds(300)});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ETIMEDOUT);
  EXPECT_GE(served.marks.size(), 3u);
  // The wait given up holds nothing once the first lets go: a third start
  // gets the lock.
  first->Release();
  const Result<ExclusiveFileLock> third =
      ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate, {.patience = kDeadline});
  EXPECT_TRUE(third);
}

}  // namespace
}  // namespace platform
