// The start sequence end to end inside the process: the real stored layouts
// on the recording toolkit, a scripted publisher on loopback, real files in
// a temporary home and real minisign signatures. The toolkit's clock (the
// recording backend's, which the wait reads too), the client start and the
// version file reads are the test's own, handed to the program body; every scenario runs in a child process,
// since the sequence ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/client_launch.h"
#include "launcher/messages.h"
#include "launcher/program_body.h"
#include "launcher/program_resources.h"
#include "launcher/publisher.h"
#include "launcher/start_context.h"
#include "launcher/start_seams.h"
#include "launcher/start_sequence.h"
#include "launcher/system.h"
#include "platform/os.h"
#include "support/child_scenario.h"
#include "support/files.h"
#include "support/minisign.h"
#include "support/process.h"
#include "support/recording_backend.h"
#include "support/scripted_server.h"
#include "toolkit/application.h"

using testsupport::Reply;
using testsupport::ScriptedServer;
using toolkit::Application;
using testsupport::recording::ChildOutcome;
using testsupport::recording::Record;
using testsupport::recording::RecordingBackend;
using testsupport::recording::RunInChild;

// ---- The test's system ----------------------------------------------------

namespace {
PublisherSettings testPublisher;

// The real system, with the client start recorded instead of made, and each read of the version
// file counted and handed its scripted content (when there is one).
class TestSystem : public launcher::RealSystem {
 public:
  std::vector<std::string> scriptedReads;
  int versionReads = 0;

  // The client's life: how it ends after how many looks (none: it lives
  // through the wait), whether it starts at all, and whether anyone sees the
  // launcher's standard error.
  std::optional<platform::ChildEnd> clientEnd;
  int looksBeforeEnd = 0;
  bool spawnFails = false;
  bool standardErrorSeen = true;

  platform::Result<platform::ProcessId> SpawnDetached(const platform::SpawnOptions& options) override {
    std::string line = "spawn " + options.program;
    for (const auto& arg : options.argv) line += "|" + arg;
    Record(line);
    if (options.output) Record("client output to a log");
    if (spawnFails) return platform::Fail(platform::Error::Kind::kMissing, ENOENT);
    return kClientId;
  }
  std::optional<platform::ChildEnd> ChildEndedYet(platform::ProcessId child) override {
    EXPECT_EQ(child, kClientId);
    Record("look at the client");
    if (looksBeforeEnd-- > 0) return std::nullopt;
    return clientEnd;
  }
  bool StandardErrorIsSeen() override { return standardErrorSeen; }

  static constexpr platform::ProcessId kClientId = 4242;

  std::string ReadVersionFile(const std::string& path) override {
    if (static_cast<std::size_t>(versionReads) < scriptedReads.size())
      testsupport::WriteFile(path, scriptedReads[static_cast<std::size_t>(versionReads)]);
    ++versionReads;
    Record("read version file " + std::to_string(versionReads));
    return RealSystem::ReadVersionFile(path);
  }
};
}  // namespace

// ---- Fixture ---------------------------------------------------------------

namespace {

const std::string kKeys = DEZEZ_TEST_KEYS_DIR;


// Whether another start could take the start lock at path now.
std::string StartLockState(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "no lock file";
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free ? "free" : "held";
}

std::string Http200(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// How the started client behaves in a scenario.
struct Client {
  std::optional<platform::ChildEnd> end = std::nullopt;  ///< nothing: it lives through the wait
  int looksBeforeEnd = 0;
  bool spawnFails = false;
  bool standardErrorSeen = true;
};

class StartSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tmp_ / "home/Dezez";
    testsupport::MakeDirs(tmp_ / "home");
    testsupport::MakeDirs(tmp_ / "work");
    testPublisher.publicKey = testsupport::PublicKeyLine(kKeys + "/demo.pub");
  }

  // A package and its signature made by the real minisign tool.
  struct Signed {
    std::string package, signature;
  };
  Signed SignedPackage(const std::string& name, const std::string& bytes) {
    return {bytes, Signature(name, bytes, "1")};
  }

  // The package and its signature kept in the per-user folder, as an
  // earlier start left them.
  void KeepPackage(const std::string& name, const Signed& pkg) {
    testsupport::MakeDirs(folder_);
    testsupport::WriteFile(folder_ + "/" + name, pkg.package);
    testsupport::WriteFile(folder_ + "/" + name + ".minisig", pkg.signature);
  }

