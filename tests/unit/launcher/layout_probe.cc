// Prints what the real layout functions compute on the real system, one
// "key=value" line each: for the cases that need a process of their own (the
// executable's own path, another user). "look" is what a look that makes
// nothing finds, before "user" makes the folder.
#include <cstdio>
#include <string>

#include "launcher/install_layout.h"
#include "launcher/start_context.h"
#include "launcher/system.h"

namespace {

const char* StateName(launcher::UserFolderState state) {
  switch (state) {
    case launcher::UserFolderState::kPrivate: return "private";
    case launcher::UserFolderState::kMissing: return "missing";
    case launcher::UserFolderState::kCannotCreate: return "cannot create";
    case launcher::UserFolderState::kNotPrivate: return "not private";
    case launcher::UserFolderState::kNotFolder: return "not a folder";
  }
  return "?";
}

}  // namespace

int main() {
  launcher::RealSystem system;
  const launcher::StartContext start(system, {});
  const std::string base = launcher::GetBaseDir(system);
  std::printf("base=%s\n", base.c_str());
  std::printf("jre=%s\n", launcher::JREFolder(base).c_str());
  const launcher::UserFolder look = launcher::FindUserAppFolder(start.homeFolder(), launcher::FolderMaking::kLookOnly);
  std::printf("look=%s\n", StateName(look.state));
  const std::string user = launcher::UserAppFolder(start.homeFolder());
  std::printf("user=%s\n", user.c_str());
  try {
    std::printf("version=%s\n", launcher::ReadVersion(system, user, std::string(launcher::kVersionFileName)).c_str());
  } catch (const launcher::EInOutError&) {
    std::printf("version-error\n");
  }
  return 0;
}
