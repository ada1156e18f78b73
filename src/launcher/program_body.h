// The program body: start the toolkit, create the main window, run. The
// program's main() hands it the real parts and does nothing else, so tests
// run the same steps on parts of their own.
#pragma once

#include <memory>
#include <span>

#include "launcher/start_context.h"
#include "toolkit/backend.h"
#include "toolkit/resources.h"

/// What the program body runs on. The start context and the resources must
/// outlive the process's use of them (the program's are static).
struct ProgramParts {
  std::unique_ptr<toolkit::Backend> backend;
  const launcher::StartContext& start;
  std::span<const toolkit::Resource> resources;
};

/// Runs the program with parts.start handed to the main window, whose start
/// sequence runs on it. Returns only if the event loop
/// ever ends (it does not: the start sequence ends the process), with the
/// status 0, or after the toolkit's error report for a failure that escaped
/// the forms (the application's Title on a box), with the status 1.
int RunProgramBody(ProgramParts parts);
