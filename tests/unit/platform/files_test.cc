// The start lock and the ownership look-up on real files.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

namespace platform {
namespace {

using testsupport::TempDir;

TEST(ExclusiveFileLock, NeverThroughALinkNorOnAFifoOrAFolder) {
  TempDir dir;
  testsupport::WriteFile(dir / "target", "");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  testsupport::MakeDirs(dir / "folder");
  for (const char* name : {"link", "fifo", "folder"}) {
    ExclusiveFileLock lock(dir / name);  // returns at once: nothing blocks
    EXPECT_FALSE(lock.IsHeld()) << name;
  }
}

TEST(OwnershipOf, SaysWhatIsThereAndWhoMayChangeIt) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  ASSERT_EQ(chmod((dir / "file").c_str(), 0644), 0);
  testsupport::MakeDirs(dir / "open");
  ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "broken").c_str()), 0);
  ASSERT_EQ(symlink((dir / "open").c_str(), (dir / "to-open").c_str()), 0);
  ASSERT_EQ(chown((dir / "file").c_str(), 4321, 4321), 0);

  using Kind = PathOwnership::Kind;
  const PathOwnership file = OwnershipOf(dir / "file");
  EXPECT_EQ(file.kind, Kind::kRegular);
  EXPECT_EQ(file.owner, 4321u);
  EXPECT_FALSE(file.othersMayWrite);
  EXPECT_TRUE(OwnershipOf(dir / "open").othersMayWrite);
  EXPECT_EQ(OwnershipOf(dir / "to-open").kind, Kind::kFolder);  // links followed
  EXPECT_TRUE(OwnershipOf(dir / "to-open").othersMayWrite);
  EXPECT_EQ(OwnershipOf(dir / "broken").kind, Kind::kBrokenLink);
  EXPECT_EQ(OwnershipOf(dir / "missing").kind, Kind::kMissing);
  EXPECT_EQ(OwnershipOf(dir / "file/below").kind, Kind::kMissing);
}

}  // namespace
}  // namespace platform
