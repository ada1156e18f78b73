// The client's class archive: which options a runtime gets, and what a start
// does with the file it finds, on real files (the tests run as root, so
// chown works).
#include "launcher/client_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/files.h"

namespace launcher {
namespace {

using testsupport::TempDir;

// The rows show what RuntimeFeatureVersion accepts: JAVA_VERSION must begin a line and be quoted,
// a CRLF ending or no ending is fine, "1.8.0_392" yields 1, and a number too large yields 0.
// ClassArchiveKindFor gives kDynamic for 17, 21, 24 and 25 and kNone for 1, 11 and 0.
TEST(ClientArchive, RuntimeVersionFromTheReleaseFile) {
  const struct {
    const char* release;
    int version;
    ClassArchiveKind kind;
  } rows[] = {
      {"JAVA_VERSION=\"17.0.15\"\n", 17, ClassArchiveKind::kDynamic},
      {"IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"21.0.2\"\nMODULES=\"java.base\"\n", 21,
       ClassArchiveKind::kDynamic},
      {"JAVA_VERSION=\"24\"", 24, ClassArchiveKind::kDynamic},
      {"JAVA_VERSION=\"25.0.1\"\r\n", 25, ClassArchiveKind::kDynamic},
      {"JAVA_VERSION=\"1.8.0_392\"\n", 1, ClassArchiveKind::kNone},
      {"JAVA_VERSION=\"11.0.22\"\n", 11, ClassArchiveKind::kNone},
      {"JAVA_VERSION=17\n", 0, ClassArchiveKind::kNone},
      {" JAVA_VERSION=\"17\"\n", 0, ClassArchiveKind::kNone},
      {"JAVA_VERSION=\"99999999999\"\n", 0, ClassArchiveKind::kNone},
      {"", 0, ClassArchiveKind::kNone},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RuntimeFeatureVersion(row.release), row.version) << row.release;
    EXPECT_EQ(ClassArchiveKindFor(RuntimeFeatureVersion(row.release)), row.kind) << row.release;
  }
}

// A false use asks the runtime to write the archive at exit (ArchiveClassesAtExit), and a true use
// maps it (SharedArchiveFile). A path with a space, tab or single quote is wrapped in double
// quotes. One with double quotes is wrapped in single quotes. One with both kinds of quote, or a
// kNone runtime, yields no options at all.
TEST(ClientArchive, OptionsForEachRuntimeAndPath) {
  using K = ClassArchiveKind;
  const struct {
    K kind;
    bool use;
    const char* path;
    std::optional<std::string> options;
  } rows[] = {
      {K::kDynamic, false, "/h/Dezez/a.jar.1.jsa", "-XX:ArchiveClassesAtExit=/h/Dezez/a.jar.1.jsa -Xlog:cds*=off"},
      {K::kDynamic, true, "/h/Dezez/a.jar.1.jsa", "-XX:SharedArchiveFile=/h/Dezez/a.jar.1.jsa -Xlog:cds*=off"},
      // The variable is split at white space; a quoted stretch is one word.
      {K::kDynamic, true, "/Users/Ana Horvat/Dezez/a.jsa",
       "\"-XX:SharedArchiveFile=/Users/Ana Horvat/Dezez/a.jsa\" -Xlog:cds*=off"},
      {K::kDynamic, true, "/h/O'Brien/a.jsa", "\"-XX:SharedArchiveFile=/h/O'Brien/a.jsa\" -Xlog:cds*=off"},
      {K::kDynamic, true, "/h/\"x\"/a.jsa", "'-XX:SharedArchiveFile=/h/\"x\"/a.jsa' -Xlog:cds*=off"},
      {K::kDynamic, true, "/h/\"x'/a.jsa", std::nullopt},
      {K::kDynamic, true, "/h/tab\there/a.jsa", "\"-XX:SharedArchiveFile=/h/tab\there/a.jsa\" -Xlog:cds*=off"},
      {K::kNone, true, "/h/a.jsa", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ClassArchiveOptions(row.kind, row.use, row.path), row.options) << row.path;
}

TEST(ClientArchive, AnArchiveInUseHasTheRuntimeLogItsRefusalToAFile) {
  using K = ClassArchiveKind;
  const struct {
    K kind;
    bool use;
    const char* log;
    std::optional<std::string> options;
  } rows[] = {
      // The file name in double quotes for the log option (a colon would end
      // it), the word in single quotes for the Java launcher to keep them.
      {K::kDynamic, true, "/h/a.log.jsa",
       "-XX:SharedArchiveFile=/h/a.jsa -Xlog:cds*=off '-Xlog:cds=error:file=\"/h/a.log.jsa\":none:filecount=0'"},
      {K::kDynamic, true, "/Users/Ana Horvat:2/a.log.jsa",
       "-XX:SharedArchiveFile=/h/a.jsa -Xlog:cds*=off "
       "'-Xlog:cds=error:file=\"/Users/Ana Horvat:2/a.log.jsa\":none:filecount=0'"},
      // A name no quoting can carry: the archive is used without the log.
      {K::kDynamic, true, "/h/O'Brien/a.log.jsa", "-XX:SharedArchiveFile=/h/a.jsa -Xlog:cds*=off"},
      {K::kDynamic, true, "/h/\"x\"/a.log.jsa", "-XX:SharedArchiveFile=/h/a.jsa -Xlog:cds*=off"},
      // Only a start that maps an archive has anything to refuse.
      {K::kDynamic, false, "/h/a.log.jsa", "-XX:ArchiveClassesAtExit=/h/a.jsa -Xlog:cds*=off"},
      {K::kNone, true, "/h/a.log.jsa", std::nullopt},
  };
  // The fifth argument is the refusal log path; the archive path is the same in every row, so only
  // the log decides the difference.
  for (const auto& row : rows)
    EXPECT_EQ(ClassArchiveOptions(row.kind, row.use, "/h/a.jsa", std::string(row.log)), row.options) << row.log;
  // The log name is the archive name with ".log" put before ".jsa".
  EXPECT_EQ(ClassArchiveRefusalLogName("client.jar.0123456789abcdef.jsa"), "client.jar.0123456789abcdef.log.jsa");
}

TEST(ClientArchive, TheUsersOwnSharingOptionsDecide) {
  // Any one of these flags, alone or after other options, counts as the user's own sharing choice.
  for (const char* options : {"-Xshare:off", "-Xmx1g -Xshare:on", "-XX:SharedArchiveFile=/x.jsa",
                              "-XX:ArchiveClassesAtExit=/x.jsa", "-XX:+AutoCreateSharedArchive", "-XX:AOTCache=/x.aot",
                              "-XX:AOTMode=off", "-XX:DumpLoadedClassList=/x"})
    EXPECT_TRUE(MentionsClassSharing(options)) << options;
  // "-Dshare=1" contains "share" yet is not matched, so the test is on whole flags, not
  // substrings.
  for (const char* options : {"", "-Xmx1g", "-Dshare=1 -XX:+UseG1GC"}) EXPECT_FALSE(MentionsClassSharing(options)) << options;

  // An absent, empty or whitespace-only second part adds nothing; otherwise it follows after one
  // space with its quoting untouched.
  EXPECT_EQ(JoinJavaOptions("-A", std::nullopt), "-A");
  EXPECT_EQ(JoinJavaOptions("-A", ""), "-A");
  EXPECT_EQ(JoinJavaOptions("-A", " \t"), "-A");
  EXPECT_EQ(JoinJavaOptions("-A", "-Xmx1g -Dx=\"a b\""), "-A -Xmx1g -Dx=\"a b\"");
}

TEST(ClientArchive, TheArchiveNameIsThePackagesAndTheRuntimesAndFitsAFileName) {
  platform::FileIdentity runtime;
  runtime.inode = 42;
  const std::optional<std::string> name = ClassArchiveFileName("client-1.0.jar", runtime);
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->starts_with("client-1.0.jar.")) << *name;
  EXPECT_TRUE(name->ends_with(".jsa")) << *name;
  // The name is the package, a dot, 16 characters and ".jsa", so it is 21 bytes longer than the
  // package name.
  EXPECT_EQ(name->size(), std::string("client-1.0.jar.").size() + 16 + 4) << *name;
  EXPECT_EQ(ClassArchiveFileName("client-1.0.jar", runtime), name) << "the same runtime, the same name";
  platform::FileIdentity other = runtime;
  other.changedNanoseconds = 1;
  // Changing only changedNanoseconds changes the name, so the identity's time takes part in it,
  // not just the inode.
  EXPECT_NE(ClassArchiveFileName("client-1.0.jar", other), name) << "another runtime";
  // 21 extra bytes: a package of NAME_MAX - 21 bytes gives exactly NAME_MAX, and NAME_MAX - 20
  // gives one byte over and no name.
  EXPECT_FALSE(ClassArchiveFileName(std::string(NAME_MAX - 20, 'a'), runtime)) << "one byte too long";
  EXPECT_TRUE(ClassArchiveFileName(std::string(NAME_MAX - 21, 'a'), runtime));
}

// A per-user folder with a package and a runtime folder beside it.
class ArchiveFolder : public ::testing::Test {
 protected:
  // The runtime reports Java 17, so ClientArchiveVariable will want a dynamic archive. client.jar
  // gets mtime 1,000,000, which archives in the tests must be newer than.
  void SetUp() override {
    testsupport::MakeDirs(dir / "jre/lib");
    testsupport::WriteFile(dir / "jre/release", "JAVA_VERSION=\"17.0.15\"\n");
    testsupport::WriteFile(dir / "jre/lib/modules", "modules");
    testsupport::MakeDirs(dir / "Dezez");
    testsupport::WriteFile(dir / "Dezez/client.jar", "PK");
    SetMtime(dir / "Dezez/client.jar", 1'000'000);
    const auto modules = platform::IdentifyRegularFile(dir / "jre/lib/modules");
    ASSERT_TRUE(modules);
    // The expected archive name comes from the identity of jre/lib/modules, the same file the code
    // under test is given through the jre folder.
    archive = dir / ("Dezez/" + ClassArchiveFileName("client.jar", *modules).value());
    // Dropping ".jsa" (4 bytes) and appending ".log.jsa" matches ClassArchiveRefusalLogName.
    log = archive.substr(0, archive.size() - 4) + ".log.jsa";
  }

