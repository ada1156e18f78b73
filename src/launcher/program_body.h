// The program body: start the toolkit, create the main window, run. The
// program's main() hands it the real parts and does nothing else, so tests
// run the same steps on parts of their own.
#pragma once

#include <memory>
#include <span>

#include "launcher/publisher.h"
#include "launcher/system.h"
#include "toolkit/backend.h"
#include "toolkit/resources.h"

/// What the program body runs on. The system and the resources must outlive
/// the process's use of them (the program's are static).
struct ProgramParts {
  std::unique_ptr<toolkit::Backend> backend;
  launcher::System& system;
  PublisherSettings publisher;
  std::span<const toolkit::Resource> resources;
};

/// Returns only if the event loop ever ends (it does not: the start sequence
/// ends the process), with the status 0.
int RunProgramBody(ProgramParts parts);

namespace launcher {

/// The system and the publisher the running program body was handed; the
/// start sequence, run from the main window's trigger, finds them here.
/// Without a program body the system is the real one and the publisher empty.
System& CurrentSystem();
const PublisherSettings& CurrentPublisher();

}  // namespace launcher
