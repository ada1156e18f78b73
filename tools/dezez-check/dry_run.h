// A start of the launcher without windows and without starting the client:
// the launcher's own stages and checks, run against the publisher on a start
// whose home is a scratch folder holding what the user's per-user folder
// holds (its state file as it is, the user's copies of the package seen
// through links), so the user's folder stays as it was. One line per step,
// for support staff to read aloud.
#pragma once

#include <cstdio>
#include <string>

#include "launcher/start_context.h"

namespace check {

/// How long a dry run may take before it says so and ends: far beyond a
/// good start, well short of a support call's patience.
inline constexpr int kDefaultDeadlineSeconds = 60;

struct DryRunOptions {
  int deadlineSeconds = kDefaultDeadlineSeconds;
};

/// What a launcher would do, as the dry run found it.
enum class Outcome {
  kStarts,          ///< the client would be started
  kNetworkMessage,  ///< the network message, nothing started
  kLaunchFailure,   ///< the launch-failure message, nothing started
  kNoClient,        ///< no message, but the client cannot start
  kStillWaiting,    ///< the deadline passed: a launcher would still be waiting
};

struct DryRunResult {
  Outcome outcome = Outcome::kNetworkMessage;
  std::string failingStep;  ///< empty when the client would start
};

/// Runs the steps for the start handed in (its system, its publisher, its
/// home folder), printing one line each on `out` and a last line with what
/// the user would see. When the deadline passes first it prints that as the
/// failing step's line and ends the process with status 1.
DryRunResult RunDryStart(const launcher::StartContext& start, const DryRunOptions& options, std::FILE* out);

}  // namespace check