  // lutimes sets the times of a symlink itself rather than its target; both entries (access,
  // modification) get the same seconds.
  static void SetMtime(const std::string& path, time_t seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
  }

  // The folder arguments end in "/" and are fixed here; each test varies only the two option
  // strings, both absent by default.
  std::optional<std::pair<std::string, std::string>> Variable(const std::optional<std::string>& javaOptions = {},
                                                              const std::optional<std::string>& toolOptions = {}) {
    return ClientArchiveVariable(dir / "Dezez/", "client.jar", dir / "jre/", javaOptions, toolOptions);
  }
  // The options expected when the archive is to be made at the client's exit.
  std::string Make() const { return "-XX:ArchiveClassesAtExit=" + archive + " -Xlog:cds*=off"; }
  // The options expected when the archive is used, with its refusal log in the quoting the
  // ClassArchiveOptions rows show.
  std::string Use() const {
    return "-XX:SharedArchiveFile=" + archive + " -Xlog:cds*=off '-Xlog:cds=error:file=\"" + log +
           "\":none:filecount=0'";
  }
  void WriteCompleteArchive() const;

  TempDir dir{"client-archive"};
  std::string archive;
  std::string log;
};

// Contents the tests treat as an archive the launcher keeps; the "static archive" row below
// differs in its first byte and is deleted.
constexpr char kCompleteArchive[] = "\xa8\xab\x0b\xf0 the rest";

void ArchiveFolder::WriteCompleteArchive() const {
  testsupport::WriteFile(archive, kCompleteArchive);
  // One second newer than client.jar, the least age the rows of WhatTheRuntimeWouldRefuse show is
  // accepted.
  SetMtime(archive, 1'000'001);
}

TEST_F(ArchiveFolder, NoneYetMakesOneAtTheClientsExit) {
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make()));
  // Asking for the archive must not create it.
  EXPECT_FALSE(testsupport::PathExists(archive)) << "the runtime writes it, not the launcher";
  // The user's options come after the launcher's.
  EXPECT_EQ(Variable("-Xmx1g"), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make() + " -Xmx1g"));
}