  // A version file as the publisher serves it: its bytes, then its
  // signature, each the reply of its own request.
  std::vector<Reply> SignedVersion(const std::string& body, const std::string& timestamp = "1000") {
    return {Reply::Bytes(Http200(body)), Reply::Bytes(Http200(Signature("verzija1.txt", body, timestamp)))};
  }

  // The publisher's signature of the bytes as the file name, made by the
  // real minisign with the demo key.
  std::string Signature(const std::string& name, const std::string& bytes, const std::string& timestamp) {
    const std::string path = tmp_ / ("signing-" + name);
    testsupport::WriteFile(path, bytes);
    testsupport::SignFile(path, kKeys + "/demo.key", "timestamp:" + timestamp + "\tfile:" + name + "\thashed");
    return testsupport::ReadFile(path + ".minisig");
  }

  // The program body with this test's home and working directory.
  ChildOutcome Start(ScriptedServer& server, std::vector<std::string> reads = {}, Client client = {}) {
    testPublisher.host = "127.0.0.1:" + std::to_string(server.Port());
    std::string home = tmp_ / "home", work = tmp_ / "work", lock = folder_ + "/forms.lock";
    return RunInChild([=] {
      setenv("HOME", home.c_str(), 1);
      if (chdir(work.c_str()) != 0) _exit(97);
      static TestSystem system;
      system.scriptedReads = reads;
      system.clientEnd = client.end;
      system.looksBeforeEnd = client.looksBeforeEnd;
      system.spawnFails = client.spawnFails;
      system.standardErrorSeen = client.standardErrorSeen;
      static const launcher::StartContext start(system, testPublisher);
      // No start holds the lock while its box is up: another start must not
      // wait for the user to dismiss it.
      RecordingBackend::onMessage = [lock](const std::string&) { Record("start lock " + StartLockState(lock)); };
      RunProgramBody({std::make_unique<RecordingBackend>(), start, launcher::ProgramResources()});
    });
  }

  // The start sequence alone on the launcher's seams, up to the decision:
  // how the package was checked, as "check RESULT, as written|read|on record".
  ChildOutcome Decide(ScriptedServer& server) {
    testPublisher.host = "127.0.0.1:" + std::to_string(server.Port());
    std::string home = tmp_ / "home";
    return RunInChild([=] {
      setenv("HOME", home.c_str(), 1);
      static TestSystem system;
      static const launcher::StartContext start(system, testPublisher);
      Application.Initialize(std::make_unique<RecordingBackend>(), {});
      launcher::UserFolderSeams seams(nullptr);
      const launcher::StartOutcome outcome = launcher::RunStartSequence(start, seams);
      if (!outcome.launch.package) return Record("no check");
      const launcher::PackageCheck& check = *outcome.launch.package;
      Record(std::string("check ") + verify::VerifyResultName(check.result) +
             (check.fromDownload ? ", as written" : check.fromRecord ? ", on record" : ", read"));
    });
  }

  static std::vector<std::string> RequestPaths(const ScriptedServer& server) {
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) {
      auto blank = request.find(' ');
      paths.push_back(request.substr(blank + 1, request.find(' ', blank + 1) - blank - 1));
    }
    return paths;
  }

  std::string Spawned(const std::string& name) const {
    std::string java = "Duvudader.app/Contents/jre/bin/java";
    return "spawn " + java + "|" + java + "|-jar|" + folder_ + "/" + name + "|-url|https://" + testPublisher.host +
           "/forms/frmservlet?config=vodeziz-dav|-t|30000";
  }

  testsupport::TempDir tmp_;
  std::string folder_;
};

std::vector<Reply> Then(std::vector<Reply> first, const std::vector<Reply>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

const std::vector<std::string> kVersionPaths = {"/public/verzija1.txt", "/public/verzija1.txt.minisig"};

std::vector<std::string> VersionThen(const std::vector<std::string>& more) {
  std::vector<std::string> paths = kVersionPaths;
  paths.insert(paths.end(), more.begin(), more.end());
  return paths;
}

void ExpectLaunched(const ChildOutcome& o) {
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.Lines("message ").empty());
  // The windows close after the wait, main window first; then the process ends.
  auto spawns = o.Lines("spawn ");
  ASSERT_FALSE(spawns.empty());
  EXPECT_LT(o.Find(spawns[0]), o.Find("hide SplashForm"));
}

