// What one start of the launcher did and decided, as a value: what the user
// meets (the client started, or which message), the step where the start
// ended, what each stage found and why, and every download it made. The
// launcher acts on it; the support tool's dry run prints it. Nothing else
// maps a stage's result to a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fetch/download_http.h"
#include "launcher/install_layout.h"
#include "launcher/package_verification.h"
#include "launcher/version_check.h"
#include "platform/files.h"
#include "platform/os.h"

namespace launcher {

/// What the user meets at the end of a start.
enum class StartEnd {
  kClientStarts,    ///< the client is started, the splash stays six seconds
  kNetworkMessage,  ///< the network message, nothing started
  kLaunchFailure,   ///< the launch-failure message, nothing started
};

/// The steps of a start, in their order. Stage 1 (the version file) runs
/// from kUserFolder to kVersionCheck and ends the start with the network
/// message; stage 2 (the package) from kPackageName to kPackageSignature,
/// whose failures are silent; stage 3 (the launch) from kLaunchName to
/// kClientStart, ending in the launch-failure message or the client's start.
enum class StartStep {
  kUserFolder,
  kStartLock,
  kVersionFile,
  kVersionSignature,
  kVersionCheck,
  kPackageName,
  kPackage,
  kPackageSignature,
  kLaunchName,
  kPackageCheck,
  kRuntime,
  kClientStart,
};

/// The step's name as support staff read it ("version file check").
const char* StartStepName(StartStep step);

/// One download the start made: the URL asked for, what for, and how it went
/// (its redirects are the further requests it made).
struct Download {
  StartStep step = StartStep::kVersionFile;  ///< kVersionFile, kVersionSignature, kPackage or kPackageSignature
  std::string url;
  bool fetched = false;
  fetch::DownloadReport report;
};

/// Stage 1: the version file and its signature, fetched under private names
/// and checked there.
struct VersionFetch {
  bool versionFetched = false;
  bool signatureFetched = false;
  VersionCheck check;  ///< the verdict, once both arrived
  bool Accepted() const { return check.verdict == VersionVerdict::kAccepted; }
};

/// Stage 2: the package the version file names and its signature, when no
/// file of that name is there.
struct PackageFetch {
  std::string name;          ///< the name read first
  bool validName = false;    ///< false: stage 2 ended there
  bool present = false;      ///< a file of that name was there and is kept
  bool packageFetched = false;
  bool signatureAttempted = false;
  bool signatureFetched = false;
  /// The package as its download wrote it, hashed on the way, when the
  /// download succeeded and the file it left could be identified.
  std::optional<WrittenPackage> written;
  std::string failure;       ///< what ended stage 2 by failing (a read, a folder); empty otherwise
};

/// Stage 3 up to the client's start: the name read afresh, the package's
/// check, the runtime's trust, and what would be started.
struct LaunchPreparation {
  std::string name;
  bool nameRead = false;                ///< false: the version file could not be read (see failure)
  bool validName = false;
  std::optional<PackageCheck> package;  ///< the check, once the name was valid
  bool runtimeTrusted = false;          ///< looked at only for a package that passed
  std::string runtimeRefused;           ///< the runtime's entry refused and why, when not trusted
  platform::SpawnOptions launch;        ///< the runtime and its argument vector
  std::string failure;                  ///< what failed while preparing; empty otherwise
  bool Ready() const { return validName && package && package->Passed() && runtimeTrusted; }
};

struct StartOutcome {
  StartEnd end = StartEnd::kNetworkMessage;
  StartStep step = StartStep::kUserFolder;  ///< where the start ended (kClientStart when it starts)
  std::string failure;  ///< a failure that ended stage 1 or 3 outside the checks' verdicts

  UserFolder userFolder;                  ///< the per-user folder as found
  std::optional<platform::Error> lockError;  ///< why the start lock could not be taken
  VersionFetch version;
  PackageFetch package;
  LaunchPreparation launch;
  std::vector<Download> downloads;        ///< in the order they were made

  /// Held from before the version file is fetched until the client has been
  /// started: released before any message is shown, and after the start.
  std::optional<platform::ExclusiveFileLock> startLock;

  /// The message the user sees, or nullptr when the client starts.
  const char* Message() const;
};

}  // namespace launcher
