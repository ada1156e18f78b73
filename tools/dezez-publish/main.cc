// dezez-publish [--ahead-of-clock] --key SECRET_KEY --public DIR [--runtime BUNDLE_OR_JRE]
// PACKAGE_FILE: puts out a release that launchers of this build accept and
// their runtime can start (the runtime this build bundles, unless --runtime
// names another), signed at the system's clock (or just after the release
// there). Exit
// status 0 when it is in place and verified, 1 when it was refused or
// failed, 2 on wrong usage.
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  const publish::SystemClock clock;
  return publish::RunPublishCommand(std::vector<std::string>(argv + 1, argv + argc), clock,
                                    [](const std::string&) {});
}
