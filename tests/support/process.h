// Running a real program to its end, for tests that need another process
// (the real tool, another user, a private mount namespace, a resource limit).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
  /// argv[0] is the program's path; one without a "/" is looked up on PATH.
  std::vector<std::string> argv;
  /// "NAME=value" entries; nothing means the test's own environment.
  std::optional<std::vector<std::string>> env;
  std::string workingDir;  ///< empty: the test's own
  /// Prefix such as {"setpriv", "--reuid=65534", ...}; looked up on PATH.
  std::vector<std::string> wrapper;
  /// Standard error goes into RunResult::out as well (else it is the test's).
  bool captureStderr = false;
};

struct RunResult {
  int exitStatus = -1;  ///< -1 when the program did not exit normally
  std::string out;      ///< its standard output (and error, when asked)
};

/// Runs the program and waits for it, capturing its output.
RunResult Run(const RunOptions& options);

/// The same, with the options as arguments.
RunResult Run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = std::nullopt,
              std::string workingDir = {}, std::vector<std::string> wrapper = {});

/// Runs "sh -c SCRIPT" with ARGS as $0, $1, ..., standard output and error
/// captured together.
RunResult RunShell(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace testsupport