void ExpectMessageOnly(const ChildOutcome& o, const char* message) {
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.Lines("message "), std::vector<std::string>{std::string("message ") + message});
  EXPECT_EQ(o.Lines("start lock "), std::vector<std::string>{"start lock free"});
  EXPECT_TRUE(o.Lines("spawn ").empty());
  EXPECT_EQ(o.Find("hide SplashForm"), -1) << "no window is closed before the process ends";
}

TEST_F(StartSequence, FetchesVersionPackageAndSignatureThenLaunches) {
  Signed pkg = SignedPackage("client-1.jar", "the client, version 1");
  ScriptedServer server(Then(SignedVersion("old.jar\nclient-1.jar\n"),
                             {Reply::Bytes(Http200(pkg.package)), Reply::Bytes(Http200(pkg.signature))}));
  ChildOutcome o = Start(server);
  ExpectLaunched(o);
  EXPECT_EQ(o.Lines("spawn "), std::vector<std::string>{Spawned("client-1.jar")});
  EXPECT_EQ(RequestPaths(server), VersionThen({"/public/client-1.jar", "/public/client-1.jar.minisig"}));
  EXPECT_EQ(server.Requests()[0], "GET /public/verzija1.txt HTTP/1.0\r\nHost: " + testPublisher.host +
                                      "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                                      "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
  EXPECT_EQ(o.Lines("read version file").size(), 4u);
  EXPECT_EQ(testsupport::ReadFile(folder_ + "/client-1.jar"), pkg.package);
}

TEST_F(StartSequence, PresentPackageIsNotFetchedAndTheFileIsReadTwice) {
  Signed pkg = SignedPackage("client-1.jar", "the client");
  testsupport::MakeDirs(folder_);
  testsupport::WriteFile(folder_ + "/client-1.jar", pkg.package);
  testsupport::WriteFile(folder_ + "/client-1.jar.minisig", pkg.signature);
  ScriptedServer server(SignedVersion("client-1.jar"));
  ChildOutcome o = Start(server);
  ExpectLaunched(o);
  EXPECT_EQ(RequestPaths(server), kVersionPaths);
  EXPECT_EQ(o.Lines("read version file").size(), 2u);
}

TEST_F(StartSequence, SymbolicLinkToAFileCountsAsPresent) {
  Signed pkg = SignedPackage("client-1.jar", "the client");
  testsupport::MakeDirs(folder_);
  testsupport::WriteFile(tmp_ / "elsewhere.jar", pkg.package);
  ASSERT_EQ(symlink((tmp_ / "elsewhere.jar").c_str(), (folder_ + "/client-1.jar").c_str()), 0);
  testsupport::WriteFile(folder_ + "/client-1.jar.minisig", pkg.signature);
  ScriptedServer server(SignedVersion("client-1.jar"));
  ChildOutcome o = Start(server);
  ExpectLaunched(o);
  EXPECT_EQ(RequestPaths(server), kVersionPaths);
}

TEST_F(StartSequence, PresentPackageWithoutSignatureGetsItsSignatureAlone) {
  Signed pkg = SignedPackage("client-1.jar", "the client");
  testsupport::MakeDirs(folder_);
  testsupport::WriteFile(folder_ + "/client-1.jar", pkg.package);
  ScriptedServer server(Then(SignedVersion("client-1.jar"), {Reply::Bytes(Http200(pkg.signature))}));
  ChildOutcome o = Start(server);
  ExpectLaunched(o);
  EXPECT_EQ(RequestPaths(server), VersionThen({"/public/client-1.jar.minisig"}));
}

TEST_F(StartSequence, NameChangingBetweenReadsTakesEffectAtEachRead) {
  // The signature check reads the file as fetched. Then read 1 finds b.jar
  // missing; the target comes from read 2, the URL from read 3, and the
  // launch from read 4 (the reads of names, not the check's, are counted).
  Signed pkg = SignedPackage("d.jar", "the client d");
  testsupport::MakeDirs(folder_);
  testsupport::WriteFile(folder_ + "/d.jar.minisig", pkg.signature);
  ScriptedServer server(Then(SignedVersion("whatever"), {Reply::Bytes(Http200(pkg.package)), Reply::Bytes(kNotFound)}));
  ChildOutcome o = Start(server, {"b.jar", "d.jar", "c.jar", "d.jar"});
  EXPECT_EQ(RequestPaths(server), VersionThen({"/public/c.jar", "/public/c.jar.minisig"}));
  EXPECT_EQ(testsupport::ReadFile(folder_ + "/d.jar"), pkg.package);
  ExpectLaunched(o);
  EXPECT_EQ(o.Lines("spawn "), std::vector<std::string>{Spawned("d.jar")});
}

TEST_F(StartSequence, AClientThatEndsBadlyDuringTheWaitIsALaunchFailure) {
  const struct {
    const char* name;
    Client client;
    const char* recorded;  // in the failure record, or nullptr: no message, no record
  } cases[] = {
      {"status 1 at the third look", {.end = platform::ChildEnd{.bySignal = false, .code = 1}, .looksBeforeEnd = 2},
       "status 1\n"},
      {"a signal", {.end = platform::ChildEnd{.bySignal = true, .code = 11}}, "signal 11\n"},
      {"the runtime cannot be started", {.spawnFails = true}, "not-started "},
      {"status 0: handed over", {.end = platform::ChildEnd{.bySignal = false, .code = 0}}, nullptr},
      {"lives through the wait", {}, nullptr},
  };
  Signed pkg = SignedPackage("client-1.jar", "the client");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepPackage("client-1.jar", pkg);
    testsupport::WriteFile(folder_ + "/forms.failure", "the record of a start before\n");
    ScriptedServer server(SignedVersion("client-1.jar"));
    ChildOutcome o = Start(server, {}, c.client);
    EXPECT_EQ(o.status, 0);
    const bool failed = c.recorded != nullptr;
    EXPECT_EQ(o.Lines("message "), failed ? std::vector<std::string>{std::string("message ") + kLaunchFailureMessage}
                                          : std::vector<std::string>{});
    // The message follows the end at once: the splash stays up behind it,
    // and the client is not looked at again.
    EXPECT_EQ(o.Find("hide SplashForm") == -1, failed);
    if (failed && !c.client.spawnFails) {
      EXPECT_EQ(o.Lines("look at the client").size(), static_cast<std::size_t>(c.client.looksBeforeEnd + 1));
    }
    if (failed) {
      const std::string record = testsupport::ReadFile(folder_ + "/forms.failure");
      EXPECT_TRUE(record.starts_with("dezez client failure 1\npackage client-1.jar\n")) << record;
      EXPECT_NE(record.find(c.recorded), std::string::npos) << record;
    } else {
      EXPECT_FALSE(testsupport::PathExists(folder_ + "/forms.failure")) << "a good start forgets the failure";
    }
  }
}

