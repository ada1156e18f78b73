#include "launcher/system.h"

#include <cstdlib>

#include "launcher/version_file.h"

namespace launcher {

std::optional<std::string> RealSystem::GetEnv(const std::string& name) { return platform::GetEnv(name); }

platform::Result<std::string> RealSystem::ExecutablePath() { return platform::ExecutablePath(); }

platform::Result<void> RealSystem::SetCurrentDir(const std::string& path) { return platform::SetCurrentDir(path); }

// Whether the client started is not the launcher's concern: it goes on either
// way.
void RealSystem::SpawnDetached(const platform::SpawnOptions& options) { (void)platform::SpawnDetached(options); }

void System::ExitProcess(int status) {
  EndProcess(status);
  std::abort();  // an EndProcess that returned broke its promise
}

void RealSystem::EndProcess(int status) { platform::ExitProcess(status); }

std::string RealSystem::ReadVersionFile(const std::string& path) { return ReadLastLineOfFile(path); }

}  // namespace launcher
