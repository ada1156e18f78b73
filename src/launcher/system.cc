/*
 * RealSystem forwards each System request to the platform layer, except the version file read,
 * which goes through ReadLastLineOfFile. ExitProcess is not virtual: it calls the overridable
 * EndProcess and aborts if that returns, so a caller can count on it never coming back, whatever
 * System is handed in.
 */
#include "launcher/system.h"

#include <unistd.h>

#include <cstdlib>

#include "launcher/version_file.h"

namespace launcher {

std::optional<std::string> RealSystem::GetEnv(const std::string& name) { return platform::GetEnv(name); }

platform::Result<std::string> RealSystem::ExecutablePath() { return platform::ExecutablePath(); }

platform::Result<void> RealSystem::SetCurrentDir(const std::string& path) { return platform::SetCurrentDir(path); }

platform::Result<platform::ProcessId> RealSystem::SpawnDetached(const platform::SpawnOptions& options) {
  return platform::SpawnDetached(options);
}

std::optional<platform::ChildEnd> RealSystem::ChildEndedYet(platform::ProcessId child) {
  return platform::ChildEndedYet(child);
}

bool RealSystem::StandardErrorIsSeen() { return platform::IsTerminalOrRegularFile(STDERR_FILENO); }

void System::ExitProcess(int status) {
  EndProcess(status);
  std::abort();  // an EndProcess that returned broke its promise
}

void RealSystem::EndProcess(int status) { platform::ExitProcess(status); }

std::string RealSystem::ReadVersionFile(const std::string& path) { return ReadLastLineOfFile(path); }

}  // namespace launcher
