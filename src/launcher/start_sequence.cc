// The start sequence: Button1Click, run once by the main window's trigger.
// Every path ends the process with status 0.
#include "launcher/start_sequence.h"

#include <optional>
#include <string>

#include "launcher/client_launch.h"
#include "fetch/download_http.h"
#include "launcher/in_out_error.h"
#include "launcher/install_layout.h"
#include "launcher/version_file.h"
#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/start_context.h"
#include "launcher/splash_form.h"
#include "platform/files.h"
#include "platform/os.h"
#include "toolkit/application.h"

namespace launcher {

using fetch::DownloadHTTP;
using fetch::DownloadOptions;

namespace {

const std::string kVersionFileURLPath = "/public/verzija1.txt";
const std::string kPackageURLPath = "/public/";

}  // namespace

std::string VersionFileURL(const std::string& publisherHost) {
  return "http://" + publisherHost + kVersionFileURLPath;
}

std::string PackageURL(const std::string& publisherHost, const std::string& name) {
  return "http://" + publisherHost + kPackageURLPath + name;
}

std::string RequireUserAppFolder() {
  std::string folder = UserAppFolder();
  if (folder.empty()) throw EInOutError("no per-user folder that only this user may write");
  return folder;
}

namespace {

// The limits of each download a start makes; every one serves the window
// system while it waits.
DownloadOptions VersionFileDownload(net::WhileWaiting* waiting) {
  return {.maxBodyBytes = kMaxVersionFileBytes, .waiting = waiting};
}

// Every signature download is held to what the signature format allows.
DownloadOptions SignatureDownload(net::WhileWaiting* waiting) {
  return {.maxBodyBytes = kMaxSignatureDownloadBytes, .waiting = waiting};
}

DownloadOptions PackageDownload(std::optional<std::uint64_t> signedSize, net::WhileWaiting* waiting) {
  return {.maxBodyBytes = kMaxPackageBytes, .exactBodyBytes = signedSize, .waiting = waiting};
}

// While the start sequence waits on the network, the window system is served
// in short slices: the splash is repainted when uncovered and a quit request
// ends the process. Nothing reaches the forms, and no timer runs.
class ServeWindowSystem : public net::WhileWaiting {
 public:
  void Serve() override { toolkit::Application.Native().ServeWindowSystem(); }
};

}  // namespace

VersionFetch FetchVersionFile(const PublisherSettings& publisher, net::WhileWaiting* waiting) {
  const std::string folder = RequireUserAppFolder();
  return FetchVersionFileInto(publisher, folder, folder, StateUpdate::kRecord, waiting);
}

namespace {

// A download under a name of its own beside `target`, removed unless it was
// moved into place. Killed runs leave names the download's sweep removes.
platform::TemporaryFile PrivateDownload(const std::string& target) {
  platform::Result<platform::TemporaryFile> temp = platform::TemporaryFile::CreateBeside(target);
  if (!temp) throw EInOutError("no private name beside " + target);
  // The download replaces the file by a name of its own; only the name is
  // kept here.
  (void)temp->Close();
  return std::move(*temp);
}

void MoveIntoPlace(platform::TemporaryFile& download, const std::string& target) {
  const std::string from = download.Path();
  if (!download.MoveTo(target)) throw EInOutError("cannot move " + from + " to " + target);
}

}  // namespace

VersionFetch FetchVersionFileInto(const PublisherSettings& publisher, const std::string& folder,
                                  const std::string& stateFolder, StateUpdate update, net::WhileWaiting* waiting) {
  VersionFetch result;
  const std::string url = VersionFileURL(publisher.host);
  const std::string versionTarget = folder + VersionFileFullName();
  const std::string signatureTarget = folder + VersionSignatureFileName();
  // Both arrive under private names and are checked there: only an accepted
  // pair ever stands under the names that later reads use.
  platform::TemporaryFile version = PrivateDownload(versionTarget);
  platform::TemporaryFile signature = PrivateDownload(signatureTarget);
  result.versionFetched = DownloadHTTP(url, version.Path(), VersionFileDownload(waiting), &result.versionReport);
  if (!result.versionFetched) return result;
  result.signatureFetched = DownloadHTTP(url + verify::kSignatureSuffix, signature.Path(),
                                         SignatureDownload(waiting), &result.signatureReport);
  if (!result.signatureFetched) return result;
  result.check = CheckVersionFiles(version.Path(), signature.Path(), stateFolder, publisher.publicKey,
                                   publisher.floorTimestamp, update);
  if (!result.Accepted()) return result;
  MoveIntoPlace(version, versionTarget);
  MoveIntoPlace(signature, signatureTarget);
  return result;
}

// The name is read afresh for every use, as the version file may change
// between reads.
PackageFetch FetchPackageWhenMissing(const std::string& publisherHost, std::optional<std::uint64_t> packageSize,
                                     net::WhileWaiting* waiting) {
  PackageFetch result;
  result.name = ReadVersion(std::string(kVersionFileName));
  result.validName = IsValidPackageName(result.name);
  if (!result.validName) return result;
  const std::string& name = result.name;
  if (platform::FileExists(RequireUserAppFolder() + name)) {
    // A package whose signature did not arrive gets it now, unless it is
    // not the size signed for it: then both are fetched anew. Anything but
    // a regular file there is replaced by the download.
    const std::string signature = RequireUserAppFolder() + name + verify::kSignatureSuffix;
    if (platform::IsRegularFile(signature)) {
      result.present = true;
      return result;
    }
    const platform::Result<std::uint64_t> size = platform::RegularFileSize(RequireUserAppFolder() + name);
    if (!packageSize || (size && *size == *packageSize)) {
      result.present = true;
      result.signatureAttempted = true;
      result.signatureFetched = DownloadHTTP(PackageURL(publisherHost, name) + verify::kSignatureSuffix, signature,
                                             SignatureDownload(waiting), &result.signatureReport);
      return result;
    }
    (void)platform::RemoveFileOrLink(RequireUserAppFolder() + name);
  }
  std::string targetName = ReadVersion(std::string(kVersionFileName));
  std::string target = RequireUserAppFolder() + targetName;
  std::string urlName = ReadVersion(std::string(kVersionFileName));
  if (!IsValidPackageName(targetName) || !IsValidPackageName(urlName)) return result;
  std::string url = PackageURL(publisherHost, urlName);
  // The signature travels with the package, replacing an older one.
  result.packageFetched =
      DownloadHTTP(url, target, PackageDownload(packageSize, waiting), &result.packageReport);
  if (result.packageFetched) {
    result.signatureAttempted = true;
    result.signatureFetched = DownloadHTTP(url + verify::kSignatureSuffix, target + verify::kSignatureSuffix,
                                           SignatureDownload(waiting), &result.signatureReport);
  }
  return result;
}

}  // namespace launcher

