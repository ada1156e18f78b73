// Prints the real layout values, one "key=value" line each. With an argument,
// sets HOME to it afterwards and prints the per-user folder again.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/install_layout.h"

int main(int argc, char** argv) {
  std::printf("base=%s\n", launcher::GetBaseDir().c_str());
  std::printf("jre=%s\n", launcher::JREFolder().c_str());
  std::printf("user=%s\n", launcher::UserAppFolder().c_str());
  try {
    std::printf("version=%s\n", launcher::ReadVersion(std::string(launcher::kVersionFileName)).c_str());
  } catch (const launcher::EInOutError&) {
    std::printf("version-error\n");
  }
  if (argc > 1) {
    setenv("HOME", argv[1], 1);
    std::printf("user-after-change=%s\n", launcher::UserAppFolder().c_str());
  }
  return 0;
}
