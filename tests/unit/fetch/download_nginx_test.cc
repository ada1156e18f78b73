// DownloadHTTP and dezez-fetch against a real nginx on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "fetch/download_http.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/files.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Receive timeout for every DownloadHTTP call below, in milliseconds, so that a server that stops
// sending fails the test rather than hanging it.
constexpr int kTestTimeoutMs = 10000;
// 64 MiB, a multiple of 8, so the eight-byte fill loop in SetUpTestSuite covers every byte with
// none left at zero.
constexpr std::size_t kBigBytes = 64 * 1024 * 1024;

class NginxDownloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server serves the whole suite; the extra location makes /moved answer 301 pointing at
    // /hello.txt, which RedirectFromReturn and ToolReportsInOneLine rely on.
    nginx_ = new testsupport::NginxServer(
        "    location = /moved { return 301 http://127.0.0.1:@PORT@/hello.txt; }\n");
    WriteFile(nginx_->HtmlRoot() + "/hello.txt", "hello from nginx\n");
    // Random bytes, so that a misplaced or repeated piece shows.
    std::string big(kBigBytes, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
      const std::uint64_t word = random();
      // The word's bytes go in host byte order; that is harmless because the download is only
      // compared with this same file.
      big.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
    }
    WriteFile(nginx_->HtmlRoot() + "/big.bin", big);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  static testsupport::NginxServer* nginx_;
  // Built anew for each test, since gtest makes a fixture object per test, so no test sees
  // another's "t".
  TempDir dir_{"nginx-download"};
};

testsupport::NginxServer* NginxDownloadTest::nginx_ = nullptr;

TEST_F(NginxDownloadTest, StaticFile) {
  fetch::DownloadReport report;
  EXPECT_TRUE(fetch::DownloadHTTP(nginx_->URL("/hello.txt"), dir_.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, &report));
  EXPECT_EQ(ReadFile(dir_.File("t")), "hello from nginx\n");
  EXPECT_EQ(report.finalStatus, 200);
}

TEST_F(NginxDownloadTest, RedirectFromReturn) {
  fetch::DownloadReport report;
  EXPECT_TRUE(fetch::DownloadHTTP(nginx_->URL("/moved"), dir_.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, &report));
  EXPECT_EQ(ReadFile(dir_.File("t")), "hello from nginx\n");
  // A single 301 from /moved is counted as one redirect.
  EXPECT_EQ(report.redirects, 1);
}

TEST_F(NginxDownloadTest, NotFoundLeavesTheTarget) {
  WriteFile(dir_.File("t"), "old");
  // A 404 must leave the existing target as it was, and ListFolder shows that no other file was
  // left in the folder.
  EXPECT_FALSE(fetch::DownloadHTTP(nginx_->URL("/missing"), dir_.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  EXPECT_EQ(ReadFile(dir_.File("t")), "old");
  EXPECT_EQ(testsupport::ListFolder(dir_.Path()), "t");
}

TEST_F(NginxDownloadTest, LargeFileArrivesWhole) {
  EXPECT_TRUE(fetch::DownloadHTTP(nginx_->URL("/big.bin"), dir_.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  const std::string got = ReadFile(dir_.File("t"));
  EXPECT_EQ(got.size(), kBigBytes);
  // EXPECT_TRUE on the comparison instead of EXPECT_EQ keeps gtest from printing two 64 MiB
  // strings when they differ.
  EXPECT_TRUE(got == ReadFile(nginx_->HtmlRoot() + "/big.bin")) << "the bytes differ";
}

TEST_F(NginxDownloadTest, ToolReportsInOneLine) {
  // The script quotes its positional parameters, so a path with spaces stays one argument.
  testsupport::RunResult run = testsupport::RunShell(
      "\"$0\" \"$1\" \"$2\"", {DEZEZ_FETCH_PATH, nginx_->URL("/moved"), dir_.File("t")});
  EXPECT_EQ(run.exitStatus, 0);
  // 17 is the length of "hello from nginx\n": 16 characters plus the newline, counted once as
  // received and once as written.
  EXPECT_EQ(run.out, "ok: status 200, redirects 1, body bytes received 17, bytes written 17\n");

  run = testsupport::RunShell("\"$0\" \"$1\" \"$2\"", {DEZEZ_FETCH_PATH, nginx_->URL("/missing"), dir_.File("t")});
  EXPECT_EQ(run.exitStatus, 1);
  // rfind with position 0 tests only the prefix, leaving the byte counts after it free.
  EXPECT_EQ(run.out.rfind("failed: status 404, redirects 0, ", 0), 0u) << run.out;
  // Exactly one newline: the whole report is on one line.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

}  // namespace