TEST_F(ArchiveFolder, ACurrentOneIsUsedAndMadeTheUsersAlone) {
  testsupport::WriteFile(archive, kCompleteArchive);
  ASSERT_EQ(chmod(archive.c_str(), 0444), 0);  // as the runtime writes it
  SetMtime(archive, 1'000'001);
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Use()));
  struct stat info {};
  ASSERT_EQ(stat(archive.c_str(), &info), 0);
  // A read-only archive comes back as mode 0600, writable and readable by its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ArchiveFolder, WhatTheRuntimeWouldRefuseIsDeletedAndMadeAgain) {
  const struct {
    const char* name;
    std::string bytes;
    time_t mtime;
  } rows[] = {
      {"older than the package (the jar changed)", kCompleteArchive, 999'999},
      {"as old as the package", kCompleteArchive, 1'000'000},
      {"cut off before its header (the client was killed while it wrote)", std::string(64, '\0'), 1'000'001},
      {"a static archive (an ahead-of-time cache an earlier launcher had Java 25 make)", "\xa2\xab\x0b\xf0 the rest",
       1'000'001},
      {"empty", "", 1'000'001},
  };
  // Each row writes over the same name; every kind must be deleted and the start switched to
  // making a new one.
  for (const auto& row : rows) {
    testsupport::WriteFile(archive, row.bytes);
    SetMtime(archive, row.mtime);
    EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make())) << row.name;
    EXPECT_FALSE(testsupport::PathExists(archive)) << row.name;
  }
}

