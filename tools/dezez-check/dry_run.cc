#include "dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fetch/download_http.h"
#include "flat_folder.h"
#include "launcher/client_launch.h"
#include "launcher/install_layout.h"
#include "launcher/messages.h"
#include "launcher/start_sequence.h"
#include "launcher/version_check.h"
#include "launcher/version_file.h"
#include "platform/files.h"
#include "tool_text.h"
#include "verify/package_signature.h"

namespace check {

namespace {

// A private home for the start the dry run makes, with the per-user folder
// the launcher's own code creates in it; removed with its files.
class ScratchHome {
 public:
  explicit ScratchHome(const std::optional<std::string>& tmp) {
    std::string pattern = (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/dezez-check.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder in " + pattern);
    path_ = pattern + "/";
  }
  ~ScratchHome() { Remove(); }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  /// The home folder, ending with "/".
  const std::string& path() const { return path_; }
  /// The per-user folder in it, ending with "/".
  std::string UserFolder() const { return path_ + std::string(launcher::kUserFolderName) + "/"; }

  /// Removes everything the dry run made: the per-user folder's files (and a
  /// state file that was mirrored as a folder), then the home.
  void Remove() {
    if (path_.empty()) return;
    const std::string folder = UserFolder();
    (void)chmod(folder.c_str(), 0700);
    toolfiles::RemoveFlatFolder(folder + std::string(launcher::kAcceptedTimestampFileName));
    toolfiles::RemoveFlatFolder(folder);
    toolfiles::RemoveFlatFolder(path_);
    path_.clear();
  }

 private:
  std::string path_;
};

// The system of the start the dry run makes: the user's own in every respect
// but the home folder, which is the scratch home.
class ScratchHomeSystem : public launcher::System {
 public:
  ScratchHomeSystem(launcher::System& inner, std::string home) : inner_(inner), home_(std::move(home)) {}
  std::optional<std::string> GetEnv(const std::string& name) override {
    return name == "HOME" ? std::optional<std::string>(home_) : inner_.GetEnv(name);
  }
  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  bool SetCurrentDir(const std::string& path) override { return inner_.SetCurrentDir(path); }
  // The dry run prepares the client's start and never makes it.
  void SpawnDetached(const platform::SpawnOptions&) override {}
  std::string ReadVersionFile(const std::string& path) override { return inner_.ReadVersionFile(path); }

 protected:
  void EndProcess(int status) override { inner_.ExitProcess(status); }

