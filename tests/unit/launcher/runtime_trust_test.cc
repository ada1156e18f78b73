// Whether the bundle's runtime may be started, on real bundle trees whose
// owners and modes each case changes (as root, so chown works; skipped otherwise).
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

constexpr unsigned kLauncherOwner = 1234;  // the launcher executable's owner
constexpr unsigned kOtherUser = 4321;

struct Row {
  const char* name;
  std::function<void(const std::string& root)> change;  ///< root holds "Duvudader.app/"
  bool trusted;
};

void Own(const std::string& path, unsigned owner) { ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path; }
void Mode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

TEST(RuntimeTrust, OnlyRootOrTheLaunchersOwnerMayHaveMadeAnyPartOfTheWay) {
  DEZEZ_SKIP_UNLESS_ROOT("the bundle trees are root's and other users'");
  const Row rows[] = {
      {"as installed, root's", [](const std::string&) {}, true},
      {"as installed, the launcher owner's",
       [](const std::string& r) {
         for (const char* p : {"", "/Contents", "/Contents/jre", "/Contents/jre/bin", "/Contents/jre/bin/java"})
           Own(r + "/Duvudader.app" + p, kLauncherOwner);
       },
       true},
      {"the program another user's", [](const std::string& r) { Own(r + "/Duvudader.app/Contents/jre/bin/java", kOtherUser); },
       false},
      {"the program writable by its group",
       [](const std::string& r) { Mode(r + "/Duvudader.app/Contents/jre/bin/java", 0775); }, false},
      {"a folder on the way writable by others",
       [](const std::string& r) { Mode(r + "/Duvudader.app/Contents/jre", 0777); }, false},
      {"a folder on the way sticky and open, as /tmp",
       [](const std::string& r) { Mode(r + "/Duvudader.app/Contents", 01777); }, false},
      {"the bundle folder another user's", [](const std::string& r) { Own(r + "/Duvudader.app", kOtherUser); },
       false},
      // Above the bundle folder nothing is looked at: a shared folder may
      // hold it.
      {"the folder holding the bundle open to all", [](const std::string& r) { Mode(r, 01777); }, true},
      {"the runtime linked to another user's folder",
       [](const std::string& r) {
         testsupport::MakeDirs(r + "/elsewhere/bin");
         testsupport::WriteFile(r + "/elsewhere/bin/java", "#!");
         Mode(r + "/elsewhere/bin/java", 0755);
         Own(r + "/elsewhere", kOtherUser);
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre");
         ASSERT_EQ(symlink((r + "/elsewhere").c_str(), (r + "/Duvudader.app/Contents/jre").c_str()), 0);
       },
       false},
      {"the runtime linked to root's folder",
       [](const std::string& r) {
         testsupport::MakeDirs(r + "/elsewhere/bin");
         testsupport::WriteFile(r + "/elsewhere/bin/java", "#!");
         Mode(r + "/elsewhere/bin/java", 0755);
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre");
         ASSERT_EQ(symlink((r + "/elsewhere").c_str(), (r + "/Duvudader.app/Contents/jre").c_str()), 0);
       },
       true},
      {"a link whose target is missing",
       [](const std::string& r) {
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre/bin/java");
         ASSERT_EQ(symlink((r + "/nothing").c_str(), (r + "/Duvudader.app/Contents/jre/bin/java").c_str()), 0);
       },
       false},
      // Nobody else can make a missing program appear: the start just fails.
      {"no program in a trusted folder",
       [](const std::string& r) { testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre/bin/java"); }, true},
      {"no runtime folder at all",
       [](const std::string& r) { testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre"); }, true},
      {"no bundle, in a folder others may write",
       [](const std::string& r) {
         testsupport::RemoveAll(r + "/Duvudader.app");
         Mode(r, 0777);
       },
       false},
      {"no bundle, in a trusted folder", [](const std::string& r) { testsupport::RemoveAll(r + "/Duvudader.app"); },
       true},
      {"a folder where the program belongs",
       [](const std::string& r) {
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre/bin/java");
         testsupport::MakeDirs(r + "/Duvudader.app/Contents/jre/bin/java");
       },
       false},
      {"a FIFO where the program belongs",
       [](const std::string& r) {
         testsupport::RemoveAll(r + "/Duvudader.app/Contents/jre/bin/java");
         ASSERT_EQ(mkfifo((r + "/Duvudader.app/Contents/jre/bin/java").c_str(), 0755), 0);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    Mode(root.Path(), 0755);
    const std::string bundle = root / "Duvudader.app";
    testsupport::MakeDirs(bundle + "/Contents/jre/bin");
    testsupport::WriteFile(bundle + "/Contents/jre/bin/java", "#!");
    for (const char* p : {"", "/Contents", "/Contents/jre", "/Contents/jre/bin"}) Mode(bundle + p, 0755);
    Mode(bundle + "/Contents/jre/bin/java", 0755);
    row.change(root.Path());
    EXPECT_EQ(IsRuntimeTrusted(bundle + "/", bundle + "/Contents/jre/bin/java", kLauncherOwner), row.trusted);
  }
}

}  // namespace
}  // namespace launcher
