// The start sequence: Button1Click, run once by the main window's trigger.
// Every path ends the process with status 0.
#include <string>

#include "launcher/client_launch.h"
#include "fetch/download_http.h"
#include "launcher/install_layout.h"
#include "launcher/version_file.h"
#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/program_body.h"
#include "launcher/splash_form.h"
#include "platform/system.h"
#include "toolkit/application.h"

namespace launcher {

using fetch::DownloadHTTP;

namespace {

const std::string kVersionFileURLPath = "/public/verzija1.txt";
const std::string kPackageURLPath = "/public/";
const std::string kSignatureSuffix = ".minisig";

std::string VersionFileTarget() { return UserAppFolder() + std::string(kVersionFileName) + ".dat"; }

std::string PackageURL(const std::string& name) { return "http://" + CurrentPublisher().host + kPackageURLPath + name; }

// Stage 2: the package, when no file of its name is there. The name is read
// afresh for every use, as the version file may change between reads.
void FetchPackageWhenMissing() {
  std::string name = ReadVersion(std::string(kVersionFileName));
  if (!IsValidPackageName(name)) return;
  if (platform::FileExists(UserAppFolder() + name)) {
    // A package whose signature got lost gets it back.
    std::string signature = UserAppFolder() + name + kSignatureSuffix;
    if (!platform::FileExists(signature)) DownloadHTTP(PackageURL(name) + kSignatureSuffix, signature);
    return;
  }
  std::string targetName = ReadVersion(std::string(kVersionFileName));
  std::string target = UserAppFolder() + targetName;
  std::string urlName = ReadVersion(std::string(kVersionFileName));
  if (!IsValidPackageName(targetName) || !IsValidPackageName(urlName)) return;
  std::string url = PackageURL(urlName);
  // The signature travels with the package, replacing an older one.
  if (DownloadHTTP(url, target)) DownloadHTTP(url + kSignatureSuffix, target + kSignatureSuffix);
}

}  // namespace
}  // namespace launcher

void TMainForm::Button1Click(toolkit::TObject*) {
  using namespace launcher;
  SplashForm->ShowCentred();
  CurrentSystem().SetCurrentDir(GetBaseDir());  // on failure the old one stays

  bool versionFetched = false;
  try {
    versionFetched = DownloadHTTP("http://" + CurrentPublisher().host + kVersionFileURLPath, VersionFileTarget());
  } catch (...) {
  }
  if (!versionFetched) {
    toolkit::ShowMessage(kNetworkMessage);
    CurrentSystem().ExitProcess(0);
  }

  try {
    FetchPackageWhenMissing();
  } catch (...) {
    // Silent: the launch below decides what the user sees.
  }

  LaunchClient();
}
