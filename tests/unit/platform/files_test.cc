// The file readers and writers, the start lock and the ownership look-up on
// real files.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/needs_root.h"

namespace platform {
namespace {

using testsupport::TempDir;

using Kind = Error::Kind;

// What each reader makes of one path: the bytes, or the kind of its refusal.
struct ReadCase {
  const char* name;
  std::optional<Kind> refusal;  ///< nothing: read whole
};

// A folder holding one of everything a reader may meet under a name.
class ReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(dir_ / "file", "0123456789");
    testsupport::WriteFile(dir_ / "empty", "");
    ASSERT_EQ(symlink((dir_ / "file").c_str(), (dir_ / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer ever comes
    testsupport::MakeDirs(dir_ / "folder");
  }
  TempDir dir_;
};

const ReadCase kReadCases[] = {
    {"file", std::nullopt},          {"link", std::nullopt},       {"empty", std::nullopt},
    {"fifo", Kind::kNotRegular},     {"folder", Kind::kNotRegular}, {"missing", Kind::kMissing},
    {"file/below", Kind::kMissing},
};

std::string ExpectedBytes(const char* name) {
  const std::string n = name;
  return n == "empty" ? "" : "0123456789";
}

TEST_F(ReaderFixture, TheSmallReaderReadsRegularFilesAndRefusesEverythingElseByKind) {
  for (const ReadCase& c : kReadCases) {
    const Result<std::string> read = ReadSmallFile(dir_ / c.name, 64);
    if (!c.refusal) {
      ASSERT_TRUE(read) << c.name << ": kind " << static_cast<int>(read.error().kind);
      EXPECT_EQ(*read, ExpectedBytes(c.name)) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name << ": read \"" << *read << "\"";
      EXPECT_EQ(read.error().kind, *c.refusal) << c.name;
    }
  }
}

TEST_F(ReaderFixture, TheSmallReaderTakesAFileAtItsLimitAndRefusesOneByteMore) {
  const Result<std::string> atLimit = ReadSmallFile(dir_ / "file", 10);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(*atLimit, "0123456789");
  const Result<std::string> over = ReadSmallFile(dir_ / "file", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::kTooLarge);
  EXPECT_EQ(over.error().code, 0);
}

// The cap bounds what is read, not what is allocated: a cap far beyond
// memory (or the largest there is) reads a small file all the same, and a
// file that reports no size (as /proc's do) is read whole, growing the
// buffer as it gives more, and still refused past the cap.
TEST_F(ReaderFixture, TheSmallReaderSizesItsBufferByTheFileNotByTheCap) {
  for (const std::size_t cap : {std::size_t{1} << 40, std::numeric_limits<std::size_t>::max()}) {
    const Result<std::string> read = ReadSmallFile(dir_ / "file", cap);
    ASSERT_TRUE(read) << "cap " << cap << ": kind " << static_cast<int>(read.error().kind);
    EXPECT_EQ(*read, "0123456789") << "cap " << cap;
  }
#ifdef __linux__
  const Result<std::string> status = ReadSmallFile("/proc/self/status", 64 * 1024);
  ASSERT_TRUE(status) << "kind " << static_cast<int>(status.error().kind);
  EXPECT_EQ(status->rfind("Name:", 0), 0u) << *status;
  EXPECT_NE(status->find("\nVmRSS:"), std::string::npos) << "cut short at " << status->size() << " bytes";
  const Result<std::string> over = ReadSmallFile("/proc/self/status", 600);
  ASSERT_FALSE(over) << "read " << over->size() << " bytes";
  EXPECT_EQ(over.error().kind, Kind::kTooLarge);
#endif
}

TEST_F(ReaderFixture, TheBlockReaderHandsOverEveryByteInOrderAndRefusesWhatTheSmallReaderRefuses) {
  // Blocks that divide the file, that do not, and one larger than it.
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
    for (const ReadCase& c : kReadCases) {
      std::string got;
      std::vector<std::size_t> sizes;
      const Result<void> read = ReadFileInBlocks(dir_ / c.name, block, [&](const char* data, std::size_t size) {
        got.append(data, size);
        sizes.push_back(size);
      });
      const std::string label = std::string(c.name) + " in blocks of " + std::to_string(block);
      if (!c.refusal) {
        ASSERT_TRUE(read) << label << ": kind " << static_cast<int>(read.error().kind);
        EXPECT_EQ(got, ExpectedBytes(c.name)) << label;
        for (const std::size_t size : sizes) EXPECT_LE(size, block) << label;
      } else {
        ASSERT_FALSE(read) << label;
        EXPECT_EQ(read.error().kind, *c.refusal) << label;
        EXPECT_TRUE(sizes.empty()) << label;
      }
    }
  }
}

TEST(ReplacingFileWriter, LeavesTheTargetAsItWasUntilCommitThenReplacesItInOneStep) {
  TempDir dir;
  const std::string target = dir / "state";
  testsupport::WriteFile(target, "old");
  ReplacingFileWriter writer(target);
  ASSERT_TRUE(writer.Create());
  ASSERT_TRUE(writer.IsOpen());
  ASSERT_TRUE(writer.RestrictToOwner());
  ASSERT_TRUE(writer.Write("new bytes", 9));
  // Beside the target, under a name of its own; the target is untouched.
  const std::string temp = writer.TempPath();
  EXPECT_EQ(temp.substr(0, temp.rfind('/')), dir.Path());
  EXPECT_EQ(testsupport::ReadFile(temp), "new bytes");
  EXPECT_EQ(testsupport::ReadFile(target), "old");
  struct stat info {};
  ASSERT_EQ(stat(temp.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(writer.Commit(/*flushToDisk=*/true));
  EXPECT_EQ(testsupport::ReadFile(target), "new bytes");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "state");  // no temporary file left
}

TEST(ReplacingFileWriter, RemovesItsTemporaryFileWhenNotCommittedAndWhenTheRenameFails) {
  TempDir dir;
  testsupport::WriteFile(dir / "state", "old");
  {
    ReplacingFileWriter writer(dir / "state");
    ASSERT_TRUE(writer.Create());
    ASSERT_TRUE(writer.Write("new", 3));
    ASSERT_TRUE(testsupport::PathExists(writer.TempPath()));
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "state"), "old");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "state");

