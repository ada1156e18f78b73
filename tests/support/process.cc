/*
 * Runs a program to its end for tests. Before forking, Run builds the candidate paths and the
 * C-style argument and environment arrays. The child sends its standard output (and error, on
 * request) into a pipe and tries each candidate with execve. The parent reads the pipe to end of
 * file before reaping the child. RunShell is Run on /bin/sh -c with standard error captured.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/descriptors.h"

extern char** environ;

namespace testsupport {

namespace {

// Must be called right after the failing call, since it reads errno when it throws.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers refer into STRINGS, which must outlive the returned array.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Where PROGRAM is looked for, as execvpe looks: itself when it names a
// path, else each folder of this process's PATH in turn. Made before the
// fork, so the child allocates nothing.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  // With no PATH set, the search falls back to "/bin:/usr/bin".
  std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (std::size_t start = 0;;) {
    const std::size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry stands for the current folder; PATH ":/usr/bin" with "ls" gives "./ls", then
    // "/usr/bin/ls".
    candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

}  // namespace

RunResult Run(const RunOptions& options) {
  std::vector<std::string> argv = options.wrapper;
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  if (argv.empty()) throw std::runtime_error("Run: no program");
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> env = options.env ? CStrings(*options.env) : std::vector<char*>{};

  // Candidates come from the combined argv, so with a wrapper it is the wrapper's program that is
  // looked up.
  const std::vector<std::string> candidates = Candidates(argv[0]);

  int pipeFds[2];
  if (!ClosingPipe(pipeFds)) Fail("pipe");
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    // dup2 clears close-on-exec on the copies the program keeps.
    dup2(pipeFds[1], STDOUT_FILENO);
    if (options.captureStderr) dup2(pipeFds[1], STDERR_FILENO);
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
    // Without env, the child passes on this process's own environment.
    char** envp = options.env ? env.data() : environ;
    // execve returns only on failure, so the loop moves on to the next folder; when none runs, the
    // child exits with 127, while 126 above marks a working directory it could not enter.
    for (const std::string& candidate : candidates) execve(candidate.c_str(), args.data(), envp);
    _exit(127);
  }
  // The parent closes its write end so that read reaches end of file once the child's copies are
  // closed.
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  // The child is reaped only after its output has been drained, so a full pipe cannot stall both
  // processes.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal leaves exitStatus at -1.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

RunResult Run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env,
              std::string workingDir, std::vector<std::string> wrapper) {
  RunOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  options.workingDir = std::move(workingDir);
  options.wrapper = std::move(wrapper);
  return Run(options);
}

RunResult RunShell(const std::string& script, const std::vector<std::string>& args) {
  RunOptions options;
  // sh takes the first of ARGS as $0 and the rest as $1 onward.
  options.argv = {"/bin/sh", "-c", script};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.captureStderr = true;
  return Run(options);
}

}  // namespace testsupport
