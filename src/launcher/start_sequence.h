// The stages of the start sequence before the launch, callable on their own
// (the start sequence itself is TMainForm::Button1Click).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fetch/download_http.h"
#include "launcher/publisher.h"
#include "launcher/version_check.h"
#include "net/while_waiting.h"

namespace launcher {

/// What the start sequence fetches from the publisher host.
std::string VersionFileURL(const std::string& publisherHost);
std::string PackageURL(const std::string& publisherHost, const std::string& name);

/// Stage 1: fetches the version file and its signature into the per-user
/// folder and checks them (CheckVersionFiles). Throws when there is no
/// per-user folder, since nothing is ever written into the bundle in its
/// place; a false download or a refused check is reported in the result.
struct VersionFetch {
  bool versionFetched = false;
  bool signatureFetched = false;
  fetch::DownloadReport versionReport;
  fetch::DownloadReport signatureReport;
  VersionCheck check;
  bool Accepted() const { return check.verdict == VersionVerdict::kAccepted; }
};
/// WAITING (may be null) is served while a download waits on the network.
VersionFetch FetchVersionFile(const PublisherSettings& publisher, net::WhileWaiting* waiting = nullptr);

/// Stage 1 into `folder`, checked against the state in `stateFolder` (see
/// CheckVersionFiles); FetchVersionFile is this on the per-user folder.
VersionFetch FetchVersionFileInto(const PublisherSettings& publisher, const std::string& folder,
                                  const std::string& stateFolder, StateUpdate update,
                                  net::WhileWaiting* waiting = nullptr);

/// A package download stops here when the version file's signature gives no
/// size: far above any real client, and still short of filling a disk.
inline constexpr std::uint64_t kMaxPackageBytes = 2ULL * 1024 * 1024 * 1024;

/// Stage 2: the package the version file names and its signature, when no
/// file of its name is there; a package whose signature is missing gets the
/// signature alone. With the signed size (VersionCheck::packageSize) the
/// package must be exactly that long, and one of another size whose
/// signature is missing is fetched again; without it no more than
/// kMaxPackageBytes is written. What it did is reported; a failure to read
/// the version file or to find the per-user folder throws. The caller
/// ignores both.
struct PackageFetch {
  std::string name;            ///< the name read first
  bool validName = false;      ///< false: stage 2 ended there
  bool present = false;        ///< a file of that name was there and is kept
  bool packageFetched = false;
  bool signatureAttempted = false;
  bool signatureFetched = false;
  fetch::DownloadReport packageReport;
  fetch::DownloadReport signatureReport;
};
/// WAITING as for FetchVersionFile.
PackageFetch FetchPackageWhenMissing(const std::string& publisherHost, std::optional<std::uint64_t> packageSize,
                                     net::WhileWaiting* waiting = nullptr);

/// The per-user folder, or an EInOutError when there is none.
std::string RequireUserAppFolder();

}  // namespace launcher
