// Runs a shell command line for tests that need another process (another
// user, a private mount namespace, a resource limit).
#pragma once

#include <string>
#include <vector>

namespace testnet {

struct CommandResult {
  int exitStatus = -1;  ///< -1 when it did not exit normally
  std::string output;   ///< standard output and standard error together
};

/// Runs "sh -c SCRIPT" with ARGS as $0, $1, ... and waits for it.
CommandResult RunShell(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace testnet
