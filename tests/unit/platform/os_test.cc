// The operating-system layer where its own behaviour matters to the launch:
// arguments reach the child unchanged, no search path, stdin is the null
// device; how a child ended is learnt without waiting, and its output can be
// kept in a capped file by a keeper that holds nothing else of ours;
// existence tests follow links.
#include "platform/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/output_keeper.h"
#include "support/files.h"

// The environment the test process itself holds; each entry is copied out to build the environment
// a spawned child is expected to inherit.
extern char** environ;

namespace {

using testsupport::TempDir;

// The child is not waited for, so its result file is polled for.
constexpr auto kChildTimeout = std::chrono::seconds(10);

// Polls every 10 ms until the path exists or ten seconds pass, and returns false on timeout. The
// scripts write to a ".tmp" name and rename it, so a path that exists is already complete.
bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (testsupport::PathExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SpawnDetached, HandsEveryArgumentOverUnchangedWithTheNullDeviceAsInput) {
  TempDir dir;
  // Writes its arguments one per line, then what it read from stdin, then
  // renames the result into place so it is seen only when complete.
  const std::string script =
      "printf '%s\\n' \"$0\" \"$@\" > \"$OUT.tmp\"; cat >> \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"";
  // OUT is set in our own environment so the child inherits it. It is unset again before any
  // ASSERT, so a failing check leaves no trace behind for later tests.
  setenv("OUT", (dir / "result").c_str(), 1);
  // Our own stdin holds bytes for the moment of the spawn: the child must not
  // see them.
  int fds[2];
  // The pipe already holds "leaked\n" and its write end is closed. If the child read our stdin,
  // cat would append that line to the result; reading the null device, cat sees end of input at
  // once.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "leaked\n", 7), 7);
  close(fds[1]);
  const int savedStdin = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  // "zero" becomes the script's $0 and the rest its $@. The space, $HOME, quotes, ? and & would
  // each be changed by a shell that re-parsed them, so getting them back literally shows the
  // arguments were passed unchanged.
  const platform::Result<platform::ProcessId> started = platform::SpawnDetached(
      {.program = "/bin/sh", .argv = {"/bin/sh", "-c", script, "zero", "a b", "$HOME", "\"q\"", "?x=1&y"}});
  // Stdin is restored right after the spawn and before the assertions, so an early return cannot
  // leave the pipe as our input.
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  unsetenv("OUT");
  ASSERT_TRUE(started) << "errno " << started.error().code;
  ASSERT_TRUE(WaitForFile(dir / "result"));
  EXPECT_EQ(testsupport::ReadFile(dir / "result"), "zero\na b\n$HOME\n\"q\"\n?x=1&y\n");
}

TEST(SpawnDetached, NeverSearchesThePathForABareName) {
  TempDir dir;
  // The temporary folder holds no "touch", so a bare name could only succeed through a search of
  // PATH. The absolute-path control shows that spawning and the folder itself work.
  testsupport::ScopedCurrentDir elsewhere(dir.Path());  // no "touch" here
  const platform::Result<platform::ProcessId> bare =
      platform::SpawnDetached({.program = "touch", .argv = {"touch", dir / "made"}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, platform::Error::Kind::kMissing);
  ASSERT_TRUE(platform::SpawnDetached({.program = "/usr/bin/touch", .argv = {"touch", dir / "control"}}));
  ASSERT_TRUE(WaitForFile(dir / "control"));
  EXPECT_FALSE(testsupport::PathExists(dir / "made"));
}

// The stand-in runtime's record (tests/support/stand_in_java): its pid and
// its environment, each entry as it got it.
struct ChildRecord {
  std::string pid;
  std::vector<std::string> env;
};

// Parses the header line and then entries of the form "name length\n", followed by exactly length
// bytes and one terminating byte. Any malformed entry gives nullopt, and names other than pid and
// env are skipped. For example, "pid 4\n1234\n" yields pid "1234" and consumes 6 + 4 + 1 = 11
// bytes.
std::optional<ChildRecord> ReadChildRecord(const std::string& text) {
  std::string_view rest = text;
  if (!rest.starts_with("dezez-stand-in-record 1\n")) return std::nullopt;
  rest.remove_prefix(std::string_view("dezez-stand-in-record 1\n").size());
  ChildRecord record;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::size_t lineEnd = rest.find('\n');
    if (blank == std::string_view::npos || lineEnd == std::string_view::npos || blank > lineEnd) return std::nullopt;
    const std::string_view name = rest.substr(0, blank);
    std::size_t length = 0;
    const std::string_view digits = rest.substr(blank + 1, lineEnd - blank - 1);
    // The digits must be consumed whole, and at least one byte must follow the value. Otherwise
    // the remove_prefix below would run past the end of the text.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), length).ptr != digits.data() + digits.size() ||
        lineEnd + 1 + length >= rest.size())
      return std::nullopt;
    const std::string value(rest.substr(lineEnd + 1, length));
    if (name == "pid") record.pid = value;
    if (name == "env") record.env.push_back(value);
    rest.remove_prefix(lineEnd + 1 + length + 1);
  }
  return record;
}

