#include "launcher/start_context.h"

namespace launcher {

namespace {

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string HomeFolderFrom(const EnvLookup& getEnv) {
  for (const char* name : {"HOME", "TEMP", "TMP", "TMPDIR"}) {
    // A relative value would be taken from the working directory, which is
    // the bundle's by then: it counts as unset.
    const std::optional<std::string> value = getEnv(name);
    if (value && value->starts_with('/')) return WithTrailingSlash(*value);
  }
  return "/tmp/";
}

StartContext::StartContext(System& system, PublisherSettings publisher)
    : system_(system),
      publisher_(std::move(publisher)),
      homeFolder_(HomeFolderFrom([&system](const std::string& name) { return system.GetEnv(name); })) {}

}  // namespace launcher
