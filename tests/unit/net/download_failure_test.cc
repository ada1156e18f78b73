// Writes that fail part-way, run through dezez-fetch in another process: a
// full disk in a private mount namespace, a file-size limit, and a folder the
// user may not write to. None may change the target or leave a temporary
// file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/run_command.h"
#include "net/scripted_server.h"
#include "net/temp_dir.h"

namespace {

using testnet::ReadFile;
using testnet::Reply;
using testnet::RunShell;
using testnet::ScriptedServer;
using testnet::TempDir;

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
  const testnet::CommandResult run = RunShell(
      "unshare -m sh -c '"
      "mount -t tmpfs -o size=1m tmpfs \"$0\" && printf old > \"$0/file\" || exit 9; "
      "\"$1\" \"$2\" \"$0/file\"; echo \"rc=$?\"; ls -A \"$0\"; cat \"$0/file\"; echo; "
      "df -k \"$0\" | tail -1 | tr -s \" \" | cut -d\" \" -f3' \"$0\" \"$1\" \"$2\"",
      {dir_.Path(), DEZEZ_FETCH_PATH, server_.URL("/big")});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
  // rc, the folder's only entry, the old content, then the used KiB (the
  // old file's one page, nothing of the body).
  EXPECT_NE(run.output.find("rc=1\nfile\nold\n4\n"), std::string::npos) << run.output;
}

TEST_F(WriteFailureTest, FileSizeLimitFailsCleanly) {
  testnet::WriteFile(dir_.File("file"), "old");
  const testnet::CommandResult run =
      RunShell("prlimit --fsize=1048576 \"$0\" \"$1\" \"$2\"",
               {DEZEZ_FETCH_PATH, server_.URL("/big"), dir_.File("file")});
  // Exit status 1, not death by SIGXFSZ.
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_EQ(ReadFile(dir_.File("file")), "old");
  EXPECT_EQ(testnet::ListFolder(dir_.Path()), "file");
}

TEST_F(WriteFailureTest, ReadOnlyFolderFailsEvenWithAWritableFile) {
  // As root nothing could fail, so dezez-fetch runs as nobody. The old file
  // is writable by everybody; the folder is not.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  testnet::WriteFile(dir_.File("file"), "old");
  ASSERT_EQ(::chmod(dir_.File("file").c_str(), 0666), 0);
  const std::string script = "setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$1\" \"$2\"";
  const std::vector<std::string> args = {DEZEZ_FETCH_PATH, server_.URL("/big"), dir_.File("file")};
  testnet::CommandResult run = RunShell(script, args);
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(dir_.File("file")), "old");
  EXPECT_EQ(testnet::ListFolder(dir_.Path()), "file");

  // The same user succeeds once the folder is theirs: the refusal above was
  // the folder's permission and nothing else.
  ASSERT_EQ(::chown(dir_.Path().c_str(), 65534, 65534), 0);
  run = RunShell(script, args);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(ReadFile(dir_.File("file")).size(), kBodyBytes);
}

}  // namespace