// The first case asks for no variable. The second uses a value with non-ASCII bytes, quotes and
// $HOME, which must arrive unchanged. The third uses a one-letter prefix with an empty value.
TEST(SpawnDetached, AddsOnlyTheVariableNamedByTheChildsOwnPid) {
  const struct {
    const char* prefix;
    const char* value;
  } cases[] = {
      {"", ""},  // none asked for: the environment exactly as ours
      {"APP_ICON_", "/b \xc3\xbc \"q\" $HOME/Duvudader.app/Contents/Resources/Duvudader.icns"},
      {"X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    TempDir dir;
    // The record variable is set before environ is copied, so the expected list includes it, just
    // as the child's environment will.
    setenv("DEZEZ_STAND_IN_RECORD", (dir / "record").c_str(), 1);
    std::vector<std::string> want;
    for (char** entry = environ; *entry != nullptr; ++entry) want.emplace_back(*entry);
    const platform::Result<platform::ProcessId> started = platform::SpawnDetached(
        {.program = DEZEZ_STAND_IN_JAVA, .argv = {DEZEZ_STAND_IN_JAVA}, .pidNamedVariable = {c.prefix, c.value}});
    unsetenv("DEZEZ_STAND_IN_RECORD");
    ASSERT_TRUE(started) << "errno " << started.error().code;
    ASSERT_TRUE(WaitForFile(dir / "record"));
    const std::optional<ChildRecord> record = ReadChildRecord(testsupport::ReadFile(dir / "record"));
    ASSERT_TRUE(record) << "the stand-in's record cannot be read";
    ASSERT_FALSE(record->pid.empty());
    // The added name joins the prefix to the pid the child reports itself, for example "X" +
    // "4321" + "=" gives "X4321=".
    if (*c.prefix != '\0') want.push_back(std::string(c.prefix) + record->pid + "=" + c.value);
    std::vector<std::string> got = record->env;
    // Both lists are sorted because only their contents are compared, not the order of entries.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST(SpawnDetached, TellsAProgramThatCannotRun) {
  TempDir dir;
  testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
  // A missing path maps to kMissing. A file without execute permission and a folder both map to
  // kOther. Each attempt also asks for a pid-named variable, and the failure is still reported by
  // its kind.
  const std::pair<std::string, platform::Error::Kind> cases[] = {
      {dir / "none", platform::Error::Kind::kMissing},
      {dir / "not-executable", platform::Error::Kind::kOther},
      {dir.Path(), platform::Error::Kind::kOther},
  };
  for (const auto& [program, kind] : cases) {
    const platform::Result<platform::ProcessId> started =
        platform::SpawnDetached({.program = program, .argv = {program}, .pidNamedVariable = {"APP_ICON_", "x"}});
    ASSERT_FALSE(started) << program;
    EXPECT_EQ(started.error().kind, kind) << program << ": errno " << started.error().code;
  }
}

TEST(SpawnDetached, SetsTheVariablesItIsGivenOverTheCallersAndKeepsTheRest) {
  TempDir dir;
  setenv("DEZEZ_SPAWN_KEPT", "kept", 1);
  setenv("DEZEZ_SPAWN_SET", "the caller's", 1);
  setenv("DEZEZ_SPAWN_SET_NOT", "a longer name", 1);
  // DEZEZ_SPAWN_SET_NOT begins with a name that is being set, yet it is kept, so names match
  // whole. The value containing " = " also survives intact. The output path reaches the script as
  // $0.
  const platform::Result<platform::ProcessId> started = platform::SpawnDetached(
      {.program = "/bin/sh",
       .argv = {"/bin/sh", "-c", "env | grep '^DEZEZ_SPAWN_' | sort > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", dir / "env"},
       .setVariables = {{"DEZEZ_SPAWN_SET", "the child's = own"}, {"DEZEZ_SPAWN_NEW", ""}}});
  unsetenv("DEZEZ_SPAWN_KEPT");
  unsetenv("DEZEZ_SPAWN_SET");
  unsetenv("DEZEZ_SPAWN_SET_NOT");
  ASSERT_TRUE(started) << "errno " << started.error().code;
  ASSERT_TRUE(WaitForFile(dir / "env"));
  EXPECT_EQ(testsupport::ReadFile(dir / "env"),
            "DEZEZ_SPAWN_KEPT=kept\nDEZEZ_SPAWN_NEW=\nDEZEZ_SPAWN_SET=the child's = own\n"
            "DEZEZ_SPAWN_SET_NOT=a longer name\n");
}

namespace {

// Generous: only a hang turns into a failure, never a loaded machine.
constexpr auto kChildEndTimeout = std::chrono::seconds(120);

// Polls ChildEndedYet every 5 ms and returns the first end it sees, or nullopt after 120 s.
std::optional<platform::ChildEnd> WaitForEnd(platform::ProcessId child) {
  const auto deadline = std::chrono::steady_clock::now() + kChildEndTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<platform::ChildEnd> end = platform::ChildEndedYet(child)) return end;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
// void. A failed spawn yields -1.
platform::ProcessId Shell(const std::string& script, std::optional<int> output = std::nullopt) {
  const platform::Result<platform::ProcessId> child =
      platform::SpawnDetached({.program = "/bin/sh", .argv = {"/bin/sh", "-c", script}, .output = output});
  EXPECT_TRUE(child);
  return child ? *child : -1;
}

}  // namespace

TEST(ChildEndedYet, TellsAStatusOrASignalOnceWithoutWaiting) {
  const struct {
    const char* script;
    bool bySignal;
    int code;
  } cases[] = {{"exit 0", false, 0}, {"exit 3", false, 3}, {"kill -SEGV $$", true, SIGSEGV}, {"kill -9 $$", true, 9}};
  for (const auto& c : cases) {
    const platform::ProcessId child = Shell(c.script);
    const std::optional<platform::ChildEnd> end = WaitForEnd(child);
    ASSERT_TRUE(end) << c.script << ": no end seen";
    EXPECT_EQ(end->bySignal, c.bySignal) << c.script;
    EXPECT_EQ(end->code, c.code) << c.script;
    EXPECT_EQ(end->Clean(), !c.bySignal && c.code == 0) << c.script;
    // An end that has already been reported is not reported again.
    EXPECT_FALSE(platform::ChildEndedYet(child)) << c.script << ": told twice";
  }
  // A running child is not waited for.
  const platform::ProcessId sleeper = Shell("exec sleep 60");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::ChildEndedYet(sleeper));
  // The limit of 30 s is far below the 60 s sleep, so a call that waited for the child would fail
  // this check.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  kill(sleeper, SIGKILL);
  // The killed child is reaped here so it does not outlive the test.
  EXPECT_TRUE(WaitForEnd(sleeper));
}

// With SIGCHLD ignored, POSIX lets the system reap children automatically, so a plain wait may
// find nothing. The saved action is restored before any assertion.
TEST(ChildEndedYet, LearnsTheEndEvenWhenWeWereStartedWithChildSignalsIgnored) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  const platform::ProcessId child = Shell("exit 5");
  const std::optional<platform::ChildEnd> end = WaitForEnd(child);
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 5);
}

