// publish_stopped_at N --key SECRET_KEY --public DIR PACKAGE_FILE: the
// publishing tool's own Publish, with its key and folder as dezez-publish
// takes them, killed (SIGKILL, nothing cleaned up) just before its Nth change
// to the release folder. Each step is printed as "N what" before it is
// taken, so a run with N beyond the last step lists them all and publishes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "launcher/publisher.h"
#include "publish.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: publish_stopped_at N --key SECRET_KEY --public DIR PACKAGE_FILE\n", stderr);
    return 2;
  }
  const long stopAt = std::strtol(argv[1], nullptr, 10);
  publish::PublishRequest request;
  request.secretKeyFile = argv[3];
  request.publicDir = argv[5];
  request.packageFile = argv[6];
  request.publicKey = Publisher().publicKey;
  request.now = static_cast<std::uint64_t>(std::time(nullptr));
  request.password = [] { return std::string(); };
  long steps = 0;
  request.beforeStep = [&](const std::string& step) {
    ++steps;
    std::printf("%ld %s\n", steps, step.c_str());
    std::fflush(stdout);
    if (steps == stopAt) std::raise(SIGKILL);
  };
  return publish::Publish(request, stdout, stderr);
}