void TMainForm::Button1Click(toolkit::TObject*) {
  using namespace launcher;
  SplashForm->ShowCentred();
  CurrentStart().system().SetCurrentDir(GetBaseDir());  // on failure the old one stays

  // One start at a time, from before the version file is fetched until the
  // client has been started: a second start waits here, so no start reads a
  // version file or a package that another is replacing.
  std::optional<platform::ExclusiveFileLock> startLock;
  // No name in the version file is used before its signature and its age
  // have been checked; a refusal looks to the user like any network failure.
  bool versionAccepted = false;
  std::optional<std::uint64_t> packageSize;
  ServeWindowSystem serve;
  try {
    startLock.emplace(RequireUserAppFolder() + std::string(kStartLockFileName));
    if (startLock->IsHeld()) {
      const VersionFetch fetched = FetchVersionFile(CurrentStart().publisher(), &serve);
      versionAccepted = fetched.Accepted();
      packageSize = fetched.check.packageSize;
    }
  } catch (...) {
  }
  if (!versionAccepted) {
    toolkit::ShowMessage(kNetworkMessage);
    CurrentStart().system().ExitProcess(0);
  }

  try {
    FetchPackageWhenMissing(CurrentStart().publisher().host, packageSize, &serve);
  } catch (...) {
    // Silent: the launch below decides what the user sees.
  }

  LaunchClient(*startLock);
}
