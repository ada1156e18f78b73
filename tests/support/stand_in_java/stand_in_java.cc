// Takes the place of the bundle's bin/java in end-to-end tests: it records how
// it was started, so a test can check exactly what the launcher handed over.
//
// Record file: $DEZEZ_STAND_IN_RECORD if set, else the path of this
// executable (symbolic links resolved) followed by ".record". It is written
// beside its final name and renamed into place, so a test that sees the file
// sees all of it.
//
// Record format: the line "dezez-stand-in-record 1", then fields, each
//   NAME SP LENGTH LF BYTES LF
// with LENGTH the decimal count of BYTES. Fields, in this order:
//   timestamp_ns  CLOCK_MONOTONIC at entry to main, in nanoseconds
//   pid, ppid     decimal
//   argv          once per element, argv[0] first
//   cwd           the working directory ("" when it cannot be read)
//   stdin         "null" (the null device), "closed", or "other"
//   stdout, stderr  "DEV:INODE" of what fd 1 and 2 refer to, or "closed"
//   env           once per environment entry, NAME=VALUE
// stand_in_record.py beside this file reads it.
//
// With DEZEZ_STAND_IN_SLEEP_MS set it then sleeps that many milliseconds
// before it exits with status 0, so a test can watch it outlive its parent.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

extern char** environ;

namespace {

// Longest sleep a test may ask for; anything longer is a mistake in the test
// and would leave a stray process behind for minutes.
constexpr long kMaxSleepMs = 120'000;
// Longest path this tool reads for its own executable and its working
// directory; far beyond any temporary folder a test uses.
constexpr std::size_t kMaxPath = 1 << 16;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void AddField(std::string& out, std::string_view name, std::string_view bytes) {
  out.append(name);
  out.push_back(' ');
  out.append(std::to_string(bytes.size()));
  out.push_back('\n');
  out.append(bytes);
  out.push_back('\n');
}

std::string FileIdentity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string StdinKind() {
  struct stat in {};
  if (fstat(0, &in) != 0) return "closed";
  struct stat null {};
  if (stat("/dev/null", &null) == 0 && in.st_dev == null.st_dev && in.st_ino == null.st_ino) {
    return "null";
  }
  return "other";
}

std::string WorkingDirectory() {
  std::string buf(kMaxPath, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string RecordPath() {
  if (const char* env = std::getenv("DEZEZ_STAND_IN_RECORD"); env != nullptr && *env != '\0') {
    return env;
  }
  std::string buf(kMaxPath, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<std::size_t>(n));
  return buf + ".record";
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string partial = path + ".partial." + std::to_string(getpid());
  std::FILE* f = std::fopen(partial.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

void SleepIfAsked() {
  const char* env = std::getenv("DEZEZ_STAND_IN_SLEEP_MS");
  if (env == nullptr) return;
  long ms = 0;
  const std::string_view text(env);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc{} || end != text.data() + text.size() || ms <= 0) return;
  if (ms > kMaxSleepMs) ms = kMaxSleepMs;
  timespec left{ms / 1000, (ms % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t started = MonotonicNs();

  std::string record = "dezez-stand-in-record 1\n";
  AddField(record, "timestamp_ns", std::to_string(started));
  AddField(record, "pid", std::to_string(getpid()));
  AddField(record, "ppid", std::to_string(getppid()));
  for (int i = 0; i < argc; ++i) AddField(record, "argv", argv[i]);
  AddField(record, "cwd", WorkingDirectory());
  AddField(record, "stdin", StdinKind());
  AddField(record, "stdout", FileIdentity(1));
  AddField(record, "stderr", FileIdentity(2));
  for (char** e = environ; *e != nullptr; ++e) AddField(record, "env", *e);

  const std::string path = RecordPath();
  if (path.empty() || !WriteWhole(path, record)) {
    std::fprintf(stderr, "stand_in_java: cannot write the record to '%s'\n", path.c_str());
    return 3;
  }
  SleepIfAsked();
  return 0;
}