TEST_F(ArchiveFolder, ALinkOrAnotherUsersFileAtTheNameIsNeverUsed) {
  // A link is removed, never followed: its target stays as it was.
  testsupport::WriteFile(dir / "elsewhere.jsa", kCompleteArchive);
  SetMtime(dir / "elsewhere.jsa", 1'000'001);
  // The archive name is a symlink to a file that would otherwise pass every check.
  ASSERT_EQ(symlink((dir / "elsewhere.jsa").c_str(), archive.c_str()), 0);
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make()));
  EXPECT_FALSE(testsupport::PathExists(archive));
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere.jsa"), kCompleteArchive);

  // Making a file owned by another user needs chown, so without root only the symlink half runs.
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  testsupport::WriteFile(archive, kCompleteArchive);
  SetMtime(archive, 1'000'001);
  ASSERT_EQ(chown(archive.c_str(), 4321, 4321), 0);
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make()));
  EXPECT_FALSE(testsupport::PathExists(archive));
}

TEST_F(ArchiveFolder, NothingIsAddedWhereTheArchiveCannotBe) {
  testsupport::WriteFile(archive, kCompleteArchive);
  SetMtime(archive, 999'999);
  // The user's own sharing options decide, in either variable; the file stays.
  EXPECT_EQ(Variable("-Xshare:off"), std::nullopt);
  EXPECT_EQ(Variable(std::nullopt, "-XX:SharedArchiveFile=/x.jsa"), std::nullopt);
  EXPECT_TRUE(testsupport::PathExists(archive));
  // A folder at the name is not removed, and no archive is asked for.
  testsupport::RemoveAll(archive);
  // A directory at the archive's name gets no options and is left in place.
  testsupport::MakeDirs(archive);
  EXPECT_EQ(Variable(), std::nullopt);
  EXPECT_TRUE(testsupport::PathExists(archive));
  testsupport::RemoveAll(archive);
  // A runtime too old for an archive, or one that says no version.
  testsupport::WriteFile(dir / "jre/release", "JAVA_VERSION=\"11.0.22\"\n");
  EXPECT_EQ(Variable(), std::nullopt);
  testsupport::RemoveAll(dir / "jre/release");
  EXPECT_EQ(Variable(), std::nullopt);
}

TEST_F(ArchiveFolder, AnArchiveInUseGetsAnEmptyRefusalLogOfTheUsers) {
  WriteCompleteArchive();
  testsupport::WriteFile(dir / "elsewhere", "");
  // The log name starts as a symlink; after the call it must be a regular empty file of mode 0600,
  // checked with lstat so the link is not followed.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), log.c_str()), 0);  // replaced, never written through
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Use()));
  EXPECT_EQ(testsupport::ReadFile(log), "");
  struct stat info {};
  ASSERT_EQ(lstat(log.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The runtime mapped it and wrote nothing: the next start uses it again.
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Use()));
  EXPECT_TRUE(testsupport::PathExists(archive));
}

TEST_F(ArchiveFolder, AnArchiveTheRuntimeRefusedIsDeletedAndMadeAgain) {
  WriteCompleteArchive();
  // What Java 25 writes there for an archive cut short.
  testsupport::WriteFile(log,
                         "An error has occurred while processing the shared archive file. Run with -Xlog:aot,cds for "
                         "details.\nLoading dynamic archive failed.\n");
  // A non-empty log means the runtime refused the archive; both files go and the next start makes
  // a new one.
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make()));
  EXPECT_FALSE(testsupport::PathExists(archive));
  EXPECT_FALSE(testsupport::PathExists(log)) << "a start that makes the archive maps none";
}

TEST_F(ArchiveFolder, AFailedClientsArchiveAndLogAreForgottenAndNothingElse) {
  WriteCompleteArchive();
  testsupport::WriteFile(log, "");
  testsupport::WriteFile(dir / "Dezez/other.jar.0123456789abcdef.jsa", kCompleteArchive);
  // Only the named package's archive and log are removed; another package's archive and the jar
  // itself stay.
  ForgetClientArchive(dir / "Dezez/", "client.jar", dir / "jre/");
  EXPECT_FALSE(testsupport::PathExists(archive));
  EXPECT_FALSE(testsupport::PathExists(log));
  EXPECT_TRUE(testsupport::PathExists(dir / "Dezez/other.jar.0123456789abcdef.jsa"));
  EXPECT_TRUE(testsupport::PathExists(dir / "Dezez/client.jar"));
  EXPECT_EQ(Variable(), std::make_pair(std::string("JDK_JAVA_OPTIONS"), Make()));
  // Called again with nothing left to remove, it must still return normally.
  ForgetClientArchive(dir / "Dezez/", "client.jar", dir / "jre/");  // nothing there: nothing happens
}

TEST_F(ArchiveFolder, AFolderAtTheLogsNameLeavesTheArchiveOut) {
  WriteCompleteArchive();
  testsupport::MakeDirs(log);
  // A directory at the log's name means the archive cannot be used with its log, so no options are
  // given and the directory stays.
  EXPECT_EQ(Variable(), std::nullopt);
  EXPECT_TRUE(testsupport::PathExists(log));
}

}  // namespace
}  // namespace launcher