  // A folder under the target's name cannot be renamed over: the commit
  // fails, the folder stays, and the temporary file still goes.
  testsupport::MakeDirs(dir / "taken/inside");
  {
    ReplacingFileWriter writer(dir / "taken");
    ASSERT_TRUE(writer.Create());
    ASSERT_TRUE(writer.Write("new", 3));
    const Result<void> committed = writer.Commit(/*flushToDisk=*/false);
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().code, 0);
  }
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "state taken");
  EXPECT_EQ(testsupport::ListFolder(dir / "taken"), "inside");

  // No temporary file can be made in a folder that is not there.
  ReplacingFileWriter nowhere(dir / "missing/state");
  const Result<void> created = nowhere.Create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, Kind::kMissing);
  EXPECT_FALSE(nowhere.IsOpen());
}

TEST(TemporaryFile, IsRemovedUnlessMovedIntoPlaceAndKeepsItsFileWhenMoved) {
  TempDir dir;
  std::string path;
  {
    Result<TemporaryFile> temp = TemporaryFile::CreateBeside(dir / "target");
    ASSERT_TRUE(temp);
    path = temp->Path();
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(name.rfind(".target." + std::to_string(getpid()) + ".", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".part")) << name;
    // Moving the owner moves the file's ownership, not the file.
    TemporaryFile moved = std::move(*temp);
    EXPECT_EQ(moved.Path(), path);
    EXPECT_TRUE(testsupport::PathExists(path));
  }
  EXPECT_FALSE(testsupport::PathExists(path));

  Result<TemporaryFile> temp = TemporaryFile::CreateBeside(dir / "target");
  ASSERT_TRUE(temp);
  ASSERT_EQ(write(temp->Descriptor(), "kept", 4), 4);
  ASSERT_TRUE(temp->MoveTo(dir / "target"));
  EXPECT_TRUE(temp->Path().empty());
  temp = TemporaryFile::CreateBeside(dir / "other");  // the moved one's owner goes
  ASSERT_TRUE(temp);
  EXPECT_EQ(testsupport::ReadFile(dir / "target"), "kept");
}

// A process id that is surely not running: a child that has ended and been
// waited for.
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  (void)waitpid(child, &status, 0);
  return child;
}

void SetModifiedSecondsAgo(const std::string& path, long seconds) {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  const struct timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

TEST(RemoveStaleTempFiles, RemovesOnlyOldTemporaryFilesOfProcessesThatAreGone) {
  TempDir dir;
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getpid());
  const long old = kStaleTempAgeSeconds + 60;
  struct Entry {
    std::string name;
    long age;
    bool folder;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {".pkg.zip." + dead + ".AbC123.part", old, false, true},      // a killed run's leftover
      {".other." + dead + ".xyZ789.part", old, false, true},        // any target's
      {".pkg.zip." + dead + ".Fresh1.part", 60, false, false},      // written lately: maybe elsewhere
      {".pkg.zip." + live + ".Alive1.part", old, false, false},     // its process runs
      {".pkg.zip." + dead + ".Folder.part", old, true, false},      // not a regular file
      {"pkg.zip." + dead + ".NoDot1.part", old, false, false},      // not a temporary name
      {".pkg.zip." + dead + ".Short.part", old, false, false},      // random part too short
      {".pkg.zip." + dead + ".AbC123.partial", old, false, false},  // another suffix
      {"pkg.zip", old, false, false},
  };
  for (const Entry& entry : entries) {
    if (entry.folder) testsupport::MakeDirs(dir / entry.name);
    else testsupport::WriteFile(dir / entry.name, "x");
    SetModifiedSecondsAgo(dir / entry.name, entry.age);
  }
  RemoveStaleTempFiles(dir.Path() + "/");
  for (const Entry& entry : entries)
    EXPECT_EQ(testsupport::PathExists(dir / entry.name), !entry.removed) << entry.name;

  // "" is the working directory.
  testsupport::WriteFile(dir / entries[0].name, "x");
  SetModifiedSecondsAgo(dir / entries[0].name, old);
  {
    testsupport::ScopedCurrentDir inside(dir.Path());
    RemoveStaleTempFiles("");
  }
  EXPECT_FALSE(testsupport::PathExists(dir / entries[0].name));
}

