// The start sequence: Button1Click, run once by the main window's trigger,
// acts on what RunStartSequence decided. Every path ends the process with
// status 0.
#include "launcher/start_sequence.h"

#include <exception>
#include <optional>
#include <string>

#include "fetch/download_http.h"
#include "launcher/client_launch.h"
#include "launcher/in_out_error.h"
#include "launcher/install_layout.h"
#include "launcher/main_form.h"
#include "launcher/splash_form.h"
#include "launcher/version_file.h"
#include "platform/files.h"
#include "toolkit/application.h"
#include "verify/background_hash.h"

namespace launcher {

using fetch::DownloadHTTP;
using fetch::DownloadOptions;

namespace {

const std::string kVersionFileURLPath = "/public/" + std::string(kVersionFilePublishedName);
const std::string kPackageURLPath = "/public/";

}  // namespace

std::string VersionFileURL(const std::string& publisherHost) {
  return "http://" + publisherHost + kVersionFileURLPath;
}

std::string PackageURL(const std::string& publisherHost, const std::string& name) {
  return "http://" + publisherHost + kPackageURLPath + name;
}

namespace {

// The limits of each download a start makes; every one serves what the
// seams hand in while it waits.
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

// The failure being handled, in words.
std::string FailureText() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// The package's hash, taken on a thread of its own from the very bytes the
// download writes, as it writes them: a first start then reads the package
// once, from the network.
class PackageHashing final : public fetch::BodyObserver {
 public:
  void Restart() override { hasher_.Restart(); }
  void Written(const char* data, std::size_t size) override { hasher_.Update(data, size); }
  verify::BackgroundHasher& Hasher() { return hasher_; }

 private:
  verify::BackgroundHasher hasher_;
};

// One run of the stages, filling the outcome as it goes.
class StartRun {
 public:
  StartRun(const StartContext& start, StartSeams& seams) : start_(start), seams_(seams) {}

  StartOutcome Run() {
    try {
      Reach(StartStep::kUserFolder);
      outcome_.userFolder = seams_.FindUserFolder(start_.homeFolder());
      // Nothing is ever written into the bundle or the current folder in
      // place of a per-user folder.
      if (!outcome_.userFolder.used) return End(StartEnd::kNetworkMessage);
      // One start at a time, from before the version file is fetched until
      // the client has been started: a second start waits here, so no start
      // reads a version file or a package that another is replacing.
      Reach(StartStep::kStartLock);
      platform::Result<std::optional<platform::ExclusiveFileLock>> lock =
          seams_.TakeStartLock(outcome_.userFolder.path + std::string(kStartLockFileName));
      if (!lock) {
        outcome_.lockError = lock.error();
        return End(StartEnd::kNetworkMessage);
      }
      outcome_.startLock = std::move(*lock);
      folder_ = seams_.FilesFolder(outcome_.userFolder);
      // No name in the version file is used before its signature and its
      // age have been checked; a refusal looks to the user like any network
      // failure.
      FetchVersionFile();
      if (!outcome_.version.Accepted()) return End(StartEnd::kNetworkMessage);
    } catch (...) {
      outcome_.failure = FailureText();
      return End(StartEnd::kNetworkMessage);
    }

    try {
      FetchPackageWhenMissing();
    } catch (...) {
      // Silent: the launch below decides what the user sees.
      outcome_.package.failure = FailureText();
    }

    Reach(StartStep::kLaunchName);
    const WrittenPackage* written = outcome_.package.written ? &*outcome_.package.written : nullptr;
    outcome_.launch = PrepareLaunch(start_.system(), folder_, start_.publisher(),
                                    [this](StartStep step) { Reach(step); }, seams_.Waiting(), written);
    const LaunchPreparation& launch = outcome_.launch;
    if (launch.Ready()) {
      Reach(StartStep::kClientStart);
      return End(StartEnd::kClientStarts);
    }
    outcome_.step = !launch.validName ? StartStep::kLaunchName
                    : !launch.package || !launch.package->Passed() ? StartStep::kPackageCheck
                                                                    : StartStep::kRuntime;
    return End(StartEnd::kLaunchFailure);
  }

 private:
  void Reach(StartStep step) {
    outcome_.step = step;
    seams_.Reached(step);
  }

  StartOutcome End(StartEnd end) {
    outcome_.end = end;
    return std::move(outcome_);
  }

  // One download, kept in the outcome.
  bool Fetch(StartStep step, const std::string& url, const std::string& target, const DownloadOptions& options) {
    Reach(step);
    Download download;
    download.step = step;
    download.url = url;
    download.fetched = DownloadHTTP(url, target, options, &download.report);
    outcome_.downloads.push_back(std::move(download));
    return outcome_.downloads.back().fetched;
  }

  std::string ReadName() { return ReadVersion(start_.system(), folder_, std::string(kVersionFileName)); }

  void FetchVersionFile() {
    VersionFetch& result = outcome_.version;
    net::WhileWaiting* waiting = seams_.Waiting();
    const PublisherSettings& publisher = start_.publisher();
    const std::string url = VersionFileURL(publisher.host);
    const std::string versionTarget = folder_ + VersionFileFullName();
    const std::string signatureTarget = folder_ + VersionSignatureFileName();
    // Both arrive under private names and are checked there: only an
    // accepted pair ever stands under the names that later reads use.
    platform::TemporaryFile version = PrivateDownload(versionTarget);
    platform::TemporaryFile signature = PrivateDownload(signatureTarget);
    result.versionFetched = Fetch(StartStep::kVersionFile, url, version.Path(), VersionFileDownload(waiting));
    if (!result.versionFetched) return;
    result.signatureFetched = Fetch(StartStep::kVersionSignature, url + verify::kSignatureSuffix, signature.Path(),
                                    SignatureDownload(waiting));
    if (!result.signatureFetched) return;
    Reach(StartStep::kVersionCheck);
    result.check = CheckVersionFiles(version.Path(), signature.Path(), folder_, publisher.publicKey,
                                     publisher.floorTimestamp, StateUpdate::kRecord);
    if (!result.Accepted()) return;
    MoveIntoPlace(version, versionTarget);
    MoveIntoPlace(signature, signatureTarget);
  }

