// DownloadHTTP against scripted loopback servers: the requests each case
// sends, byte for byte, and what it leaves in the target file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fetch/download_http.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scripted_server.h"
#include "support/serve_times.h"

namespace {

using testsupport::ReadFile;
using testsupport::Reply;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::WriteFile;

/// Time-out for the cases that do not test it: long enough for a slow
/// machine, short enough that a client waiting wrongly fails fast.
constexpr int kTestTimeoutMs = 5000;

// Longer than every new body in these cases, so a download that wrote over the target in place
// without truncating it would leave a tail of this text and fail the comparison. Each failing case
// also expects the target to still hold exactly this.
const std::string kOldContent = "old content, longer than every new body in these cases";

// The exact bytes the client is expected to send for one GET: an HTTP/1.0 request line, a Host
// header naming the server as the URL did, fixed keep-alive and user-agent headers, and the empty
// line the scripted server waits for. Tests compare it byte for byte with
// ScriptedServer::Requests.
std::string Request(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + host +
         "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
         "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One parameterised case. Its name also becomes the test's name through the lambda that ends the
// instantiation below, so names must be unique and usable in a test name.
struct DownloadCase {
  const char* name;
  /// Replies of the connections in order (the last repeats); "@HOST@" is the
  /// server's "127.0.0.1:PORT".
  std::vector<std::string> replies;
  /// The paths requested, in order, each on its own connection.
  std::vector<std::string> requests;
  // What DownloadHTTP must return.
  bool result;
  /// The target's bytes afterwards; nothing when it must keep its old content.
  std::optional<std::string> target;
  /// Cut points for sending the first reply in pieces with pauses between.
  std::vector<std::size_t> cuts = {};
  /// The parser's reason carried into the report.
  net::ParseFailure parseFailure = net::ParseFailure::kNone;
};

// Lets gtest show a failing parameter by its name instead of dumping its fields.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

// What a download told its observer it wrote since the last restart.
class SeenBody : public fetch::BodyObserver {
 public:
  // Starting over drops what was seen before, so `bytes` holds only the body of the last attempt.
  // The count lets a test check that a successful download restarted at least once.
  void Restart() override {
    bytes.clear();
    ++restarts;
  }
  void Written(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
  int restarts = 0;
};

// Runs RequestsAndTarget once for each DownloadCase listed in the instantiation below.
class DownloadTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadTest, RequestsAndTarget) {
  const DownloadCase& c = GetParam();
  // The replies name the server's own port, known only once it listens.
  ScriptedServer live({});
  // The form "@HOST@" stands for in the replies and the form the client puts in its Host header.
  const std::string host = "127.0.0.1:" + std::to_string(live.Port());
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    const std::string text = ReplaceAll(c.replies[i], "@HOST@", host);
    // Only the first reply may be split, at the case's cuts with 30 ms between the pieces.
    // Example: cuts {20, 50, 52, 58} send the chunked reply as five pieces, so a header line and
    // the chunk lines arrive across separate reads.
    replies.push_back(i == 0 && !c.cuts.empty() ? Reply::Split(text, c.cuts, 30) : Reply::Bytes(text));
  }
  live.SetReplies(replies);

  // A fresh folder per case lets the folder listing below show whether a temporary file was left.
  TempDir dir("download");
  const std::string target = dir.File("forms.dat");
  // The target already exists, so every case also checks whether the old content is replaced whole
  // or kept whole.
  WriteFile(target, kOldContent);
  fetch::DownloadReport report;
  SeenBody seen;
  // The report's failure text is printed only when the return value is not the expected one.
  EXPECT_EQ(fetch::DownloadHTTP(live.URL("/a"), target, {.receiveTimeoutMs = kTestTimeoutMs, .observer = &seen},
                                &report),
            c.result)
      << report.failure;

  std::vector<std::string> expected;
  // One expected request per path, in order, each on its own connection.
  for (const std::string& path : c.requests) expected.push_back(Request(path, host));
  EXPECT_EQ(live.Requests(), expected);
  // A case without a target (nullopt) expects the old content untouched.
  EXPECT_EQ(ReadFile(target), c.target.value_or(kOldContent));
  // The target must be the folder's only entry afterwards, whether the download succeeded or
  // failed.
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "forms.dat") << "no temporary file is left";
  EXPECT_EQ(report.parseFailure, c.parseFailure) << report.failure;
  // The parser's reason must also appear as text in the failure message, not only as the enum
  // value.
  if (c.parseFailure != net::ParseFailure::kNone) {
    EXPECT_NE(report.failure.find(net::ParseFailureText(c.parseFailure)), std::string::npos) << report.failure;
  }
  if (c.result) {
    // For a successful case the report counts exactly the bytes of the new content.
    EXPECT_EQ(report.bytesWritten, c.target->size());
    // The observer saw exactly the bytes now in the target, whatever came
    // before them (a redirect's body never counts).
    EXPECT_EQ(seen.bytes, *c.target);
    // A successful download restarts its observer at least once before its first write.
    EXPECT_GE(seen.restarts, 1);
  }
  // Every redirect followed is reported with where it led: the next request.
  ASSERT_EQ(report.redirectTargets.size(), static_cast<std::size_t>(report.redirects));
  for (std::size_t i = 0; i < report.redirectTargets.size() && i + 1 < c.requests.size(); ++i)
    EXPECT_TRUE(report.redirectTargets[i].ends_with(host + c.requests[i + 1])) << report.redirectTargets[i];
}