 private:
  launcher::System& inner_;
  std::string home_;
};

// The state file as the launcher finds it, so that the launcher's own write
// of it meets what it would meet in the user's folder: its bytes, a folder,
// or a link, as they are.
void MirrorStateFile(const std::string& userFolder, const std::string& scratchFolder) {
  const std::string name(launcher::kAcceptedTimestampFileName);
  const std::string from = userFolder + name;
  const std::string to = scratchFolder + name;
  struct stat info {};
  if (lstat(from.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    (void)mkdir(to.c_str(), 0700);
  } else if (S_ISLNK(info.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t length = readlink(from.c_str(), target.data(), target.size());
    if (length > 0) {
      target.resize(static_cast<std::size_t>(length));
      (void)symlink(target.c_str(), to.c_str());
    }
  } else {
    // Far above what the launcher reads of it: a larger one counts as none
    // there, and its first bytes say the same here.
    if (const platform::Result<std::string> bytes = platform::ReadSmallFile(from, 64 * 1024))
      (void)platform::ReplaceFileContents(to, *bytes);
  }
}

// The user's copy of a file, seen through a link: the launcher's reads find
// it, and what it would write or delete there changes only the link.
void LinkUserCopy(const std::string& userFolder, const std::string& scratchFolder, const std::string& name) {
  (void)symlink((userFolder + name).c_str(), (scratchFolder + name).c_str());
}

std::string SizeText(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "size unknown";
  return std::to_string(static_cast<unsigned long long>(info.st_size)) + " bytes";
}

// A signing time, with a word when it lies ahead of this machine's clock: a
// version file "from the future" locks out every real release after it.
std::string SigningTimeText(std::uint64_t seconds) {
  const std::time_t now = std::time(nullptr);
  std::string text = tooltext::TimeText(seconds);
  if (now > 0 && seconds > static_cast<std::uint64_t>(now)) text += ", which is in the future";
  return text;
}

// One download's account: what a support person can repeat on the phone.
std::string DownloadText(const std::string& url, const fetch::DownloadReport& report, bool ok) {
  std::string text = (ok ? "fetched " : "could not be fetched from ") + url;
  for (std::size_t i = 0; i < report.redirectTargets.size(); ++i)
    text += (i == 0 ? ", redirected to " : ", then to ") + report.redirectTargets[i];
  if (report.finalStatus != 0) text += ", the server answered " + std::to_string(report.finalStatus);
  if (report.redirects > 0) text += " after " + std::to_string(report.redirects) + " redirect(s)";
  if (ok) return text + ", " + std::to_string(report.bytesWritten) + " bytes";
  return text + (report.failure.empty() ? std::string() : ": " + report.failure);
}

// What stands at a path, in words.
std::string WhatIsThere(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "nothing is there";
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  return "a file is there";
}

// Why a signature check failed, in words.
std::string SignatureText(verify::VerifyResult result) {
  using verify::VerifyResult;
  switch (result) {
    case VerifyResult::kValid: return "signed by the publisher's key";
    case VerifyResult::kPackageMissing: return "the file is missing";
    case VerifyResult::kSignatureMissing: return "its signature is missing";
    case VerifyResult::kReadError: return "the file or its signature cannot be read";
    case VerifyResult::kBadPublicKey: return "this build's public key is damaged";
    case VerifyResult::kMalformedSignature: return "the signature file is damaged or not a signature";
    case VerifyResult::kLegacyRefused: return "signed in an old form that launchers refuse";
    case VerifyResult::kWrongKeyId: return "signed by another key than the publisher's";
    case VerifyResult::kBadFileSignature:
      return "the file is not the one the publisher signed (changed on the way, or damaged)";
    case VerifyResult::kBadGlobalSignature: return "the signature's trusted comment was changed";
    case VerifyResult::kMalformedTrustedComment: return "the signature's trusted comment is unreadable";
    case VerifyResult::kFileNameMissing: return "the signature does not name the file it is for";
    case VerifyResult::kFileNameMismatch: return "the signature is for another file";
  }
  return verify::VerifyResultName(result);
}

// The lines of the dry run. The watchdog may print from its own thread, so
// every line is written under one lock, and after the watchdog's last line
// nothing more is.
class Steps {
 public:
  explicit Steps(std::FILE* out) : out_(out) {}

  /// The step under way, for the deadline's line.
  void Begin(const char* step) {
    const std::lock_guard lock(mutex_);
    current_ = step;
  }
  void Ok(const char* step, const std::string& text) { Line("ok", step, text); }
  void Skipped(const char* step, const std::string& text) { Line("skipped", step, text); }
  /// Prints the failing step and what the user would see; the result to return.
  DryRunResult Fail(const char* step, const std::string& text, Outcome outcome) {
    const std::lock_guard lock(mutex_);
    if (closed_) return {outcome, step};
    PrintLine("FAILED", step, text);
    PrintResult(step, outcome);
    return {outcome, step};
  }
  void Starts(const std::string& name) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    std::fprintf(out_, "result: a launcher would start %s\n", name.c_str());
    std::fflush(out_);
  }
  /// The deadline's line and result for the step under way; no line after it.
  void DeadlinePassed(int seconds) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    PrintLine("FAILED", current_,
              "no end within the dry run's deadline of " + std::to_string(seconds) +
                  " s; the server is silent or answers too slowly (--deadline sets a longer one)");
    PrintResult(current_, Outcome::kStillWaiting);
    closed_ = true;
  }

 private:
  void Line(const char* verdict, const char* step, const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (!closed_) PrintLine(verdict, step, text);
  }
  void PrintLine(const char* verdict, const char* step, const std::string& text) {
    std::fprintf(out_, "%-8s %s: %s\n", verdict, step, text.c_str());
    std::fflush(out_);
  }
  void PrintResult(const char* step, Outcome outcome) {
    const std::string seen = [outcome]() -> std::string {
      switch (outcome) {
        case Outcome::kStarts: return "start the client";
        case Outcome::kNetworkMessage:
          return std::string("show the network message (\"") + kNetworkMessage + "\"), and nothing is started";
        case Outcome::kLaunchFailure:
          return std::string("show the launch-failure message (\"") + kLaunchFailureMessage +
                 "\"), and nothing is started";
        case Outcome::kNoClient: return "show the splash for six seconds and no client";
        case Outcome::kStillWaiting:
          return "still be waiting with the splash up: it has no deadline of its own for a server that keeps "
                 "sending";
      }
      return "?";
    }();
    std::fprintf(out_, "result: a launcher would %s; the failing step is \"%s\"\n", seen.c_str(), step);
    std::fflush(out_);
  }

  std::FILE* out_;
  std::mutex mutex_;
  const char* current_ = "dry run";
  bool closed_ = false;
};

// Ends the process with the deadline's line when the dry run is not over in
// time: one wait for a server that trickles its bytes never times out.
class Watchdog {
 public:
  Watchdog(int seconds, Steps& steps, ScratchHome& scratch)
      : thread_([this, seconds, &steps, &scratch] {
          std::unique_lock lock(mutex_);
          if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) return;
          steps.DeadlinePassed(seconds);
          scratch.Remove();
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};

DryRunResult RunSteps(const launcher::StartContext& start, ScratchHome& scratch, Steps& steps) {
  using launcher::UserFolderState;
  const PublisherSettings& publisher = start.publisher();

  // The per-user folder, looked at as the launcher would, never created.
  const char* const kFolderStep = "per-user folder";
  steps.Begin(kFolderStep);
  const std::string& home = start.homeFolder();
  const std::string userFolder = home + std::string(launcher::kUserFolderName) + "/";
  const UserFolderState folderState = launcher::InspectUserAppFolder(home);
  switch (folderState) {
    case UserFolderState::kPrivate:
      steps.Ok(kFolderStep, userFolder + " belongs to this user and nobody else may write it");
      break;
    case UserFolderState::kMissing: {
      struct stat info {};
      if (stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return steps.Fail(kFolderStep, "the home folder " + home + " does not exist, so there is nowhere to keep files",
                          Outcome::kNetworkMessage);
      steps.Ok(kFolderStep, userFolder + " is not there yet; a launcher creates it");
      break;
    }
    case UserFolderState::kNotPrivate:
      return steps.Fail(kFolderStep,
                        userFolder + " belongs to another user or others may write it, so a launcher will not use it",
                        Outcome::kNetworkMessage);
    case UserFolderState::kNotFolder:
      return steps.Fail(kFolderStep, userFolder + " is a file, not a folder", Outcome::kNetworkMessage);
  }
  const bool haveUserFolder = folderState == UserFolderState::kPrivate;

  // From here on the launcher's own stages run, on a start whose home is the
  // scratch home and whose per-user folder holds what the user's does.
  ScratchHomeSystem scratchSystem(start.system(), scratch.path());
  const launcher::StartContext scratchStart(scratchSystem, publisher);
  const launcher::StartScope scope(scratchStart);
  const std::string scratchFolder = launcher::RequireUserAppFolder();
  if (haveUserFolder) MirrorStateFile(userFolder, scratchFolder);

  // Stage 1.
  steps.Begin("version file");
  const launcher::VersionFetch fetch = launcher::FetchVersionFile(publisher);
  const std::string versionURL = launcher::VersionFileURL(publisher.host);
  if (!fetch.versionFetched)
    return steps.Fail("version file", DownloadText(versionURL, fetch.versionReport, false), Outcome::kNetworkMessage);
  steps.Ok("version file", DownloadText(versionURL, fetch.versionReport, true));
  const std::string versionSignatureURL = versionURL + verify::kSignatureSuffix;
  if (!fetch.signatureFetched)
    return steps.Fail("version file signature", DownloadText(versionSignatureURL, fetch.signatureReport, false),
                      Outcome::kNetworkMessage);
  steps.Ok("version file signature", DownloadText(versionSignatureURL, fetch.signatureReport, true));

  const char* const kVersionCheckStep = "version file check";
  const launcher::VersionCheck& versionCheck = fetch.check;
  const std::string accepted = versionCheck.newestAccepted ? "the newest this user accepted was signed " +
                                                                 SigningTimeText(*versionCheck.newestAccepted)
                                                           : "this user has accepted none before";
  const std::string stateFile = userFolder + std::string(launcher::kAcceptedTimestampFileName);
  switch (versionCheck.verdict) {
    case launcher::VersionVerdict::kAccepted:
      steps.Ok(kVersionCheckStep,
               "signed by the publisher's key " + SigningTimeText(versionCheck.timestamp) + "; " + accepted);
      break;
    case launcher::VersionVerdict::kSignatureRefused:
      return steps.Fail(kVersionCheckStep, SignatureText(versionCheck.signature), Outcome::kNetworkMessage);
    case launcher::VersionVerdict::kTimestampMissing:
      return steps.Fail(kVersionCheckStep, "its signature carries no timestamp", Outcome::kNetworkMessage);
    case launcher::VersionVerdict::kOlderThanAccepted:
      return steps.Fail(kVersionCheckStep,
                        "signed " + SigningTimeText(versionCheck.timestamp) + ", older than what this user has seen: " +
                            accepted + " (a stale cache on the way, or an old release handed out)",
                        Outcome::kNetworkMessage);
    case launcher::VersionVerdict::kOlderThanFloor:
      return steps.Fail(kVersionCheckStep,
                        "signed " + SigningTimeText(versionCheck.timestamp) +
                            ", older than the release this launcher was built with, " +
                            SigningTimeText(publisher.floorTimestamp) + " (an old release handed out)",
                        Outcome::kNetworkMessage);
    case launcher::VersionVerdict::kStateNotRecorded:
      return steps.Fail(kVersionCheckStep,
                        "signed " + SigningTimeText(versionCheck.timestamp) + ", but its time cannot be recorded in " +
                            stateFile + " (" + WhatIsThere(stateFile) +
                            "), and a launcher refuses a version file it cannot record",
                        Outcome::kNetworkMessage);
  }

  // The name, by the launcher's reader and rule.
  const std::string name = launcher::ReadVersion(std::string(launcher::kVersionFileName));
  if (!launcher::IsValidPackageName(name))
    return steps.Fail("package name",
                      "the version file's last line \"" + name +
                          "\" is no package name: " + launcher::PackageNameRefusal(name).value_or(""),
                      Outcome::kLaunchFailure);
  steps.Ok("package name", name);

  // Stage 2, with the user's copies where the launcher would find them.
  const bool userCopy = haveUserFolder && platform::FileExists(userFolder + name);
  if (userCopy) {
    LinkUserCopy(userFolder, scratchFolder, name);
    if (platform::IsRegularFile(userFolder + name + verify::kSignatureSuffix))
      LinkUserCopy(userFolder, scratchFolder, name + verify::kSignatureSuffix);
  }
  steps.Begin("package");
  const launcher::PackageFetch package = launcher::FetchPackageWhenMissing(publisher.host, fetch.check.packageSize);
  const std::string packageURL = launcher::PackageURL(publisher.host, name);
  if (package.present) {
    steps.Ok("package", "the user's copy " + userFolder + name + ", " + SizeText(userFolder + name));
  } else if (!package.packageFetched) {
    return steps.Fail("package", DownloadText(packageURL, package.packageReport, false), Outcome::kLaunchFailure);
  } else {
    steps.Ok("package", DownloadText(packageURL, package.packageReport, true));
  }
  steps.Begin("package signature");
  const std::string signatureURL = packageURL + verify::kSignatureSuffix;
  if (!package.signatureAttempted)
    steps.Ok("package signature", "the user's copy " + userFolder + name + verify::kSignatureSuffix);
  else if (!package.signatureFetched)
    return steps.Fail("package signature", DownloadText(signatureURL, package.signatureReport, false),
                      Outcome::kLaunchFailure);
  else
    steps.Ok("package signature", DownloadText(signatureURL, package.signatureReport, true));

  // Stage 3 up to the start itself.
  steps.Begin("package check");
  // The words for a refusal, from the same verifier before the launcher's
  // check deletes what it refuses; the verdict is the launcher's.
  const verify::VerifyResult reason =
      verify::VerifyPackageFile(scratchFolder + name, name, publisher.publicKey);
  const launcher::LaunchPreparation launch = launcher::PrepareLaunch();
  if (!launch.validName)
    return steps.Fail("package check", "the name read again, \"" + launch.name + "\", is no package name",
                      Outcome::kLaunchFailure);
  if (!launch.verified)
    return steps.Fail(
        "package check",
        SignatureText(reason) +
            (userCopy ? "; a launcher deletes the user's copy, and its next start fetches it again" : ""),
        Outcome::kLaunchFailure);
  steps.Ok("package check", "signed by the publisher's key for " + launch.name);

  // The runtime, when this program lies in a bundle as the launcher does.
  const std::string& runtime = launch.launch.program;
  if (runtime.empty() || runtime.front() != '/') {
    steps.Skipped("runtime", "not run from inside " + std::string(launcher::kBundleName) +
                                 "; a launcher starts the client with the runtime in its bundle");
  } else {
    if (!launch.runtimeTrusted)
      return steps.Fail("runtime",
                        runtime + " or a folder on the way to it may be changed by others than root and the "
                                  "launcher's owner, so a launcher does not start it",
                        Outcome::kLaunchFailure);
    if (!platform::IsRegularFile(runtime) || access(runtime.c_str(), X_OK) != 0)
      return steps.Fail("runtime", runtime + " is missing or may not be run", Outcome::kNoClient);
    steps.Ok("runtime", runtime);
  }
  steps.Starts(launch.name);
  return {Outcome::kStarts, {}};
}

}  // namespace

DryRunResult RunDryStart(const launcher::StartContext& start, const DryRunOptions& options, std::FILE* out) {
  Steps steps(out);
  std::fprintf(out, "dry run of a start against http://%s/ (nothing in the user's folder is changed)\n",
               start.publisher().host.c_str());
  std::fflush(out);
  try {
    ScratchHome scratch(start.system().GetEnv("TMPDIR"));
    const Watchdog watchdog(options.deadlineSeconds, steps, scratch);
    return RunSteps(start, scratch, steps);
  } catch (const std::exception& failure) {
    return steps.Fail("dry run", failure.what(), Outcome::kNetworkMessage);
  }
}

}  // namespace check