TEST(RemoveFileOrLink, RemovesAFileOrTheLinkItselfAndRefusesAFolder) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  testsupport::WriteFile(dir / "target", "x");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  testsupport::MakeDirs(dir / "folder");
  EXPECT_TRUE(RemoveFileOrLink(dir / "file"));
  EXPECT_TRUE(RemoveFileOrLink(dir / "link"));
  EXPECT_TRUE(RemoveFileOrLink(dir / "missing"));
  const Result<void> folder = RemoveFileOrLink(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, Kind::kNotRegular);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "folder target");
}

TEST(CreatePrivateFolder, MakesOneFolderAndSaysWhenSomethingIsThere) {
  TempDir dir;
  ASSERT_TRUE(CreatePrivateFolder(dir / "made"));
  EXPECT_TRUE(IsPrivateFolder(dir / "made").value_or(false));
  const Result<void> again = CreatePrivateFolder(dir / "made");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::kExists);
  const Result<void> noParent = CreatePrivateFolder(dir / "missing/made");
  ASSERT_FALSE(noParent);
  EXPECT_EQ(noParent.error().kind, Kind::kMissing);
}

// Never through a link, never on a FIFO, a folder or a file its user may not
// read: a start removes what lies there (a link itself, never its target)
// and makes the lock file again, at once; a look that must change nothing
// takes no lock and leaves it as it is.
TEST(ExclusiveFileLock, WhatIsNotAPlainFileOfTheUsersIsMadeAgainByAStartAndLeftByALook) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a file", [](const std::string& p) {
         testsupport::WriteFile(p + ".elsewhere", "not ours");
         ASSERT_EQ(::symlink((p + ".elsewhere").c_str(), p.c_str()), 0);
       }},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink((p + ".nowhere").c_str(), p.c_str()), 0); }},
      {"empty folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"mode 000", [](const std::string& p) {
         testsupport::WriteFile(p, "");
         ASSERT_EQ(::chmod(p.c_str(), 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string lock = dir / "forms.lock";
    c.make(lock);
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);

    // Returns at once: nothing blocks.
    const Result<ExclusiveFileLock> looked = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kExistingOnly);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error().kind, Kind::kNotRegular);
    EXPECT_EQ(looked.error().code, EINVAL);
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a look replaced what it found";
    EXPECT_EQ(after.st_mode, before.st_mode);

    const Result<ExclusiveFileLock> held = ExclusiveFileLock::Acquire(lock, ExclusiveFileLock::Making::kCreate);
    EXPECT_TRUE(held);
    struct stat made {};
    ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    if (testsupport::PathExists(lock + ".elsewhere")) {
      EXPECT_EQ(testsupport::ReadFile(lock + ".elsewhere"), "not ours");
    }
  }
}

TEST(ExclusiveFileLock, AFolderThatHoldsSomethingIsNeverRemovedAndAMissingFileIsMadeOnlyByAStart) {
  TempDir dir;
  testsupport::MakeDirs(dir / "folder");
  testsupport::WriteFile(dir / "folder/kept", "kept");
  for (const auto making : {ExclusiveFileLock::Making::kExistingOnly, ExclusiveFileLock::Making::kCreate}) {
    const Result<ExclusiveFileLock> lock = ExclusiveFileLock::Acquire(dir / "folder", making);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, Kind::kNotRegular);
    EXPECT_EQ(lock.error().code, ENOTEMPTY);
    EXPECT_EQ(testsupport::ReadFile(dir / "folder/kept"), "kept");
  }
  // A look that makes nothing finds no lock where there is no file.
  const Result<ExclusiveFileLock> missing =
      ExclusiveFileLock::Acquire(dir / "missing", ExclusiveFileLock::Making::kExistingOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::kMissing);
  EXPECT_FALSE(testsupport::PathExists(dir / "missing"));
  EXPECT_TRUE(ExclusiveFileLock::Acquire(dir / "missing", ExclusiveFileLock::Making::kCreate));
  EXPECT_TRUE(testsupport::PathExists(dir / "missing"));
}

TEST(OwnershipOf, SaysWhatIsThereAndWhoMayChangeIt) {
  DEZEZ_SKIP_UNLESS_ROOT("gives a file to another user");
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
