// A start of the launcher without windows and without starting the client:
// the launcher's own stages and checks, run against the publisher with
// everything fetched into a scratch folder, so the user's folder stays as it
// was. One line per step, for support staff to read aloud.
#pragma once

#include <cstdio>
#include <string>

#include "launcher/start_context.h"

namespace check {

/// What a launcher would do, as the dry run found it.
enum class Outcome {
  kStarts,          ///< the client would be started
  kNetworkMessage,  ///< the network message, nothing started
  kLaunchFailure,   ///< the launch-failure message, nothing started
  kNoClient,        ///< no message, but the client cannot start
};

struct DryRunResult {
  Outcome outcome = Outcome::kNetworkMessage;
  std::string failingStep;  ///< empty when the client would start
};

/// Runs the steps on the start handed in (its system, its publisher, its
/// home folder), printing one line each on `out` and a last line with what
/// the user would see.
DryRunResult RunDryStart(const launcher::StartContext& start, std::FILE* out);

}  // namespace check
