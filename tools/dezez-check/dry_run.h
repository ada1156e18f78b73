// A start of the launcher without windows and without starting the client:
// the launcher's own stages and checks, run against the publisher with
// everything fetched into a scratch folder, so the user's folder stays as it
// was. One line per step, for support staff to read aloud.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace check {

struct DryRunOptions {
  std::string publisherHost;  ///< host or host:port
  std::string publicKey;      ///< the base64 line compiled into this build
  std::uint64_t floorTimestamp = 0;  ///< the floor compiled into this build
};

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

/// Runs the steps, printing one line each on `out` and a last line with
/// what the user would see.
DryRunResult RunDryStart(const DryRunOptions& options, std::FILE* out);

}  // namespace check
