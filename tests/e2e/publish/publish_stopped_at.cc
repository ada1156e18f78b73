// publish_stopped_at N [dezez-publish's arguments]: the publishing tool's own
// command, with the system's clock, killed (SIGKILL, nothing cleaned up) just
// before its Nth change to the release folder. Each step is printed as
// "N what" before it is taken, so a run with N beyond the last step lists
// them all and publishes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: publish_stopped_at N [dezez-publish's arguments]\n", stderr);
    return 2;
  }
  const long stopAt = std::strtol(argv[1], nullptr, 10);
  long steps = 0;
  const publish::SystemClock clock;
  return publish::RunPublishCommand(std::vector<std::string>(argv + 2, argv + argc), clock,
                                    [&](const std::string& step) {
                                      ++steps;
                                      std::printf("%ld %s\n", steps, step.c_str());
                                      std::fflush(stdout);
                                      if (steps == stopAt) std::raise(SIGKILL);
                                    });
}
