/*
 * Helpers for tests that use the real file system or start a real program. ScopedTempDir makes a
 * folder under /tmp with mkdtemp and erases it on destruction. The file helpers read and write
 * whole files, and ScopedCurrentDir changes the working directory for its own lifetime. Run forks,
 * execs the program with its standard output sent into a pipe, reads that pipe to end of file and
 * then reaps the child. Failing system calls come out as std::runtime_error carrying
 * strerror(errno).
 */
#include "fs/fs_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testfs {

namespace {

// Reads errno at the moment of the throw, so it must be called straight after the failing call,
// before anything else can change errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Builds the null-terminated pointer array that execve wants; the pointers refer into STRINGS,
// which must outlive the result unchanged.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  std::string pattern = "/tmp/dezez-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real folder path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() { RemoveAll(path_); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveAll(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  if (chdir(path.c_str()) != 0) Fail("chdir " + path);
}

ScopedCurrentDir::~ScopedCurrentDir() { (void)chdir(previous_.c_str()); }

RunResult Run(const RunOptions& options) {
  std::vector<std::string> argv = options.wrapper;
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  if (argv.empty()) throw std::runtime_error("Run: no program");
  std::vector<char*> args = CStrings(argv);
  // With no env given this stays empty, and the child passes on environ instead.
  std::vector<char*> env = options.env ? CStrings(*options.env) : std::vector<char*>{};

  int pipeFds[2];
  if (pipe(pipeFds) != 0) Fail("pipe");
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    // In the child, standard output goes to the pipe's write end, and both original ends are then
    // closed, so the parent sees end of file once the program finishes.
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Exit 126 marks a working directory that could not be entered, apart from 127, an exec that
    // failed.
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
    char** envp = options.env ? env.data() : environ;
    // A name containing "/" is run as given; any other name is searched for on PATH by execvpe.
    if (std::strchr(args[0], '/') != nullptr)
      execve(args[0], args.data(), envp);
    else
      execvpe(args[0], args.data(), envp);
    _exit(127);
  }
  // The parent must close its own write end, or read would never return 0.
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  ssize_t got;
  // Reads until end of file, retrying on EINTR; any other error ends the capture with what was
  // read so far.
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained, so a program writing more than a pipe
  // holds cannot block the two against each other.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal leaves exitStatus at -1.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

// Packs the arguments into RunOptions and forwards them to the other overload.
RunResult Run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env,
              std::string workingDir, std::vector<std::string> wrapper) {
  RunOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  options.workingDir = std::move(workingDir);
  options.wrapper = std::move(wrapper);
  return Run(options);
}

}  // namespace testfs
