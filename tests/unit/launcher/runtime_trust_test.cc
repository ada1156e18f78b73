// Whether the bundle's runtime may be started, on real bundle trees whose
// owners, modes and links each case changes (as root, so chown works; skipped otherwise).
#include "launcher/runtime_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/files.h"
#include "support/needs_root.h"

namespace launcher {
namespace {

using testsupport::TempDir;

// Passed to every check as the launcher's owner; the rows that give the tree to this id still
// expect trust.
constexpr unsigned kLauncherOwner = 1234;  // the launcher executable's owner
// Neither root nor the launcher's owner: each row that gives an entry to this id alone expects a
// refusal.
constexpr unsigned kOtherUser = 4321;

// One case: a name shown through SCOPED_TRACE, a change made to a fresh root-owned tree, and the
// verdict expected after it.
struct Row {
  const char* name;
  // The path handed in is the temporary folder, so every change appends "/Duvudader.app/..." or
  // the runtime path itself.
  std::function<void(const std::string& root)> change;  ///< root holds "Duvudader.app/"
  bool trusted;
};

// lchown gives away a link itself rather than its target; the group is set to the same id. A
// failed ASSERT returns only from this helper, so the row still runs its check.
void Own(const std::string& path, unsigned owner) { ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path; }
// chmod follows links; the rows here call it only on real folders and files.
void Mode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

// The target comes first, as with symlink: a relative target is resolved from the link's own
// folder, not from the working directory.
void Link(const std::string& target, const std::string& name) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
}

// A runtime as jlink lays it out, in small: a program, a library below it,
// settings, and legal files that are links to java.base's.
void MakeRuntime(const std::string& jre) {
  // The folders are made before any file is written into them.
  for (const char* folder : {"/bin", "/lib/server", "/conf/security", "/legal/java.base", "/legal/java.desktop"})
    testsupport::MakeDirs(jre + folder);
  // Created by root with the default modes, so an unchanged tree is root's throughout.
  for (const char* file : {"/bin/java", "/lib/server/libjvm.so", "/lib/modules", "/conf/security/java.security",
                           "/legal/java.base/LICENSE", "/release"})
    testsupport::WriteFile(jre + file, "#!");
  // Resolves to legal/java.base/LICENSE, so the link stays inside the runtime.
  Link("../java.base/LICENSE", jre + "/legal/java.desktop/LICENSE");
}

TEST(RuntimeTrust, OnlyRootOrTheLaunchersOwnerMayHaveMadeAnyPartOfTheWayOrOfTheRuntime) {
  // chown to other users' ids needs root.
  DEZEZ_SKIP_UNLESS_ROOT("the bundle trees are root's and other users'");
  // Relative to the temporary root; each row prepends it.
  const std::string jre = "/Duvudader.app/Contents/jre";
  const Row rows[] = {
      {"as installed, root's", [](const std::string&) {}, true},
      {"as installed, the launcher owner's",
       [&](const std::string& r) {
         // The empty entry is the bundle folder itself. Only the way to the program and the
         // library, plus one link, change hands, so root's and the launcher owner's entries are
         // mixed in one tree.
         for (const char* p : {"", "/Contents", "/Contents/jre", "/Contents/jre/bin", "/Contents/jre/bin/java",
                               "/Contents/jre/lib", "/Contents/jre/lib/server", "/Contents/jre/lib/server/libjvm.so",
                               "/Contents/jre/legal/java.desktop/LICENSE"})
           Own(r + "/Duvudader.app" + p, kLauncherOwner);
       },
       true},
      {"the program another user's", [&](const std::string& r) { Own(r + jre + "/bin/java", kOtherUser); }, false},
      {"the program writable by its group", [&](const std::string& r) { Mode(r + jre + "/bin/java", 0775); }, false},
      // The rest of the runtime runs as much as its program does.
      {"a library another user's", [&](const std::string& r) { Own(r + jre + "/lib/server/libjvm.so", kOtherUser); },
       false},
      {"a library writable by others", [&](const std::string& r) { Mode(r + jre + "/lib/server/libjvm.so", 0666); },
       false},
      {"a library's folder writable by others", [&](const std::string& r) { Mode(r + jre + "/lib/server", 0777); },
       false},
      {"the settings another user's", [&](const std::string& r) { Own(r + jre + "/conf/security/java.security", kOtherUser); },
       false},
      {"a file another user added",
       [&](const std::string& r) {
         testsupport::WriteFile(r + jre + "/lib/extra.so", "x");
         // Written first, then given away, so only the added file is another user's.
         Own(r + jre + "/lib/extra.so", kOtherUser);
       },
       false},
      {"a link another user made, to a file of root's",
       [&](const std::string& r) { Own(r + jre + "/legal/java.desktop/LICENSE", kOtherUser); }, false},
      {"root's link to another user's file",
       [&](const std::string& r) {
         testsupport::WriteFile(r + "/theirs", "x");
         Own(r + "/theirs", kOtherUser);
         // An absolute target outside the runtime, made by root.
         Link(r + "/theirs", r + jre + "/lib/linked.so");
       },
       false},
      {"root's link to root's folder outside, walked into",
       [&](const std::string& r) {
         testsupport::MakeDirs(r + "/fonts");
         testsupport::WriteFile(r + "/fonts/a.ttf", "x");
         // Everything under the linked folder stays root's, so following the link finds nothing to
         // refuse.
         Link(r + "/fonts", r + jre + "/lib/fonts");
       },
       true},
      {"root's link to a folder outside holding another user's file",
       [&](const std::string& r) {
         testsupport::MakeDirs(r + "/fonts");
         testsupport::WriteFile(r + "/fonts/a.ttf", "x");
         Own(r + "/fonts/a.ttf", kOtherUser);
         // The link and folder are root's as before; only a file reached through the link differs,
         // and the row expects a refusal.
         Link(r + "/fonts", r + jre + "/lib/fonts");
       },
       false},
      {"a link back up the runtime", [&](const std::string& r) { Link("..", r + jre + "/lib/server/up"); }, false},
      {"a link inside the runtime that leads nowhere",
       [&](const std::string& r) { Link("gone", r + jre + "/lib/server/libgone.so"); }, false},
      {"a folder on the way writable by others",
       [](const std::string& r) { Mode(r + "/Duvudader.app/Contents/jre", 0777); }, false},
      {"a folder on the way sticky and open, as /tmp",
       [](const std::string& r) { Mode(r + "/Duvudader.app/Contents", 01777); }, false},
      {"the bundle folder another user's", [](const std::string& r) { Own(r + "/Duvudader.app", kOtherUser); },
       false},
      // Above the bundle folder nothing is looked at: a shared folder may
      // hold it.
      {"the folder holding the bundle open to all", [](const std::string& r) { Mode(r, 01777); }, true},
      // In such a folder another user may put a link under the bundle's
      // name, to a bundle of root's they chose (an older one, say).
      {"the bundle folder another user's link to root's bundle",
       [](const std::string& r) {
         // Sticky and open to all, as /tmp, so that a link in it is the only thing another user's.
         Mode(r, 01777);
         ASSERT_EQ(rename((r + "/Duvudader.app").c_str(), (r + "/older.app").c_str()), 0);
         Link(r + "/older.app", r + "/Duvudader.app");
         // lchown changes only the link; older.app and everything under it stay root's.
         Own(r + "/Duvudader.app", kOtherUser);
       },
       false},
      {"the bundle folder root's link to root's bundle",
       [](const std::string& r) {
         ASSERT_EQ(rename((r + "/Duvudader.app").c_str(), (r + "/older.app").c_str()), 0);
         // The same rename and link as the row above, but the link stays root's.
         Link(r + "/older.app", r + "/Duvudader.app");
       },
       true},
      {"the runtime linked to another user's folder",
       [](const std::string& r) {
         testsupport::MakeDirs(r + "/elsewhere/bin");
         testsupport::WriteFile(r + "/elsewhere/bin/java", "#!");
         Mode(r + "/elsewhere/bin/java", 0755);
         // Only the outside folder is given away; its bin folder and program stay root's.
         Own(r + "/elsewhere", kOtherUser);
         // The real runtime folder is removed so the link can take its name.
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre");
         Link(r + "/elsewhere", r + "/Duvudader.app/Contents/jre");
       },
       false},
      {"the runtime linked to root's folder",
       [](const std::string& r) {
         testsupport::MakeDirs(r + "/elsewhere/bin");
         testsupport::WriteFile(r + "/elsewhere/bin/java", "#!");
         Mode(r + "/elsewhere/bin/java", 0755);
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre");
         Link(r + "/elsewhere", r + "/Duvudader.app/Contents/jre");
       },
       true},
      {"the program a link whose target is missing",
       [&](const std::string& r) {
         testsupport::RemoveAll(r + jre + "/bin/java");
         // A dangling link: its target is never created.
         Link(r + "/nothing", r + jre + "/bin/java");
       },
       false},
      // Nobody else can make a missing program appear: the start just fails.
      {"no program in a trusted folder", [&](const std::string& r) { testsupport::RemoveAll(r + jre + "/bin/java"); },
       true},
      {"no runtime folder at all", [&](const std::string& r) { testsupport::RemoveAll(r + jre); }, true},
      {"no bundle, in a folder others may write",
       [](const std::string& r) {
         testsupport::RemoveAll(r + "/Duvudader.app");
         // Writable by others without the sticky bit.
         Mode(r, 0777);
       },
       false},
      {"no bundle, in a trusted folder", [](const std::string& r) { testsupport::RemoveAll(r + "/Duvudader.app"); },
       true},
      {"a folder where the program belongs",
       [&](const std::string& r) {
         testsupport::RemoveAll(r + jre + "/bin/java");
         // A folder under the program's name, so a name that exists is not enough.
         testsupport::MakeDirs(r + jre + "/bin/java");
       },
       false},
      {"a FIFO where the program belongs",
       [&](const std::string& r) {
         testsupport::RemoveAll(r + jre + "/bin/java");
         // The mode is reduced by the umask; what matters is that the entry is not a regular file.
         ASSERT_EQ(mkfifo((r + jre + "/bin/java").c_str(), 0755), 0);
       },
       false},
  };
  // Each row gets a new temporary tree, so no change carries over to the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    // Set explicitly so the folder holding the bundle is not open to others unless a row makes it
    // so.
    Mode(root.Path(), 0755);
    const std::string bundle = root / "Duvudader.app";
    testsupport::MakeDirs(bundle + "/Contents");
    MakeRuntime(bundle + "/Contents/jre");
    row.change(root.Path());
    // Both folders are passed with a trailing slash.
    EXPECT_EQ(IsRuntimeTrusted(bundle + "/", bundle + "/Contents/jre/", kLauncherOwner), row.trusted);
  }
}

