// A start of the launcher without windows and without starting the client:
// the launcher's own start sequence (RunStartSequence) decides, on seams of
// a dry run. It looks at the user's per-user folder and start lock as a
// start would, without making either, and fetches into a scratch copy of the
// folder (its state file and verified record as they are, the user's
// packages seen through links), so the user's folder stays as it was. Then
// it prints what the sequence returned, one line per step, for support staff
// to read aloud.
#pragma once

#include <cstdio>
#include <string>

#include "launcher/start_context.h"
#include "launcher/start_outcome.h"

namespace check {

/// How long a dry run may take before it says so and ends: far beyond a
/// good start, well short of a support call's patience.
inline constexpr int kDefaultDeadlineSeconds = 60;

struct DryRunOptions {
  int deadlineSeconds = kDefaultDeadlineSeconds;
};

/// What the dry run found: the start's end and step as the start sequence
/// returned them, and whether the runtime could be run when it starts.
struct DryRunResult {
  launcher::StartEnd end = launcher::StartEnd::kNetworkMessage;
  launcher::StartStep step = launcher::StartStep::kUserFolder;
  bool runtimeRuns = false;
  /// The runtime can start the package, and the client's last start on the
  /// user's copy did not end badly.
  bool clientStarts = false;
  /// A launcher would start the client, the runtime can be run, and the
  /// client is not known to end badly at once.
  bool ClientRuns() const { return end == launcher::StartEnd::kClientStarts && runtimeRuns && clientStarts; }
};

/// Runs the start for the context handed in (its system, its publisher, its
/// home folder), printing one line each on `out` and a last line with what
/// the user would see. When the deadline passes first it prints that as the
/// line of the step under way and ends the process with status 1.
DryRunResult RunDryStart(const launcher::StartContext& start, const DryRunOptions& options, std::FILE* out);

}  // namespace check
