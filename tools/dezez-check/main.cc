// dezez-check [--host HOST]: a dry run of the launcher's start for support
// staff, run as the user on the user's machine. Exit status 0 when a
// launcher would start the client, 1 when a step fails, 2 on wrong usage.
#include <cstdio>
#include <string>

#include "dry_run.h"
#include "launcher/publisher.h"
#include "launcher/start_context.h"
#include "launcher/system.h"

int main(int argc, char** argv) {
  PublisherSettings publisher = Publisher();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      publisher.host = argv[++i];
    } else {
      std::fprintf(stderr, "usage: dezez-check [--host HOST]\n");
      return 2;
    }
  }
  launcher::RealSystem system;
  const launcher::StartContext start(system, publisher);
  return check::RunDryStart(start, stdout).outcome == check::Outcome::kStarts ? 0 : 1;
}
