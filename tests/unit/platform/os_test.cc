// The operating-system layer where its own behaviour matters to the launch:
// arguments reach the child unchanged, no search path, stdin is the null
// device; existence tests follow links.
#include "platform/os.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"

namespace {

using testsupport::TempDir;

// The child is not waited for, so its result file is polled for.
constexpr auto kChildTimeout = std::chrono::seconds(10);

bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (testsupport::PathExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SpawnDetached, HandsEveryArgumentOverUnchangedWithTheNullDeviceAsInput) {
  TempDir dir;
  // Writes its arguments one per line, then what it read from stdin, then
  // renames the result into place so it is seen only when complete.
  const std::string script =
      "printf '%s\\n' \"$0\" \"$@\" > \"$OUT.tmp\"; cat >> \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"";
  setenv("OUT", (dir / "result").c_str(), 1);
  // Our own stdin holds bytes for the moment of the spawn: the child must not
  // see them.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "leaked\n", 7), 7);
  close(fds[1]);
  const int savedStdin = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  const platform::Result<void> started = platform::SpawnDetached(
      {.program = "/bin/sh", .argv = {"/bin/sh", "-c", script, "zero", "a b", "$HOME", "\"q\"", "?x=1&y"}});
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  unsetenv("OUT");
  ASSERT_TRUE(started) << "errno " << started.error().code;
  ASSERT_TRUE(WaitForFile(dir / "result"));
  EXPECT_EQ(testsupport::ReadFile(dir / "result"), "zero\na b\n$HOME\n\"q\"\n?x=1&y\n");
}

TEST(SpawnDetached, NeverSearchesThePathForABareName) {
  TempDir dir;
  testsupport::ScopedCurrentDir elsewhere(dir.Path());  // no "touch" here
  const platform::Result<void> bare = platform::SpawnDetached({.program = "touch", .argv = {"touch", dir / "made"}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, platform::Error::Kind::kMissing);
  ASSERT_TRUE(platform::SpawnDetached({.program = "/usr/bin/touch", .argv = {"touch", dir / "control"}}));
  ASSERT_TRUE(WaitForFile(dir / "control"));
  EXPECT_FALSE(testsupport::PathExists(dir / "made"));
}

TEST(Existence, FollowsLinksAndTellsFilesFromFolders) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  testsupport::MakeDirs(dir / "folder");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
  const std::tuple<std::string, bool, bool> cases[] = {
      {"file", true, false},     {"folder", false, true}, {"to-file", true, false},
      {"to-folder", false, true}, {"dangling", false, false}, {"none", false, false},
  };
  for (const auto& [name, isFile, isFolder] : cases) {
    EXPECT_EQ(platform::FileExists(dir / name), isFile) << name;
    EXPECT_EQ(platform::DirectoryExists(dir / name), isFolder) << name;
  }
}

TEST(MonotonicMs, AdvancesInMilliseconds) {
  const std::uint64_t start = platform::MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint64_t elapsed = platform::MonotonicMs() - start;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