// CheckRuntimeTrust reports the refused path and a reason besides the verdict.
TEST(RuntimeTrust, SaysWhichEntryWasRefusedAndWhy) {
  DEZEZ_SKIP_UNLESS_ROOT("the runtime's entries are given to another user");
  TempDir root;
  Mode(root.Path(), 0755);
  const std::string jre = root / "Duvudader.app/Contents/jre";
  MakeRuntime(jre);
  // Writable by the group only, yet the expected reason is "others may write it".
  Mode(jre + "/lib/server/libjvm.so", 0664);
  RuntimeTrust found = CheckRuntimeTrust(root / "Duvudader.app/", jre + "/", kLauncherOwner);
  EXPECT_FALSE(found.trusted);
  EXPECT_EQ(found.refused, jre + "/lib/server/libjvm.so");
  EXPECT_EQ(found.why, "others may write it");

  // Restoring the library's mode leaves the link's owner as the reason asserted next.
  Mode(jre + "/lib/server/libjvm.so", 0644);
  Own(jre + "/legal/java.desktop/LICENSE", kOtherUser);
  found = CheckRuntimeTrust(root / "Duvudader.app/", jre + "/", kLauncherOwner);
  // The refused path is the link itself, not the file it leads to.
  EXPECT_EQ(found.refused, jre + "/legal/java.desktop/LICENSE");
  EXPECT_EQ(found.why, "a link another user made");
}

}  // namespace
}  // namespace launcher