// A status line only; each case appends its own headers and the empty line.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The status with reason "Redirect", the caller's Location lines (each ending in CRLF), and a
// four-byte body "move" that must never reach the target or the observer.
std::string Redirect(int status, const std::string& locationLines) {
  return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\n" + locationLines +
         "Content-Length: 4\r\n\r\nmove";
}

// The reply of the second connection in the redirect cases; its body is what a followed redirect
// leaves in the target.
const std::string kBodyB = kOk + "Content-Length: 6\r\n\r\nfrom b";
// A 300 KiB header value; endlessHeaderSection expects the client to refuse it as too large a
// header section.
const std::string kHuge(300 * 1024, 'h');

// The last argument names each generated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTest,
    testing::Values(
        DownloadCase{"okReplacesLongerFileWhole", {kOk + "Content-Length: 3\r\n\r\nnew"}, {"/a"}, true, "new"},
        DownloadCase{"bodyUntilClose", {kOk + "\r\nuntil the close"}, {"/a"}, true, "until the close"},
        DownloadCase{"chunkedWithoutSizeLines",
                     {kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4;x=y\r\ndefg\r\n0\r\n\r\n"},
                     {"/a"}, true, "abcdefg", {20, 50, 52, 58}},
        DownloadCase{"status204WritesEmptyFile", {"HTTP/1.1 204 No Content\r\n\r\n"}, {"/a"}, true, ""},
        DownloadCase{"status304Fails", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, {"/a"}, false, std::nullopt},
        DownloadCase{"status100Then200",
                     {"HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok"}, {"/a"}, true,
                     "ok", {5, 25, 26, 40}},
        DownloadCase{"status404Fails", {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"}, {"/a"},
                     false, std::nullopt},
        DownloadCase{"earlyCloseWithLength", {kOk + "Content-Length: 100\r\n\r\npartial"}, {"/a"}, false,
                     std::nullopt, {30}, net::ParseFailure::kCutShort},
        DownloadCase{"closeInsideHeaders", {kOk + "Content-Le"}, {"/a"}, false, std::nullopt, {},
                     net::ParseFailure::kCutShort},
        DownloadCase{"notAStatusLine", {"<html>hello</html>\r\n"}, {"/a"}, false, std::nullopt, {},
                     net::ParseFailure::kNotStatusLine},
        DownloadCase{"endlessHeaderSection", {kOk + "X-Big: " + kHuge + "\r\n\r\nbody"}, {"/a"}, false,
                     std::nullopt, {}, net::ParseFailure::kHeaderSectionTooLarge},
        DownloadCase{"absurdLength", {kOk + "Content-Length: 18446744073709551616\r\n\r\nx"}, {"/a"}, false,
                     std::nullopt, {}, net::ParseFailure::kContentLengthTooLarge},
        DownloadCase{"badLength", {kOk + "Content-Length: 12a\r\n\r\nx"}, {"/a"}, false, std::nullopt, {},
                     net::ParseFailure::kBadContentLength},
        DownloadCase{"overlongChunkLine",
                     {kOk + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(8192, 'e') + "\r\nx\r\n0\r\n\r\n"},
                     {"/a"}, false, std::nullopt, {}, net::ParseFailure::kChunkLineTooLong},
        DownloadCase{"binaryJunk", {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8)}, {"/a"}, false,
                     std::nullopt, {}, net::ParseFailure::kNotStatusLine},
        DownloadCase{"redirect301Absolute", {Redirect(301, "Location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a", "/b"}, true, "from b", {12, 30}},
        DownloadCase{"redirect302Absolute", {Redirect(302, "Location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a", "/b"}, true, "from b"},
        DownloadCase{"redirect303NotFollowed", {Redirect(303, "Location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        DownloadCase{"redirect307NotFollowed", {Redirect(307, "Location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        DownloadCase{"redirect308NotFollowed", {Redirect(308, "Location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        DownloadCase{"locationLowerCaseIgnored", {Redirect(301, "location: http://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        DownloadCase{"locationUpperCaseIgnored", {Redirect(301, "LOCATION: http://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        // Without the blank the value loses its first character: here the
        // scheme's "h", leaving a URL without a scheme that still works.
        DownloadCase{"locationWithoutBlankLosesFirstCharacter",
                     {Redirect(301, "Location:h@HOST@/b\r\n"), kBodyB}, {"/a", "/b"}, true, "from b"},
        DownloadCase{"oneCharacterValueNotFollowed", {Redirect(301, "Location:xy\r\n"), kBodyB}, {"/a"},
                     false, std::nullopt},
        DownloadCase{"lastLocationCountsEvenEmpty",
                     {Redirect(302, "Location: http://@HOST@/b\r\nLocation: \r\n"), kBodyB}, {"/a"}, false,
                     std::nullopt},
        DownloadCase{"lastLocationCounts",
                     {Redirect(302, "Location: http://@HOST@/x\r\nLocation: http://@HOST@/b\r\n"), kBodyB},
                     {"/a", "/b"}, true, "from b"},
        DownloadCase{"redirectToHttpsFails", {Redirect(301, "Location: https://@HOST@/b\r\n"), kBodyB},
                     {"/a"}, false, std::nullopt},
        DownloadCase{"redirectToItselfEndsAtLimit", {Redirect(301, "Location: http://@HOST@/a\r\n")},
                     std::vector<std::string>(fetch::kRedirectLimit + 1, "/a"), false, std::nullopt},
        DownloadCase{"redirectTakenFromCutResponse", {"HTTP/1.1 302 Found\r\nLocation: http://@HOST@/b\r\n", kBodyB},
                     {"/a", "/b"}, true, "from b"},
        // A CR, LF or NUL would split the next request's first line.
        DownloadCase{"redirectWithCarriageReturnRefused",
                     {Redirect(301, "Location: http://@HOST@/b\rX-Injected: 1\r\n"), kBodyB}, {"/a"}, false,
                     std::nullopt},
        DownloadCase{"redirectWithNulRefused",
                     {Redirect(301, std::string("Location: http://@HOST@/b\0x\r\n", 29)), kBodyB}, {"/a"},
                     false, std::nullopt},
        DownloadCase{"redirectedDownloadFailing",
                     {Redirect(301, "Location: http://@HOST@/b\r\n"), "HTTP/1.1 500 Oops\r\n\r\n"},
                     {"/a", "/b"}, false, std::nullopt}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// --- time-outs -------------------------------------------------------------

TEST(DownloadTimeoutTest, SilentServerTimesOut) {
  // The server reads the request and then sends nothing until the client closes, so only the
  // client's time-out can end the download.
  ScriptedServer server({Reply().Stall()});
  TempDir dir("timeout");
  WriteFile(dir.File("t"), kOldContent);
  const auto start = std::chrono::steady_clock::now();
  // A null report is allowed. The time-out must pass (at least 300 ms) but end the wait long
  // before the 3 s bound below.
  EXPECT_FALSE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"), {.receiveTimeoutMs = 300}, nullptr));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
}

TEST(DownloadTimeoutTest, StallInsideTheBodyTimesOut) {
  // Headers and 3 of the 10 announced bytes, then silence: the time-out strikes inside the body,
  // after some bytes were already received, and the target and folder must stay as they were.
  ScriptedServer server({Reply().Write(kOk + "Content-Length: 10\r\n\r\nabc").Stall()});
  TempDir dir("timeout");
  WriteFile(dir.File("t"), kOldContent);
  EXPECT_FALSE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"), {.receiveTimeoutMs = 300}, nullptr));
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "t");
}

TEST(DownloadTimeoutTest, TrickleFasterThanTheTimeOutIsNeverCutOff) {
  // Each wait is shorter than the time-out, the whole far longer.
  const std::string body = "0123456789";
  // No Content-Length, so the body runs until the server closes.
  Reply reply = Reply().Write(kOk + "\r\n");
  // Each byte arrives 150 ms after the previous one, under the 400 ms time-out, so the time-out
  // must count each wait, not the whole download.
  for (char c : body) reply.Pause(150).Write(std::string(1, c));
  ScriptedServer server({reply});
  TempDir dir("trickle");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"), {.receiveTimeoutMs = 400}, nullptr));
  // Ten pauses of 150 ms make at least 1500 ms on the server's side; 1200 leaves a margin while
  // still being far above the 400 ms time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_EQ(ReadFile(dir.File("t")), body);
}

// --- served while waiting ------------------------------------------------------

// Counts the calls of Serve, and throws at the call given.
class CountingWait : public net::WhileWaiting {
 public:
  // The default -1 never matches, because calls is at least 1 after its first increment, so such a
  // wait never throws.
  explicit CountingWait(int throwAt = -1) : throwAt_(throwAt) {}
  // Counting comes first, so the call that throws is counted too. With throwAt 3, the third call
  // throws and calls ends at 3.
  void Serve() override {
    if (++calls == throwAt_) throw std::runtime_error("served into a failure");
  }
  int calls = 0;

 private:
  int throwAt_;
};

TEST(DownloadServedTest, AServedDownloadIsTheSameExchangeWithServeCalledWhileItWaits) {
  // The answer comes 600 ms after the request: some twelve slices of waiting.
  ScriptedServer served({Reply().Pause(600).Write(kOk + "Content-Length: 4\r\n\r\nbody")});
  TempDir dir("served");
  CountingWait wait;
  fetch::DownloadReport report;
  EXPECT_TRUE(fetch::DownloadHTTP(served.URL("/a"), dir.File("t"),
                                  fetch::DownloadOptions{.receiveTimeoutMs = kTestTimeoutMs, .waiting = &wait}, &report));
  EXPECT_EQ(ReadFile(dir.File("t")), "body");
  EXPECT_GE(wait.calls, 3) << "Serve is called every slice of a wait";
  // Serving does not change what goes over the wire: one connection, the same request bytes as an
  // unserved download.
  EXPECT_EQ(served.Requests(), std::vector<std::string>{Request("/a", "127.0.0.1:" + std::to_string(served.Port()))});
}

TEST(DownloadServedTest, ServingChangesNoTimeOut) {
  // The same stall inside the body as in the time-out test above, now with a waiting object to
  // serve.
  ScriptedServer server({Reply().Write(kOk + "Content-Length: 10\r\n\r\nabc").Stall()});
  TempDir dir("served-timeout");
  WriteFile(dir.File("t"), kOldContent);
  CountingWait wait;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"),
                                   fetch::DownloadOptions{.receiveTimeoutMs = 400, .waiting = &wait}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Serving neither shortens nor stretches the 400 ms time-out, and it keeps being called while
  // the silence lasts.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
  EXPECT_GE(wait.calls, 2);
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "t");
}

TEST(DownloadServedTest, AnExceptionFromServeEndsTheDownloadAndLeavesTheTargetAsItWas) {
  ScriptedServer server({Reply().Write(kOk + "Content-Length: 10\r\n\r\nabc").Stall()});
  TempDir dir("served-throw");
  WriteFile(dir.File("t"), kOldContent);
  // Throws on the third call of Serve, while the download waits in the stalled body.
  CountingWait wait(3);
  fetch::DownloadReport report;
  // DownloadHTTP returns false here instead of letting the exception out of the call.
  EXPECT_FALSE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"),
                                   fetch::DownloadOptions{.receiveTimeoutMs = kTestTimeoutMs, .waiting = &wait}, &report));
  // After the throw the download calls Serve no more.
  EXPECT_EQ(wait.calls, 3) << "no call after the one that threw";
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "t");
}

TEST(DownloadServedTest, ASteadyStreamIsServedByTheClockAsAnIdleWaitIs) {
  // 64 KiB every 15 ms: no wait is ever long enough to pass idle, so only the
  // clock can tell when to serve.
  constexpr int kPieces = 40;
  // Forty 64 KiB pieces make a body of 2,621,440 bytes. Each piece is filled with one letter, 'a'
  // + i % 26, so pieces 26 to 39 repeat 'a' to 'n'.
  constexpr std::size_t kPiece = 64 * 1024;
  Reply reply;
  reply.Write(kOk + "Content-Length: " + std::to_string(kPieces * kPiece) + "\r\n\r\n");
  std::string body;
  for (int i = 0; i < kPieces; ++i) {
    const std::string piece(kPiece, static_cast<char>('a' + i % 26));
    // The 15 ms pause follows each piece, including the last.
    reply.Write(piece).Pause(15);
    body += piece;
  }
  ScriptedServer server({reply});
  TempDir dir("served-stream");
  testsupport::ServeTimes served;
  // The marks bracket only the download, so LongestGap also counts the stretch before the first
  // Serve and the one after the last.
  const auto start = testsupport::ServeTimes::Now();
  ASSERT_TRUE(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"),
                                  fetch::DownloadOptions{.receiveTimeoutMs = kTestTimeoutMs, .waiting = &served}));
  const auto end = testsupport::ServeTimes::Now();
  EXPECT_EQ(ReadFile(dir.File("t")), body);
  // With the default measure, waits for a processor do not count, so a loaded machine does not
  // fail the test. No stretch may exceed 100 ms even though data keeps arriving.
  EXPECT_LE(served.LongestGap(start, end).count(), 100)
      << served.Summary(start, end);
}

TEST(DownloadServedTest, ANameIsLookedUpWhileServing) {
  // A name, not an address: the lookup runs beside the caller, who is served
  // until it answers; the exchange is the same.
  ScriptedServer server({Reply::Bytes(kOk + "Content-Length: 4\r\n\r\nbody")});
  TempDir dir("served-lookup");
  CountingWait wait;
  // A host name instead of an address, so the download has to look the name up before it can
  // connect.
  const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/a";
  ASSERT_TRUE(fetch::DownloadHTTP(url, dir.File("t"),
                                  fetch::DownloadOptions{.receiveTimeoutMs = kTestTimeoutMs, .waiting = &wait}));
  EXPECT_EQ(ReadFile(dir.File("t")), "body");
  EXPECT_GE(wait.calls, 1);
  // The Host header keeps the name as the URL gave it, with the port.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{Request("/a", "localhost:" + std::to_string(server.Port()))});
}

// --- where the request goes --------------------------------------------------

TEST(DownloadRouteTest, RelativeLocationGoesToLocalhostPort80) {
  // Binding port 80 usually needs privileges, so the test is skipped when the server cannot listen
  // there.
  std::unique_ptr<ScriptedServer> port80;
  try {
    port80 = std::make_unique<ScriptedServer>(
        std::vector<Reply>{Reply::Bytes(kOk + "Content-Length: 7\r\n\r\nfrom 80")}, 80);
  } catch (const std::exception& error) {
    GTEST_SKIP() << "cannot bind 127.0.0.1:80: " << error.what();
  }
  // A Location with only a path, no scheme or host.
  ScriptedServer origin({Reply::Bytes(Redirect(302, "Location: /public/pkg.jar\r\n"))});
  TempDir dir("relative");
  EXPECT_TRUE(fetch::DownloadHTTP(origin.URL("/a"), dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  EXPECT_EQ(ReadFile(dir.File("t")), "from 80");
  EXPECT_EQ(origin.Requests().size(), 1u);
  // The relative Location sends the request to localhost on port 80, with a Host header of
  // "localhost" alone and no port.
  EXPECT_EQ(port80->Requests(), std::vector<std::string>{Request("/public/pkg.jar", "localhost")});

  // With nothing on port 80 the same redirect fails.
  port80.reset();
  // The old content is written back, so the failed redirect below can be seen to leave it alone.
  WriteFile(dir.File("t"), kOldContent);
  EXPECT_FALSE(fetch::DownloadHTTP(origin.URL("/a"), dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
}

TEST(DownloadRouteTest, ProxyEnvironmentIsIgnored) {
  ScriptedServer proxy({Reply::Bytes(kOk + "\r\nfrom the proxy")});
  ScriptedServer direct({Reply::Bytes(kOk + "\r\ndirect")});
  const std::vector<std::string> names = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  // Every common proxy variable points at the proxy server, and no_proxy is removed so it cannot
  // exempt the loopback address.
  for (const std::string& name : names) ::setenv(name.c_str(), proxy.URL("/").c_str(), 1);
  ::unsetenv("no_proxy");
  TempDir dir("proxy");
  const bool ok = fetch::DownloadHTTP(direct.URL("/a"), dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr);
  // The variables are removed right after the call, before any check, so later tests in the
  // process never see them.
  for (const std::string& name : names) ::unsetenv(name.c_str());
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(dir.File("t")), "direct");
  // The proxy server must receive no connection at all, and the direct server must get the usual
  // request.
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(direct.Requests(), std::vector<std::string>{Request("/a", "127.0.0.1:" + std::to_string(direct.Port()))});
}

// The diagnostic tool tells the user why the response was refused.
TEST(DownloadToolTest, PrintsTheStatusAndTheParserReason) {
  // "12a" is not a number, so the client refuses the length after reading a 200 status.
  ScriptedServer server({Reply::Bytes(kOk + "Content-Length: 12a\r\n\r\nx")});
  TempDir dir("tool");
  testsupport::RunOptions tool;
  // Runs the dezez-fetch tool in its own process; the path comes from the build. Its stderr is
  // captured into run.out.
  tool.argv = {DEZEZ_FETCH_PATH, server.URL("/a"), dir.File("t")};
  tool.captureStderr = true;
  const testsupport::RunResult run = testsupport::Run(tool);
  EXPECT_EQ(run.exitStatus, 1);
  // One line with the status, the redirects, the body bytes received, the bytes written, and the
  // parser's reason.
  EXPECT_EQ(run.out, "failed: status 200, redirects 0, body bytes received 0, bytes written 0, bad Content-Length\n");
}

TEST(DownloadRouteTest, HttpsAndRefusedConnectionsFail) {
  TempDir dir("refused");
  WriteFile(dir.File("t"), kOldContent);
  ScriptedServer server({Reply::Bytes(kOk + "\r\nx")});
  // An https URL is refused outright, without sending a plain request to the listening server.
  EXPECT_FALSE(fetch::DownloadHTTP("https://127.0.0.1:" + std::to_string(server.Port()) + "/a",
                                      dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  EXPECT_TRUE(server.Requests().empty()) << "no plain request to an https URL";
  EXPECT_FALSE(fetch::DownloadHTTP("http://127.0.0.1:1/a", dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  // A name under the reserved .invalid domain never resolves.
  EXPECT_FALSE(fetch::DownloadHTTP("http://no-such-host.invalid/a", dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  // A port that is not a number is refused, not looked up as a service name.
  EXPECT_FALSE(fetch::DownloadHTTP("http://127.0.0.1:" + std::to_string(server.Port()) + "x/a",
                                      dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, nullptr));
  // A port above 65535 is refused, not taken modulo 65536 (which would reach
  // the server listening here).
  fetch::DownloadReport report;
  // Example: with the server on port 40000 the URL names 105536, which modulo 65536 is 40000
  // again.
  EXPECT_FALSE(fetch::DownloadHTTP("http://127.0.0.1:" + std::to_string(server.Port() + 65536) + "/a",
                                   dir.File("t"), {.receiveTimeoutMs = kTestTimeoutMs}, &report));
  // A port refused before any connection leaves the status at 0.
  EXPECT_EQ(report.finalStatus, 0);
  EXPECT_NE(report.failure.find("not a port"), std::string::npos) << report.failure;
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(ReadFile(dir.File("t")), kOldContent);
}

// --- the target file ---------------------------------------------------------

class DownloadTargetTest : public testing::Test {
 protected:
  // One four-byte reply, repeated for every connection, since the last reply repeats.
  ScriptedServer server_{{Reply::Bytes(kOk + "Content-Length: 4\r\n\r\nbody")}};
  TempDir dir_{"target"};
  // Downloads into TARGET with the test time-out, without a report.
  bool Download(const std::string& target) {
    return fetch::DownloadHTTP(server_.URL("/a"), target, {.receiveTimeoutMs = kTestTimeoutMs}, nullptr);
  }
};

TEST_F(DownloadTargetTest, MissingFolderFails) {
  // The folder stays empty: the failed download creates neither the missing folder nor a temporary
  // file.
  EXPECT_FALSE(Download(dir_.File("missing/t")));
  EXPECT_EQ(testsupport::ListFolder(dir_.Path()), "");
}

TEST_F(DownloadTargetTest, FolderUnderTheTargetNameFails) {
  // A directory where the target file should go.
  ASSERT_EQ(::mkdir(dir_.File("t").c_str(), 0755), 0);
  EXPECT_FALSE(Download(dir_.File("t")));
  EXPECT_EQ(testsupport::ListFolder(dir_.Path()), "t");
  // The directory survives and stays empty, with nothing created inside it or beside it.
  EXPECT_EQ(testsupport::ListFolder(dir_.File("t")), "");
}

TEST_F(DownloadTargetTest, SymbolicLinkIsReplacedNotWrittenThrough) {
  WriteFile(dir_.File("other"), kOldContent);
  // The link is relative; "other" resolves inside the same folder.
  ASSERT_EQ(::symlink("other", dir_.File("t").c_str()), 0);
  EXPECT_TRUE(Download(dir_.File("t")));
  struct stat info {};
  ASSERT_EQ(::lstat(dir_.File("t").c_str(), &info), 0);
  // After the download the name is a regular file of its own, not the link, and the file the link
  // pointed to still has its old content.
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFile(dir_.File("t")), "body");
  EXPECT_EQ(ReadFile(dir_.File("other")), kOldContent);
}

// What the launcher writes is its user's alone, whatever the umask would
// have let through or taken away.
TEST_F(DownloadTargetTest, NewFileIsTheOwnersAloneWhateverTheUmask) {
  // The masks range from none, which would let group and others read and write, to 0277, which
  // would take even the owner's write permission. Every time the file must come out as 0600.
  for (const mode_t mask : {0000, 0022, 0027, 0277}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const bool ok = Download(dir_.File("t"));
    ::umask(old);
    ASSERT_TRUE(ok);
    struct stat info {};
    ASSERT_EQ(::stat(dir_.File("t").c_str(), &info), 0);
    // Only the permission bits are compared, including setuid, setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST_F(DownloadTargetTest, RelativeTargetInTheWorkingDirectory) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The target name has no folder, so it resolves against the working directory.
  ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  const bool ok = Download("t");
  // The working directory is restored before the checks, so a failed expectation cannot leave the
  // process in the temporary folder.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(dir_.File("t")), "body");
}

// A body limit counts the body as it arrives, with or without a length, and
// fails like a cut-off response: the old content stays, nothing is left.
TEST(DownloadLimitTest, BodyBeyondTheLimitFailsAndKeepsTheTarget) {
  struct Case {
    const char* name;
    std::string reply;
    std::uint64_t limit;
    bool result;
  };
  // Bodies of exactly the limit pass and one byte beyond fails, whether the length is announced,
  // runs until close, or is chunked.
  const Case cases[] = {
      {"length at the limit", kOk + "Content-Length: 4\r\n\r\nbody", 4, true},
      {"length one beyond", kOk + "Content-Length: 5\r\n\r\nbody!", 4, false},
      {"until close, one beyond", kOk + "\r\nbody!", 4, false},
      {"chunked, one beyond", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nbod\r\n2\r\ny!\r\n0\r\n\r\n", 4,
       false},
      {"empty body, zero limit", kOk + "Content-Length: 0\r\n\r\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Reply::Bytes(c.reply)});
    TempDir dir("limit");
    WriteFile(dir.File("t"), kOldContent);
    fetch::DownloadReport report;
    EXPECT_EQ(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"),
                                     {.maxBodyBytes = c.limit, .receiveTimeoutMs = kTestTimeoutMs}, &report),
              c.result)
        << report.failure;
    // On success the target is the reply's last `limit` bytes, which is its body: "body" for a
    // limit of 4, and an empty string for the zero-limit case.
    EXPECT_EQ(ReadFile(dir.File("t")), c.result ? c.reply.substr(c.reply.size() - (c.limit)) : kOldContent);
    EXPECT_EQ(testsupport::ListFolder(dir.Path()), "t");
  }
}

// A body of a known size (a package's signed size) must be exactly that
// long: an announcement that says otherwise fails before any byte is written,
// and no more than the size is ever read.
TEST(DownloadLimitTest, AnExactSizeRefusesEveryOtherLength) {
  struct Case {
    const char* name;
    std::string reply;
    bool result;
    const char* failure;  ///< in the report's failure when false
  };
  // The expected failure text shows the rule at work: an announced length other than 4 is refused
  // from its header, and a body without a length is refused once it grows past 4 or ends short of
  // it.
  const Case cases[] = {
      {"announced as expected", kOk + "Content-Length: 4\r\n\r\nbody", true, ""},
      {"announced one more", kOk + "Content-Length: 5\r\n\r\nbody!", false, "announced 5 bytes, expected 4"},
      {"announced one fewer", kOk + "Content-Length: 3\r\n\r\nbod", false, "announced 3 bytes, expected 4"},
      {"announced beyond any disk", kOk + "Content-Length: 1125899906842624\r\n\r\nbody", false,
       "announced 1125899906842624 bytes"},
      {"until close, as expected", kOk + "\r\nbody", true, ""},
      {"until close, one more", kOk + "\r\nbody!", false, "larger than 4"},
      {"until close, one fewer", kOk + "\r\nbod", false, "received 3 bytes, expected 4"},
      {"chunked, as expected", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nbod\r\n1\r\ny\r\n0\r\n\r\n", true, ""},
      {"chunked, one more", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nbod\r\n2\r\ny!\r\n0\r\n\r\n", false,
       "larger than 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Reply::Bytes(c.reply)});
    TempDir dir("exact");
    WriteFile(dir.File("t"), kOldContent);
    fetch::DownloadReport report;
    EXPECT_EQ(fetch::DownloadHTTP(server.URL("/a"), dir.File("t"),
                                  {.exactBodyBytes = 4, .receiveTimeoutMs = kTestTimeoutMs}, &report),
              c.result)
        << report.failure;
    EXPECT_NE(report.failure.find(c.failure), std::string::npos) << report.failure;
    // On success the target is exactly the four bytes "body"; on failure it keeps the old content.
    EXPECT_EQ(ReadFile(dir.File("t")), c.result ? std::string("body") : kOldContent);
    EXPECT_EQ(testsupport::ListFolder(dir.Path()), "t");
  }
}

/// A pid that belonged to a process which has ended.
pid_t EndedPid() {
  // The child exits at once. waitpid reaps it, and its pid is returned only after that.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void MakeOld(const std::string& path) {
  // Access and modification times are both set one hour back.
  const timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimes(path.c_str(), old);
}

TEST_F(DownloadTargetTest, LeftoversOfEndedDownloadsAreRemoved) {
  // The pid of a reaped child, standing for a download whose process has ended.
  const std::string dead = std::to_string(EndedPid());
  // The test's parent process is running for as long as the test is.
  const std::string alive = std::to_string(::getppid());
  // The leftover form is a dot, the target's name, a pid, a six-character tag and ".part".
  const std::string staleName = ".t." + dead + ".Ab3dEf.part";
  const std::string freshName = ".t." + dead + ".Fresh1.part";
  const std::string aliveName = ".t." + alive + ".Alive1.part";
  // Leftovers of downloads under other names go too: a new package name per
  // start must not pile them up.
  const std::string otherName = ".u.1.jar." + dead + ".Other1.part";
  // Names of another form are not ours to remove.
  const std::string notOursNames[] = {"u." + dead + ".Other1.part", ".u." + dead + ".Other12.part",
                                      "." + dead + ".Other1.part", ".u.x" + dead + ".Other1.part"};
  for (const std::string& name : {staleName, freshName, aliveName, otherName}) WriteFile(dir_.File(name), "partial");
  for (const std::string& name : notOursNames) WriteFile(dir_.File(name), "partial");
  // freshName keeps its current time, so it is the only leftover of the ended process that is not
  // old.
  for (const std::string& name : {staleName, aliveName, otherName}) MakeOld(dir_.File(name));
  for (const std::string& name : notOursNames) MakeOld(dir_.File(name));
  // The download of "t" itself must still succeed while it clears up leftovers.
  EXPECT_TRUE(Download(dir_.File("t")));
  // Only the old ones of an ended process go: a fresh one may belong to a
  // download on another machine sharing the folder, a live one is running.
  EXPECT_EQ(::access(dir_.File(staleName).c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir_.File(otherName).c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir_.File(freshName).c_str(), F_OK), 0);
  EXPECT_EQ(::access(dir_.File(aliveName).c_str(), F_OK), 0);
  // None of the names that break the form is touched, even though they are old and carry the ended
  // pid.
  for (const std::string& name : notOursNames) EXPECT_EQ(::access(dir_.File(name).c_str(), F_OK), 0) << name;
}

}  // namespace
