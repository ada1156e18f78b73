#include "launcher/start_context.h"

#include <cstdlib>

#include "launcher/install_layout.h"

namespace launcher {

namespace {

const StartContext* current = nullptr;

}  // namespace

StartContext::StartContext(System& system, PublisherSettings publisher)
    : system_(system),
      publisher_(std::move(publisher)),
      homeFolder_(HomeFolderFrom([&system](const std::string& name) { return system.GetEnv(name); })) {}

StartScope::StartScope(const StartContext& context) {
  if (current != nullptr) std::abort();
  current = &context;
}

StartScope::~StartScope() { current = nullptr; }

const StartContext& CurrentStart() {
  if (current == nullptr) std::abort();
  return *current;
}

}  // namespace launcher
