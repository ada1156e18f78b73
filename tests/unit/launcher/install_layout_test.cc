#include "launcher/install_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "launcher/start_context.h"
#include "support/files.h"
#include "support/needs_root.h"
#include "support/process.h"

namespace launcher {
namespace {

using testsupport::TempDir;

// ---- Home folder ----

TEST(HomeFolder, FallsBackThroughTheVariablesInOrder) {
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, std::string> cases[] = {
      {{{"HOME", "/Users/someone"}}, "/Users/someone/"},
      {{{"HOME", "/Users/someone/"}}, "/Users/someone/"},
      {{{"HOME", "/h"}, {"TEMP", "/t"}}, "/h/"},
      {{{"HOME", ""}, {"TEMP", "/t"}}, "/t/"},
      {{{"TMP", "/tmp2/"}, {"TMPDIR", "/var/tmp"}}, "/tmp2/"},
      {{{"TEMP", ""}, {"TMP", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/"},
      {{}, "/tmp/"},
      {{{"HOME", ""}, {"TEMP", ""}, {"TMP", ""}, {"TMPDIR", ""}}, "/tmp/"},
      // A relative value counts as unset: it would be read in the bundle.
      {{{"HOME", "relative"}}, "/tmp/"},
      {{{"HOME", "."}, {"TEMP", "t"}, {"TMP", "./x"}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/"},
      {{{"HOME", "~/h"}, {"TEMP", "/t"}}, "/t/"},
      {{{"HOME", "/a//"}}, "/a//"},  // never normalised
  };
  for (const auto& [env, expected] : cases) {
    const EnvLookup lookup = [&env = env](const std::string& name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(HomeFolderFrom(lookup), expected);
  }
}

// ---- Per-user folder ----

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST(UserFolder, IsCreatedWithMode0700WhateverTheUmask) {
  // 0200 and 0500 would leave a folder its owner could not write or enter.
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}, mode_t{077}, mode_t{0200}, mode_t{0500}}) {
    SCOPED_TRACE(mask);
    TempDir home;
    ScopedUmask scoped(mask);
    EXPECT_EQ(UserAppFolder(home.Path() + "/"), home.Path() + "/Dezez/");
    EXPECT_EQ(ModeOf(home / "Dezez"), 0700u);
  }
}

// An existing folder, or the folder a link points to, is used only when it
// is the process's user's and nobody else may write it; one used is closed
// to others' reading, and nothing else is ever changed.
TEST(UserFolder, AnExistingFolderIsUsedOnlyWhenNobodyElseMayWriteIt) {
  DEZEZ_SKIP_UNLESS_ROOT("gives folders to another user");
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool linked;
    bool used;
    mode_t modeAfter;  ///< a folder used is closed to others' reading too
  };
  const uid_t me = geteuid();
  const uid_t other = me == 65534 ? 65533 : 65534;
  const Case cases[] = {
      {"owner only", 0700, me, false, true, 0700},
      {"others may read and enter", 0755, me, false, true, 0700},
      {"group may read", 0750, me, false, true, 0700},
      {"group may write", 0770, me, false, false, 0770},
      {"others may write", 0703, me, false, false, 0703},
      {"sticky, but others may write", 01777, me, false, false, 01777},
      {"another user's", 0700, other, false, false, 0700},
      {"another user's, open to read", 0755, other, false, false, 0755},
      {"a link to our own", 0700, me, true, true, 0700},
      {"a link to our own others may read", 0755, me, true, true, 0700},
      {"a link to one others may write", 0777, me, true, false, 0777},
      {"a link to another user's", 0700, other, true, false, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string folder = c.linked ? home / "elsewhere" : home / "Dezez";
    testsupport::MakeDirs(folder);
    testsupport::WriteFile(folder + "/forms.dat", "kept\n");
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    if (c.linked) {
      ASSERT_EQ(symlink(folder.c_str(), (home / "Dezez").c_str()), 0);
    }
    EXPECT_EQ(UserAppFolder(home.Path() + "/"), c.used ? home.Path() + "/Dezez/" : "");
    EXPECT_EQ(ModeOf(folder), c.modeAfter);
    EXPECT_EQ(testsupport::ReadFile(folder + "/forms.dat"), "kept\n");
  }
}

TEST(UserFolder, IsEmptyWhenItCannotBeMade) {
  TempDir home;
  testsupport::WriteFile(home / "Dezez", "a file in the way");
  EXPECT_EQ(UserAppFolder(home.Path() + "/"), "");
  EXPECT_EQ(testsupport::ReadFile(home / "Dezez"), "a file in the way");

  TempDir dangling;
  ASSERT_EQ(symlink((dangling / "nowhere").c_str(), (dangling / "Dezez").c_str()), 0);
  EXPECT_EQ(UserAppFolder(dangling.Path() + "/"), "");
  EXPECT_FALSE(testsupport::PathExists(dangling / "nowhere"));

  // A missing home folder is not created: only the one folder ever is.
  TempDir parent;
  EXPECT_EQ(UserAppFolder(parent / "missing/"), "");
  EXPECT_FALSE(testsupport::PathExists(parent / "missing"));
}

// A dry run only looks: the folder a start would close to others' reading
// is left as it is, and found used all the same.
TEST(UserFolder, LookingOnlyChangesNoMode) {
  TempDir home;
  testsupport::MakeDirs(home / "Dezez");
  ASSERT_EQ(chmod((home / "Dezez").c_str(), 0755), 0);
  const UserFolder found = FindUserAppFolder(home.Path() + "/", FolderMaking::kLookOnly);
  EXPECT_EQ(found.state, UserFolderState::kPrivate);
  EXPECT_TRUE(found.used);
  EXPECT_EQ(ModeOf(home / "Dezez"), 0755u);
}

TEST(UserFolder, IsRecreatedWhenRemovedBetweenCalls) {
  TempDir home;
  EXPECT_EQ(UserAppFolder(home.Path() + "/"), home.Path() + "/Dezez/");
  ASSERT_EQ(rmdir((home / "Dezez").c_str()), 0);
  EXPECT_EQ(UserAppFolder(home.Path() + "/"), home.Path() + "/Dezez/");
  EXPECT_TRUE(testsupport::PathExists(home / "Dezez"));
}

// ---- Bundle base folder ----

TEST(BaseDir, IsTheContentsFolderAtTheFirstBundleName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Applications/Duvudader.app/Contents/MacOS/launcher", "/Applications/Duvudader.app/Contents/"},
      {"/A/Duvudader.app/B/Duvudader.app/Contents/MacOS/launcher", "/A/Duvudader.app/Contents/"},
      {"/A/OldDuvudader.app/Contents/MacOS/launcher", "/A/OldDuvudader.app/Contents/"},
      {"/A/Duvudader.app.bak/Contents/MacOS/launcher", "/A/Duvudader.app/Contents/"},
      {"/A/duvudader.app/Contents/MacOS/launcher", "Duvudader.app/Contents/"},
      {"/usr/local/bin/launcher", "Duvudader.app/Contents/"},
      {"launcher", "Duvudader.app/Contents/"},
      {"", "Duvudader.app/Contents/"},
      // Only the folder part counts: a bundle name in the file name does not.
      {"/opt/Duvudader.app", "Duvudader.app/Contents/"},
      {"/opt/Duvudader.app/launcher", "/opt/Duvudader.app/Contents/"},
      {"rel/Duvudader.app/Contents/MacOS/x", "rel/Duvudader.app/Contents/"},
      {"/a b/$x/Duvudader.app/Contents/MacOS/l", "/a b/$x/Duvudader.app/Contents/"},
  };
  for (const auto& [executable, expected] : cases) EXPECT_EQ(GetBaseDir(executable), expected) << executable;
}

// ---- The folders of a start handed in ----

// The real system with an environment of the test's own.
class ScriptedEnvironment : public RealSystem {
 public:
  std::map<std::string, std::string> env;
  std::optional<std::string> GetEnv(const std::string& name) override {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
};

TEST(StartLayout, UserFolderAndVersionFollowTheHomeTakenWhenTheStartWasMade) {
  TempDir home;
  TempDir otherHome;
  testsupport::MakeDirs(home / "Dezez");
  testsupport::WriteFile(home / "Dezez/forms.dat", "old.jar\r\nnew.jar\r\n");
  ScriptedEnvironment system;
  system.env["HOME"] = home.Path() + "/";
  const StartContext start(system, {});
  system.env["HOME"] = otherHome.Path();
  const std::string folder = UserAppFolder(start.homeFolder());
  EXPECT_EQ(folder, home.Path() + "/Dezez/");
  EXPECT_EQ(ReadVersion(start.system(), folder, std::string(kVersionFileName)), "new.jar");
  EXPECT_FALSE(testsupport::PathExists(otherHome / "Dezez"));
}

TEST(StartLayout, TmpdirStandsInForAnUnsetHome) {
  TempDir tmp;
  ScriptedEnvironment system;
  system.env["TMPDIR"] = tmp.Path();
  const StartContext start(system, {});
  const std::string folder = UserAppFolder(start.homeFolder());
  EXPECT_EQ(folder, tmp.Path() + "/Dezez/");
  EXPECT_TRUE(testsupport::PathExists(tmp / "Dezez"));
  // Created, but no version file yet.
  EXPECT_THROW(ReadVersion(system, folder, std::string(kVersionFileName)), EInOutError);
}

TEST(StartLayout, WithoutAUserFolderTheVersionFileIsReadFromTheCurrentDirectory) {
  TempDir cwd;
  testsupport::WriteFile(cwd / "forms.dat", "here.jar\n");
  ScriptedEnvironment system;
  system.env["HOME"] = cwd.Path() + "/missing";
  const StartContext start(system, {});
  const testsupport::ScopedCurrentDir inCwd(cwd.Path());
  const std::string folder = UserAppFolder(start.homeFolder());
  EXPECT_EQ(folder, "");
  EXPECT_EQ(ReadVersion(system, folder, std::string(kVersionFileName)), "here.jar");
  EXPECT_FALSE(testsupport::PathExists(cwd / "missing"));
}

// ---- The real functions in a process of their own ----

std::map<std::string, std::string> ParseProbe(const std::string& out) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    const std::size_t eq = line.find('=');
    values[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// The probe copied into a folder tree; /tmp's folders are open to everyone.
std::string InstallProbe(const TempDir& root, const std::string& relativePath) {
  chmod(root.Path().c_str(), 0755);
  const std::string path = root / relativePath;
  testsupport::MakeDirs(path.substr(0, path.rfind('/')));
  testsupport::CopyFile(DEZEZ_LAYOUT_PROBE, path);
  return path;
}

TEST(RealLayout, BaseDirComesFromTheRunningExecutableNotItsFirstArgument) {
  TempDir root;
  const std::string probe = InstallProbe(root, "A/Duvudader.app/Contents/MacOS/launcher");
  TempDir home;
  const auto values = ParseProbe(testsupport::Run({probe}, {{"HOME=" + home.Path()}}).out);
  EXPECT_EQ(values.at("base"), root.Path() + "/A/Duvudader.app/Contents/");
  EXPECT_EQ(values.at("jre"), root.Path() + "/A/Duvudader.app/Contents/jre/");

  // Started through a link elsewhere, and with a misleading first argument.
  testsupport::MakeDirs(root / "bin");
  ASSERT_EQ(symlink(probe.c_str(), (root / "bin/launcher").c_str()), 0);
  const auto linked = ParseProbe(
      testsupport::Run({root / "bin/launcher"}, {{"HOME=" + home.Path()}}).out);
  EXPECT_EQ(linked.at("base"), root.Path() + "/A/Duvudader.app/Contents/");

  const std::string outside = InstallProbe(root, "plain/launcher");
  const auto relative = ParseProbe(testsupport::Run({outside}, {{"HOME=" + home.Path()}}).out);
  EXPECT_EQ(relative.at("base"), "Duvudader.app/Contents/");
  EXPECT_EQ(relative.at("jre"), "Duvudader.app/Contents/jre/");
}

// With HOME unset the folder lies in a temporary folder everyone may write:
// one that another user made there first is not used, one's own is.
TEST(RealLayout, AFolderAnotherUserMadeFirstIsNotUsed) {
  TempDir root;
  const std::string probe = InstallProbe(root, "probe");
  const std::string shared = root / "shared";
  testsupport::MakeDirs(shared);
  chmod(shared.c_str(), 01777);
  testsupport::MakeDirs(shared + "/Dezez");
  chmod((shared + "/Dezez").c_str(), 0777);  // root's, open to all
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto values = ParseProbe(testsupport::Run({probe}, {{"TMPDIR=" + shared}}, "/", asNobody).out);
  EXPECT_EQ(values.at("look"), "not private");
  EXPECT_EQ(values.at("user"), "");

  testsupport::RemoveAll(shared + "/Dezez");
  const auto own = ParseProbe(testsupport::Run({probe}, {{"TMPDIR=" + shared}}, "/", asNobody).out);
  EXPECT_EQ(own.at("look"), "missing") << "a look without making says it can be made";
  EXPECT_EQ(own.at("user"), shared + "/Dezez/");
  struct stat info {};
  ASSERT_EQ(stat((shared + "/Dezez").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(RealLayout, AHomeTheUserMayNotWriteGivesNoUserFolder) {
  TempDir root;
  const std::string probe = InstallProbe(root, "probe");
  testsupport::MakeDirs(root / "home");
  chmod((root / "home").c_str(), 0755);  // root's, not writable by the user below
  const auto values = ParseProbe(
      testsupport::Run({probe}, {{"HOME=" + root.Path() + "/home"}}, "/",
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
          .out);
  // A look without making comes to the same: there is nowhere to keep files.
  EXPECT_EQ(values.at("look"), "cannot create");
  EXPECT_EQ(values.at("user"), "");
  EXPECT_FALSE(testsupport::PathExists(root / "home/Dezez"));
}

}  // namespace
}  // namespace launcher
