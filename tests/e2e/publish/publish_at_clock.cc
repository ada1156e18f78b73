// publish_at_clock SECONDS [dezez-publish's arguments]: dezez-publish, with
// its clock standing at SECONDS: how the tests set the publisher's clock
// back, ahead, or to one second for two publishes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

class StoppedClock : public publish::Clock {
 public:
  explicit StoppedClock(std::uint64_t seconds) : seconds_(seconds) {}
  std::uint64_t NowSeconds() const override { return seconds_; }

 private:
  std::uint64_t seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long long seconds = argc > 1 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc < 2 || *argv[1] == '\0' || *end != '\0') {
    std::fputs("usage: publish_at_clock SECONDS [dezez-publish's arguments]\n", stderr);
    return 2;
  }
  const StoppedClock clock(seconds);
  return publish::RunPublishCommand(std::vector<std::string>(argv + 2, argv + argc), clock,
                                    [](const std::string&) {});
}
