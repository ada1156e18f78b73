// dezez-check [--host HOST] [--deadline SECONDS]: a dry run of the launcher's
// start for support staff, run as the user on the user's machine. Exit
// status 0 when a launcher would start the client, 1 when a step fails or
// the deadline passes, 2 on wrong usage.
#include <cstdio>
#include <string>

#include "dry_run.h"
#include "launcher/publisher.h"
#include "launcher/start_context.h"
#include "launcher/system.h"

namespace {

// A whole number of seconds from 1 to a day.
bool ParseSeconds(const std::string& text, int& seconds) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  seconds = std::stoi(text);
  return seconds >= 1 && seconds <= 86400;
}

}  // namespace

int main(int argc, char** argv) {
  PublisherSettings publisher = Publisher();
  check::DryRunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      publisher.host = argv[++i];
    } else if (arg == "--deadline" && i + 1 < argc && ParseSeconds(argv[i + 1], options.deadlineSeconds)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: dezez-check [--host HOST] [--deadline SECONDS (1 to 86400, default %d)]\n",
                   check::kDefaultDeadlineSeconds);
      return 2;
    }
  }
  launcher::RealSystem system;
  const launcher::StartContext start(system, publisher);
  return check::RunDryStart(start, options, stdout).ClientRuns() ? 0 : 1;
}
