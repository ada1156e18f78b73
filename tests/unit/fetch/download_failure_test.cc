// Writes that fail part-way, run through dezez-fetch in another process: a
// full disk in a private mount namespace, a file-size limit, and a folder the
// user may not write to. None may change the target or leave a temporary
// file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/process.h"
#include "support/scripted_server.h"
#include "support/files.h"
#include "support/needs_root.h"

namespace {

using testsupport::ReadFile;
using testsupport::Reply;
using testsupport::RunShell;
using testsupport::ScriptedServer;
using testsupport::TempDir;

constexpr std::size_t kBodyBytes = 4 * 1024 * 1024;

class WriteFailureTest : public testing::Test {
 protected:
  ScriptedServer server_{{Reply::Bytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) +
                                       "\r\n\r\n" + std::string(kBodyBytes, 'n'))}};
  TempDir dir_{"writefail"};
};

TEST_F(WriteFailureTest, FullDiskFailsAndFreesTheSpace) {
  if (RunShell("unshare -m true").exitStatus != 0) GTEST_SKIP() << "unshare -m does not work here";
  // The tmpfs exists only inside the namespace, so the check runs there too.
  const testsupport::RunResult run = RunShell(
      "unshare -m sh -c '"
      "mount -t tmpfs -o size=1m tmpfs \"$0\" && printf old > \"$0/file\" || exit 9; "
      "\"$1\" \"$2\" \"$0/file\"; echo \"rc=$?\"; ls -A \"$0\"; cat \"$0/file\"; echo; "
      "df -k \"$0\" | tail -1 | tr -s \" \" | cut -d\" \" -f3' \"$0\" \"$1\" \"$2\"",
      {dir_.Path(), DEZEZ_FETCH_PATH, server_.URL("/big")});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  // rc, the folder's only entry, the old content, then the used KiB (the
  // old file's one page, nothing of the body).
  EXPECT_NE(run.out.find("rc=1\nfile\nold\n4\n"), std::string::npos) << run.out;
}

TEST_F(WriteFailureTest, FileSizeLimitFailsCleanly) {
  testsupport::WriteFile(dir_.File("file"), "old");
  const testsupport::RunResult run =
      RunShell("prlimit --fsize=1048576 \"$0\" \"$1\" \"$2\"",
               {DEZEZ_FETCH_PATH, server_.URL("/big"), dir_.File("file")});
  // Exit status 1, not death by SIGXFSZ.
  EXPECT_EQ(run.exitStatus, 1) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("file")), "old");
  EXPECT_EQ(testsupport::ListFolder(dir_.Path()), "file");
}

TEST_F(WriteFailureTest, ReadOnlyFolderFailsEvenWithAWritableFile) {
  DEZEZ_SKIP_UNLESS_ROOT("runs dezez-fetch as another user and gives it the folder");
  // As root nothing could fail, so dezez-fetch runs as nobody. The old file
  // is writable by everybody; the folder is not.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  testsupport::WriteFile(dir_.File("file"), "old");
  ASSERT_EQ(::chmod(dir_.File("file").c_str(), 0666), 0);
  const std::string script = "setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$1\" \"$2\"";
  const std::vector<std::string> args = {DEZEZ_FETCH_PATH, server_.URL("/big"), dir_.File("file")};
  testsupport::RunResult run = RunShell(script, args);
  EXPECT_EQ(run.exitStatus, 1) << run.out;
  EXPECT_NE(run.out.find("Permission denied"), std::string::npos) << run.out;
  // The status the server sent, not 0, beside why the download failed.
  EXPECT_EQ(run.out.rfind("failed: status 200, ", 0), 0u) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("file")), "old");
  EXPECT_EQ(testsupport::ListFolder(dir_.Path()), "file");

  // The same user succeeds once the folder is theirs: the refusal above was
  // the folder's permission and nothing else.
  ASSERT_EQ(::chown(dir_.Path().c_str(), 65534, 65534), 0);
  run = RunShell(script, args);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("file")).size(), kBodyBytes);
}

}  // namespace
