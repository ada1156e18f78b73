// The start sequence: Button1Click, run once by the main window's trigger.
// Every path ends the process with status 0.
#include "launcher/start_sequence.h"

#include <string>

#include "launcher/client_launch.h"
#include "fetch/download_http.h"
#include "launcher/install_layout.h"
#include "launcher/version_file.h"
#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/program_body.h"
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

DownloadOptions Served(DownloadOptions options, net::WhileWaiting* waiting) {
  options.waiting = waiting;
  return options;
}

// While the start sequence waits on the network, the window system is served
// in short slices: the splash is repainted when uncovered and a quit request
// ends the process. Nothing reaches the forms, and no timer runs.
class ServeWindowSystem : public net::WhileWaiting {
 public:
  void Serve() override { toolkit::Application.Native().ServeWindowSystem(); }
};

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

VersionFetch FetchVersionFile(const std::string& publisherHost, const std::string& publicKey,
                              net::WhileWaiting* waiting) {
  const std::string folder = RequireUserAppFolder();
  return FetchVersionFileInto(publisherHost, publicKey, folder, folder, StateUpdate::kRecord, waiting);
}

VersionFetch FetchVersionFileInto(const std::string& publisherHost, const std::string& publicKey,
                                  const std::string& folder, const std::string& stateFolder, StateUpdate update,
                                  net::WhileWaiting* waiting) {
  VersionFetch result;
  const std::string url = VersionFileURL(publisherHost);
  result.versionFetched = DownloadHTTP(url, folder + std::string(kVersionFileName) + ".dat",
                                       DownloadOptions{.maxBodyBytes = kMaxVersionFileBytes, .waiting = waiting},
                                       &result.versionReport);
  if (!result.versionFetched) return result;
  result.signatureFetched =
      DownloadHTTP(url + verify::kSignatureSuffix, folder + std::string(kVersionSignatureFileName),
                   Served(kSignatureDownload, waiting), &result.signatureReport);
  if (!result.signatureFetched) return result;
  result.check = CheckVersionFileAt(folder, stateFolder, publicKey, update);
  return result;
}

// The name is read afresh for every use, as the version file may change
// between reads.
void FetchPackageWhenMissing(const std::string& publisherHost, net::WhileWaiting* waiting) {
  std::string name = ReadVersion(std::string(kVersionFileName));
  if (!IsValidPackageName(name)) return;
  if (platform::FileExists(RequireUserAppFolder() + name)) {
    // A package whose signature did not arrive gets it now. Anything but a
    // regular file there is replaced by the download.
    const std::string signature = RequireUserAppFolder() + name + verify::kSignatureSuffix;
    if (!platform::IsRegularFile(signature))
      DownloadHTTP(PackageURL(publisherHost, name) + verify::kSignatureSuffix, signature,
                   Served(kSignatureDownload, waiting));
    return;
  }
  std::string targetName = ReadVersion(std::string(kVersionFileName));
  std::string target = RequireUserAppFolder() + targetName;
  std::string urlName = ReadVersion(std::string(kVersionFileName));
  if (!IsValidPackageName(targetName) || !IsValidPackageName(urlName)) return;
  std::string url = PackageURL(publisherHost, urlName);
  // The signature travels with the package, replacing an older one.
  if (DownloadHTTP(url, target, Served(DownloadOptions{}, waiting)))
    DownloadHTTP(url + verify::kSignatureSuffix, target + verify::kSignatureSuffix,
                 Served(kSignatureDownload, waiting));
}

}  // namespace launcher

void TMainForm::Button1Click(toolkit::TObject*) {
  using namespace launcher;
  SplashForm->ShowCentred();
  CurrentSystem().SetCurrentDir(GetBaseDir());  // on failure the old one stays

  // No name in the version file is used before its signature and its age
  // have been checked; a refusal looks to the user like any network failure.
  bool versionAccepted = false;
  ServeWindowSystem serve;
  try {
    versionAccepted = FetchVersionFile(CurrentPublisher().host, CurrentPublisher().publicKey, &serve).Accepted();
  } catch (...) {
  }
  if (!versionAccepted) {
    toolkit::ShowMessage(kNetworkMessage);
    CurrentSystem().ExitProcess(0);
  }

  try {
    FetchPackageWhenMissing(CurrentPublisher().host, &serve);
  } catch (...) {
    // Silent: the launch below decides what the user sees.
  }

  LaunchClient();
}