TEST_F(StartSequence, TheClientsOutputGoesToTheLogOnlyWhenNobodySeesTheLaunchersOwn) {
  KeepPackage("client-1.jar", SignedPackage("client-1.jar", "the client"));
  {
    ScriptedServer server(SignedVersion("client-1.jar"));
    ChildOutcome o = Start(server);
    ExpectLaunched(o);
    EXPECT_TRUE(o.Lines("client output to a log").empty());
    EXPECT_FALSE(testsupport::PathExists(folder_ + "/forms.log"));
  }
  testsupport::WriteFile(folder_ + "/forms.log", "the start before\n");
  ScriptedServer server(SignedVersion("client-1.jar"));
  ChildOutcome o =
      Start(server, {}, {.end = platform::ChildEnd{.bySignal = false, .code = 2}, .standardErrorSeen = false});
  EXPECT_EQ(o.Lines("client output to a log").size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat((folder_ + "/forms.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(folder_ + "/forms.log.1"), "the start before\n");
  EXPECT_NE(testsupport::ReadFile(folder_ + "/forms.failure").find("output " + folder_ + "/forms.log\n"),
            std::string::npos);
}

struct SilentStageTwoCase {
  const char* name;
  std::string versionBody;
  std::vector<Reply> moreReplies;
  std::vector<std::string> expectedPaths;
};

TEST_F(StartSequence, StageTwoFailuresAreSilentAndEndInTheLaunchFailure) {
  std::vector<SilentStageTwoCase> cases = {
      {"invalid name", "sub/a.jar\n", {}, kVersionPaths},
      // Longer than any file name: not asked for under its first bytes.
      {"last line too long for a file name", std::string(300, 'a') + ".jar\n", {}, kVersionPaths},
      // The empty name names no file: nothing is asked for under it.
      {"empty body", "", {}, kVersionPaths},
      {"last line empty", "a.jar\n\n", {}, kVersionPaths},
      // The launcher's own files are never packages: nothing is fetched
      // under their names, so nothing of theirs is replaced or deleted.
      {"the state file", "forms.timestamp\n", {}, kVersionPaths},
      {"the start lock", "forms.lock\n", {}, kVersionPaths},
      {"a signature", "forms.dat.minisig\n", {}, kVersionPaths},
      {"download fails", "a.jar", {Reply::Bytes(kNotFound)}, VersionThen({"/public/a.jar"})},
      {"download cut short",
       "a.jar",
       {Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly part")},
       VersionThen({"/public/a.jar"})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveAll(folder_);
    // The invalid name's case has no further reply: the last one repeats.
    ScriptedServer server(Then(SignedVersion(c.versionBody), c.moreReplies));
    ChildOutcome o = Start(server);
    ExpectMessageOnly(o, kLaunchFailureMessage);
    EXPECT_EQ(RequestPaths(server), c.expectedPaths);
    EXPECT_EQ(testsupport::ReadFile(folder_ + "/forms.dat"), c.versionBody);
    EXPECT_FALSE(testsupport::PathExists(folder_ + "/a.jar"));
  }
}

TEST_F(StartSequence, FolderUnderThePackageNameCountsAsMissingAndFailsQuietly) {
  testsupport::MakeDirs(folder_ + "/a.jar");
  ScriptedServer server(Then(SignedVersion("a.jar"), {Reply::Bytes(Http200("package bytes"))}));
  ChildOutcome o = Start(server);
  ExpectMessageOnly(o, kLaunchFailureMessage);
  EXPECT_EQ(RequestPaths(server), VersionThen({"/public/a.jar"}));
}

TEST_F(StartSequence, StageOneFailureShowsTheNetworkMessageDespiteAnEarlierRun) {
  Signed pkg = SignedPackage("client-1.jar", "the client");
  testsupport::MakeDirs(folder_);
  testsupport::WriteFile(folder_ + "/forms.dat", "client-1.jar");
  testsupport::WriteFile(folder_ + "/client-1.jar", pkg.package);
  testsupport::WriteFile(folder_ + "/client-1.jar.minisig", pkg.signature);
  for (const std::string& reply : {kNotFound, std::string("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nclie"),
                                   std::string("garbage\r\n\r\n")}) {
    ScriptedServer server({Reply::Bytes(reply)});
    ChildOutcome o = Start(server);
    ExpectMessageOnly(o, kNetworkMessage);
    EXPECT_EQ(o.Lines("read version file").size(), 0u);
    EXPECT_EQ(testsupport::ReadFile(folder_ + "/forms.dat"), "client-1.jar");
  }
}

TEST_F(StartSequence, TamperedPackageIsDeletedWithItsSignature) {
  Signed pkg = SignedPackage("client-1.jar", "the client");
  ScriptedServer server(Then(SignedVersion("client-1.jar"),
                             {Reply::Bytes(Http200("the client, changed")), Reply::Bytes(Http200(pkg.signature))}));
  ChildOutcome o = Start(server);
  ExpectMessageOnly(o, kLaunchFailureMessage);
  EXPECT_FALSE(testsupport::PathExists(folder_ + "/client-1.jar"));
  EXPECT_FALSE(testsupport::PathExists(folder_ + "/client-1.jar.minisig"));
  EXPECT_TRUE(testsupport::PathExists(folder_ + "/forms.dat"));
}

// A package this start downloads is checked on the hash its download took,
// after a redirect too (the body that counts begins there); a kept one, or
// one the server got wrong, is as before.
TEST_F(StartSequence, AFirstDownloadIsCheckedOnTheHashTakenAsItWasWritten) {
  Signed pkg = SignedPackage("client-1.jar", std::string(3 * 1024 * 1024 + 5, 'j'));
  const Reply signature = Reply::Bytes(Http200(pkg.signature));
  const struct {
    const char* name;
    bool kept;
    std::function<std::vector<Reply>(const ScriptedServer& moved)> replies;
    const char* check;
  } cases[] = {
      {"downloaded", false, [&](const ScriptedServer&) { return std::vector{Reply::Bytes(Http200(pkg.package)), signature}; },
       "check valid, as written"},
      {"downloaded after a redirect", false,
       [&](const ScriptedServer& moved) {
         return std::vector{Reply::Bytes("HTTP/1.0 302 Found\r\nLocation: " + moved.URL("/public/moved.jar") +
                                         "\r\nContent-Length: 5\r\n\r\nmoved"),
                            signature};
       },
       "check valid, as written"},
      {"changed on the way", false,
       [&](const ScriptedServer&) { return std::vector{Reply::Bytes(Http200(pkg.package.substr(1) + "k")), signature}; },
       "check bad file signature, as written"},
      {"kept from an earlier start", true, [](const ScriptedServer&) { return std::vector<Reply>{}; },
       "check valid, read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveAll(folder_);
    if (c.kept) KeepPackage("client-1.jar", pkg);
    ScriptedServer moved({Reply::Bytes(Http200(pkg.package))});
    ScriptedServer server(Then(SignedVersion("client-1.jar"), c.replies(moved)));
    const ChildOutcome o = Decide(server);
    std::string log;
    for (const std::string& line : o.log) log += line + "\n";
    EXPECT_EQ(o.Lines("check "), std::vector<std::string>{c.check}) << "status " << o.status << "\n" << log;
  }
}

TEST_F(StartSequence, UnchangeableWorkingDirectoryLeavesTheStartFolder) {
  // The test program is in no bundle: the bundle base folder is the relative
  // "Duvudader.app/Contents/", which does not exist here, so the change fails
  // and the sequence goes on where it was started.
  Signed pkg = SignedPackage("client-1.jar", "the client");
  ScriptedServer server(Then(SignedVersion("client-1.jar"),
                             {Reply::Bytes(Http200(pkg.package)), Reply::Bytes(Http200(pkg.signature))}));
  ChildOutcome o = Start(server);
  ExpectLaunched(o);
  EXPECT_FALSE(testsupport::PathExists(tmp_ / "work/Duvudader.app"));
}

// ---- The wait -------------------------------------------------------------

struct DelayRun {
  int pumps = 0, waits = 0;
  std::uint32_t waitedTotal = 0;
};

DelayRun Delay(std::uint32_t start, std::vector<std::uint32_t> pumpCosts) {
  DelayRun run;
  std::uint32_t now = start;
  launcher::CustomDelayWith(
      [&] { return now; },
      [&] {
        now += run.pumps < static_cast<int>(pumpCosts.size()) ? pumpCosts[static_cast<std::size_t>(run.pumps)] : 0;
        ++run.pumps;
      },
      [&](std::uint32_t ms) {
        ++run.waits;
        run.waitedTotal += ms;
        now += ms;
      });
  return run;
}

TEST(CustomDelay, WaitsSixSecondsByTheTickCounterWithoutSpinning) {
  DelayRun plain = Delay(1000, {});
  EXPECT_EQ(plain.pumps, 2);
  EXPECT_EQ(plain.waits, 1);
  EXPECT_EQ(plain.waitedTotal, 6000u);

  DelayRun acrossWrap = Delay(0xFFFFF000u, {1000});
  EXPECT_EQ(acrossWrap.waitedTotal, 5000u);
  EXPECT_EQ(acrossWrap.pumps, 2);

  DelayRun slowFirst = Delay(5, {6000});
  EXPECT_EQ(slowFirst.pumps, 1);
  EXPECT_EQ(slowFirst.waits, 0);

  DelayRun events = Delay(0xFFFFFFFFu, {100, 200, 300});  // events keep it busy; it still ends at 6 s
  EXPECT_EQ(events.waitedTotal, 6000u - 100);
}

TEST(CustomDelay, WatchingTheClientLooksEveryFiftyMillisecondsAndEndsWhenTold) {
  std::uint32_t now = 0;
  int looks = 0;
  std::vector<std::uint32_t> waits;
  const auto run = [&](int endAtLook) {
    now = 0, looks = 0, waits.clear();
    return launcher::CustomDelayWith(
        [&] { return now; }, [] {}, [&](std::uint32_t ms) { waits.push_back(ms), now += ms; },
        [&] { return ++looks == endAtLook; });
  };
  EXPECT_FALSE(run(-1));  // never over: the whole wait, in slices
  EXPECT_EQ(now, 6000u);
  EXPECT_EQ(waits.size(), 6000u / launcher::kClientWatchMs);
  EXPECT_EQ(waits.front(), launcher::kClientWatchMs);
  EXPECT_TRUE(run(3));  // over at the third look, after two slices
  EXPECT_EQ(now, 2 * launcher::kClientWatchMs);
}

TEST(CustomDelay, KeepsPumpingUntilTheTimeIsUp) {
  // A wait that returns early (an event came) is followed by another pump.
  int pumps = 0;
  std::uint32_t now = 0;
  launcher::CustomDelayWith([&] { return now; }, [&] { ++pumps; }, [&](std::uint32_t) { now += 1500; });
  EXPECT_EQ(pumps, 5);
  EXPECT_EQ(now, 6000u);
}

}  // namespace
