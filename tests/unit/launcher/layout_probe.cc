// Prints the real layout values of a start on the real system, one
// "key=value" line each: for the cases that need a process of their own (the
// executable's own path, another user).
#include <cstdio>
#include <string>

#include "launcher/install_layout.h"
#include "launcher/start_context.h"
#include "launcher/system.h"

int main() {
  launcher::RealSystem system;
  const launcher::StartContext start(system, {});
  const launcher::StartScope scope(start);
  std::printf("base=%s\n", launcher::GetBaseDir().c_str());
  std::printf("jre=%s\n", launcher::JREFolder().c_str());
  std::printf("user=%s\n", launcher::UserAppFolder().c_str());
  try {
    std::printf("version=%s\n", launcher::ReadVersion(std::string(launcher::kVersionFileName)).c_str());
  } catch (const launcher::EInOutError&) {
    std::printf("version-error\n");
  }
  return 0;
}