  // The name is read afresh for every use, as the version file may change
  // between reads.
  void FetchPackageWhenMissing() {
    PackageFetch& result = outcome_.package;
    net::WhileWaiting* waiting = seams_.Waiting();
    const std::string& host = start_.publisher().host;
    const std::optional<std::uint64_t> packageSize = outcome_.version.check.packageSize;
    Reach(StartStep::kPackageName);
    result.name = ReadName();
    result.validName = IsValidPackageName(result.name);
    if (!result.validName) return;
    const std::string& name = result.name;
    // A package someone else may write is not used (the launch would refuse
    // it): it is fetched anew, with its signature.
    if (platform::IsRegularFile(folder_ + name).value_or(false) &&
        !platform::IsPrivateFile(folder_ + name).value_or(false)) {
      (void)platform::RemoveFileOrLink(folder_ + name);
      (void)platform::RemoveFileOrLink(folder_ + name + verify::kSignatureSuffix);
    }
    // One that cannot be looked at is fetched: the download fails there too.
    if (platform::FileExists(folder_ + name).value_or(false)) {
      // A package whose signature did not arrive gets it now, unless it is
      // not the size signed for it: then both are fetched anew. Anything but
      // a regular file there is replaced by the download.
      const std::string signature = folder_ + name + verify::kSignatureSuffix;
      if (platform::IsRegularFile(signature).value_or(false)) {
        result.present = true;
        return;
      }
      const platform::Result<std::uint64_t> size = platform::RegularFileSize(folder_ + name);
      if (!packageSize || (size && *size == *packageSize)) {
        result.present = true;
        result.signatureAttempted = true;
        result.signatureFetched = Fetch(StartStep::kPackageSignature, PackageURL(host, name) + verify::kSignatureSuffix,
                                        signature, SignatureDownload(waiting));
        return;
      }
      (void)platform::RemoveFileOrLink(folder_ + name);
    }
    const std::string targetName = ReadName();
    const std::string target = folder_ + targetName;
    const std::string urlName = ReadName();
    if (!IsValidPackageName(targetName) || !IsValidPackageName(urlName)) return;
    const std::string url = PackageURL(host, urlName);
    // The signature travels with the package, replacing an older one.
    PackageHashing hashing;
    DownloadOptions options = PackageDownload(packageSize, waiting);
    options.observer = &hashing;
    result.packageFetched = Fetch(StartStep::kPackage, url, target, options);
    if (!result.packageFetched) return;
    // The file as the download left it, before anything else is done: the
    // check takes the hash only for this very file, unchanged.
    const platform::Result<platform::FileIdentity> identity = platform::IdentifyRegularFile(target);
    const std::uint64_t written = outcome_.downloads.back().report.bytesWritten;
    result.signatureAttempted = true;
    result.signatureFetched = Fetch(StartStep::kPackageSignature, url + verify::kSignatureSuffix,
                                    target + verify::kSignatureSuffix, SignatureDownload(waiting));
    const std::uint64_t hashed = hashing.Hasher().Bytes();
    const verify::FileHash hash = hashing.Hasher().Final(waiting);
    if (identity && hashed == written && identity->size >= 0 && static_cast<std::uint64_t>(identity->size) == hashed)
      result.written = WrittenPackage{targetName, *identity, hash};
  }

  const StartContext& start_;
  StartSeams& seams_;
  StartOutcome outcome_;
  std::string folder_;  // where this start's files are fetched and checked
};

// While the start sequence waits for the start lock, waits on the network or
// the data flows, and while the package is checked, the window system is
// served by the clock: the splash is repainted when uncovered and a quit
// request ends the process. Nothing reaches the forms, and no timer runs.
class ServeWindowSystem : public net::WhileWaiting {
 public:
  void Serve() override { toolkit::Application.Native().ServeWindowSystem(); }
};

// A start that ends in a message: the lock goes first, so that no other
// start waits while the box is up.
[[noreturn]] void ShowMessageAndEnd(System& system, StartOutcome&& outcome) {
  outcome.startLock.reset();
  toolkit::ShowMessage(outcome.Message());
  system.ExitProcess(0);
}

}  // namespace

StartOutcome RunStartSequence(const StartContext& start, StartSeams& seams) { return StartRun(start, seams).Run(); }

}  // namespace launcher

void TMainForm::Button1Click(toolkit::TObject*) {
  using namespace launcher;
  const StartContext& start = start_;
  SplashForm->ShowCentred();
  (void)start.system().SetCurrentDir(GetBaseDir(start.system()));  // on failure the old one stays
  ServeWindowSystem serve;
  UserFolderSeams seams(&serve);
  StartOutcome outcome = RunStartSequence(start, seams);
  if (outcome.end != StartEnd::kClientStarts) ShowMessageAndEnd(start.system(), std::move(outcome));
  LaunchClient(start.system(), start.publisher(), std::move(outcome));
}