TEST(IsTerminalOrRegularFile, OnlyWhereSomeoneCanReadIt) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "");
  const int file = open((dir / "file").c_str(), O_WRONLY);
  const int null = open("/dev/null", O_WRONLY);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Only the regular file counts. /dev/null and the write end of a pipe do not, and a closed
  // descriptor does not either.
  EXPECT_TRUE(platform::IsTerminalOrRegularFile(file));
  EXPECT_FALSE(platform::IsTerminalOrRegularFile(null));
  EXPECT_FALSE(platform::IsTerminalOrRegularFile(ends[1]));
  for (const int fd : {file, null, ends[0], ends[1]}) close(fd);
  EXPECT_FALSE(platform::IsTerminalOrRegularFile(file));  // closed
}

TEST(StartOutputKeeper, KeepsTheFirstBytesOfBothStreamsAndNeverHoldsTheWriterUp) {
  TempDir dir;
  const std::string log = dir / "out.log", previous = dir / "out.log.1";
  testsupport::WriteFile(log, "the run before\n");
  // Held by us: the keeper must not keep a copy of it open.
  const int lock = open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // umask is cleared so that the 0600 mode checked at the end comes from the keeper and not from
  // our umask.
  const mode_t umaskBefore = umask(0);
  platform::Result<platform::FileDescriptor> output = platform::StartOutputKeeper(log, previous, 1000);
  umask(umaskBefore);
  ASSERT_TRUE(output) << "errno " << output.error().code;
  // A megabyte after the first lines, far beyond any pipe's buffer: a
  // writer that waited on a full pipe would never end.
  const platform::ProcessId child =
      Shell("echo out; echo err >&2; head -c 1048576 /dev/zero | tr '\\0' x; sleep 30", output->get());
  *output = platform::FileDescriptor(-1);
  close(lock);
  const int again = open((dir / "lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the keeper holds our lock";
  close(again);

  // Reads the log until the note that marks the cut appears, or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + kChildEndTimeout;
  std::string kept;
  while (std::chrono::steady_clock::now() < deadline &&
         (kept = testsupport::ReadFile(log)).find("left out") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(child, SIGKILL);
  ASSERT_TRUE(WaitForEnd(child));
  // The cap is 1000 bytes: "out\nerr\n" is 8 of them and the remaining 992 are x, followed by the
  // note. The earlier log moved to the ".1" path.
  EXPECT_EQ(kept.substr(0, 8), "out\nerr\n");
  EXPECT_EQ(kept.substr(8, 992), std::string(992, 'x'));
  EXPECT_EQ(kept.substr(1000), "\n[output beyond the first 1000 bytes left out]\n");
  EXPECT_EQ(testsupport::ReadFile(previous), "the run before\n");
  struct stat info {};
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(StartOutputKeeper, RemovesALinkAndRefusesWhatIsNoFile) {
  TempDir dir;
  testsupport::WriteFile(dir / "elsewhere", "not ours");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked.log").c_str()), 0);
  {
    platform::Result<platform::FileDescriptor> output =
        platform::StartOutputKeeper(dir / "linked.log", dir / "linked.log.1", 100);
    ASSERT_TRUE(output);
  }
  // The keeper removed the link and wrote a new file; it did not write through the link. The link
  // was also not kept as the previous run's log.
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere"), "not ours");
  EXPECT_FALSE(testsupport::PathExists(dir / "linked.log.1"));
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  const platform::Result<platform::FileDescriptor> fifo =
      platform::StartOutputKeeper(dir / "fifo.log", dir / "fifo.log.1", 100);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, platform::Error::Kind::kNotRegular);
}

TEST(Existence, FollowsLinksAndTellsFilesFromFolders) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  testsupport::MakeDirs(dir / "folder");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
  const std::tuple<std::string, bool, bool> cases[] = {
      {"file", true, false},     {"folder", false, true}, {"to-file", true, false},
      {"to-folder", false, true}, {"dangling", false, false}, {"none", false, false},
  };
  for (const auto& [name, isFile, isFolder] : cases) {
    // value_or supplies the opposite of the expected answer, so an error result fails the check
    // instead of passing silently.
    EXPECT_EQ(platform::FileExists(dir / name).value_or(!isFile), isFile) << name;
    EXPECT_EQ(platform::DirectoryExists(dir / name).value_or(!isFolder), isFolder) << name;
  }
}

TEST(FileExists, APathThatCannotBeLookedAtIsAnErrorNotAbsence) {
  TempDir dir;
  // A name of NAME_MAX + 1 characters makes the lookup itself fail with ENAMETOOLONG. All four
  // queries must report that as an error rather than as absence.
  const std::string tooLong = dir / std::string(NAME_MAX + 1, 'a');
  for (const platform::Result<bool>& found : {platform::FileExists(tooLong), platform::DirectoryExists(tooLong),
                                    platform::IsRegularFile(tooLong), platform::IsPrivateFolder(tooLong)}) {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, ENAMETOOLONG);
  }
}

TEST(MonotonicMs, AdvancesInMilliseconds) {
  const std::uint64_t start = platform::MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint64_t elapsed = platform::MonotonicMs() - start;
  EXPECT_GE(elapsed, 50u);
  // The upper bound catches a clock in the wrong unit: microseconds would give about 50000 after
  // the same 50 ms sleep.
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
