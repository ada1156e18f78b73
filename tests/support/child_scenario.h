// Runs a scenario in a child process, so that the program's own ending of the
// process (and the toolkit's global application object) stay out of the test
// process. What the recording backend logs comes back line by line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport::recording {

struct ChildOutcome {
  bool exited = false;  ///< ended through exit, not a signal
  int status = -1;      ///< its exit status
  std::vector<std::string> log;
  /// The log lines that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const;
  /// Index of the first line equal to line, or -1.
  int Find(const std::string& line) const;
};

/// Forks, points the recording backend's log at a pipe, runs scenario and
/// exits with status 99 if the scenario returns. Gives up after timeoutS.
ChildOutcome RunInChild(const std::function<void()>& scenario, int timeoutS = 60);

}  // namespace testsupport::recording
