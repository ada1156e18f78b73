// The start sequence as one decision: RunStartSequence runs its stages on a
// start context and the seams handed in and returns what happened; the
// launcher's Button1Click acts on that, and the support tool's dry run
// prints it.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/start_context.h"
#include "launcher/start_outcome.h"
#include "launcher/start_seams.h"

namespace launcher {

/// What the start sequence fetches from the publisher host.
std::string VersionFileURL(const std::string& publisherHost);
std::string PackageURL(const std::string& publisherHost, const std::string& name);

/// A package download stops here when the version file's signature gives no
/// size: far above any real client, and still short of filling a disk.
inline constexpr std::uint64_t kMaxPackageBytes = 2ULL * 1024 * 1024 * 1024;

/// The start sequence after the splash and the working directory, up to the
/// client's start, which it leaves to the caller:
/// - stage 1: the per-user folder (seams.FindUserFolder), the start lock in
///   it, and the version file and its signature, fetched under private names
///   and checked there (CheckVersionFiles); only an accepted pair replaces
///   the version file. Any failure ends the start with the network message.
/// - stage 2: the package the version file names and its signature, when no
///   file of its name is there; a present package whose signature is missing
///   gets the signature alone. With the signed size
///   (VersionCheck::packageSize) the package must be exactly that long, and
///   one of another size whose signature is missing is fetched again;
///   without it no more than kMaxPackageBytes is written. Failures are
///   silent.
/// - stage 3: the name read afresh, the package's check and the runtime's
///   trust (PrepareLaunch); a failure ends the start with the launch-failure
///   message.
/// The version file is read afresh for every use of the name. The outcome
/// holds the start lock unless the start ended before taking it.
StartOutcome RunStartSequence(const StartContext& start, StartSeams& seams);

}  // namespace launcher
