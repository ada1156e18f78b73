#include "dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "client_package.h"
#include "fetch/download_http.h"
#include "flat_folder.h"
#include "launcher/client_failure.h"
#include "launcher/in_out_error.h"
#include "launcher/install_layout.h"
#include "launcher/messages.h"
#include "launcher/start_seams.h"
#include "launcher/start_sequence.h"
#include "launcher/version_check.h"
#include "launcher/version_file.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "tool_text.h"
#include "verify/package_signature.h"

namespace check {

namespace {

using launcher::StartEnd;
using launcher::StartStep;
using launcher::StartStepName;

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
    // Far above what the launcher reads of it: a larger one cannot be read
    // as a timestamp there, and an empty one says the same here, as for one
    // that cannot be read at all (a FIFO, one others may write).
    const platform::Result<std::string> bytes = platform::ReadPrivateSmallFile(from, 64 * 1024);
    (void)platform::ReplaceFileContents(to, bytes ? *bytes : std::string());
  }
}

// The verified record as the launcher finds it, so that a package it
// passed before passes here the same way, without being read again.
void MirrorVerifiedRecord(const std::string& userFolder, const std::string& scratchFolder) {
  const std::string name(launcher::kVerifiedRecordFileName);
  // Far above any record: a larger one fails to match here as there.
  // One that is not the user's alone vouches for nothing there, nor here.
  if (const platform::Result<std::string> bytes = platform::ReadPrivateSmallFile(userFolder + name, 64 * 1024))
    (void)platform::ReplaceFileContents(scratchFolder + name, *bytes);
}

// The user's packages and their signatures, seen through links: the
// launcher's reads find them, and what it would write or delete there
// changes only the link. The launcher's own files are its own to mirror.
void LinkUserCopies(const std::string& userFolder, const std::string& scratchFolder) {
  platform::Result<platform::FolderListing> listing = platform::FolderListing::Open(userFolder);
  if (!listing) return;
  const platform::Result<std::vector<std::string>> names = listing->Names();
  if (!names) return;
  const std::string suffix = verify::kSignatureSuffix;
  for (const std::string& name : *names) {
    const bool signature = name.ends_with(suffix);
    const std::string package = signature ? name.substr(0, name.size() - suffix.size()) : name;
    if (launcher::IsValidPackageName(package))
      (void)symlink((userFolder + name).c_str(), (scratchFolder + name).c_str());
  }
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

// How long a start waits for another start's lock, in whole seconds.
std::string StartLockPatienceSeconds() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(launcher::kStartLockPatience).count());
}

// The lines of the dry run. The watchdog may print from its own thread, so
// every line is written under one lock, and after the watchdog's last line
// nothing more is.
class Steps {
 public:
  explicit Steps(std::FILE* out) : out_(out) {}

  /// The step under way, for the deadline's line.
  void Begin(StartStep step) {
    const std::lock_guard lock(mutex_);
    current_ = step;
  }
  void Line(const char* verdict, StartStep step, const std::string& text) {
    Print(std::string(verdict) + std::string(9 - std::min<std::size_t>(8, std::strlen(verdict)), ' ') +
          StartStepName(step) + ": " + text);
  }
  void Print(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
  /// The deadline's line and result for the step under way; no line after it.
  void DeadlinePassed(int seconds) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    const std::string why = current_ == StartStep::kStartLock
                                ? "another start holds the start lock and has not let go of it"
                                : "the server is silent or answers too slowly";
    std::fprintf(out_, "FAILED   %s: no end within the dry run's deadline of %d s; %s (--deadline sets a longer one)\n",
                 StartStepName(current_), seconds, why.c_str());
    const std::string limit =
        current_ == StartStep::kStartLock
            ? "it gives up waiting for the lock after " +
                  StartLockPatienceSeconds() +
                  " s (a longer --deadline shows how it ends)"
            : std::string("it has no deadline of its own here");
    std::fprintf(out_, "result: a launcher would still be waiting with the splash up: %s; the failing step is \"%s\"\n",
                 limit.c_str(), StartStepName(current_));
    std::fflush(out_);
    closed_ = true;
  }

 private:
  std::FILE* out_;
  std::mutex mutex_;
  StartStep current_ = StartStep::kUserFolder;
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

// The seams of a dry run: the user's folder and lock looked at and taken as
// a start would, without making either; the files fetched into the scratch
// copy; each step told to the deadline.
class DryRunSeams final : public launcher::StartSeams {
 public:
  DryRunSeams(ScratchHome& scratch, Steps& steps) : scratch_(scratch), steps_(steps) {}

  launcher::UserFolder FindUserFolder(const std::string& homeFolder) override {
    return launcher::FindUserAppFolder(homeFolder, launcher::FolderMaking::kLookOnly);
  }

  // Held for the dry run like a start holds it, and waited for as long as a
  // start waits, so that no start replaces the files it reads; a missing
  // lock file is held by nobody, and neither is what a start would replace
  // by one (it is left as it is).
  platform::Result<std::optional<platform::ExclusiveFileLock>> TakeStartLock(const std::string& path) override {
    platform::Result<platform::ExclusiveFileLock> lock = platform::ExclusiveFileLock::Acquire(
        path, platform::ExclusiveFileLock::Making::kExistingOnly, {.patience = launcher::kStartLockPatience});
    if (lock) return std::optional<platform::ExclusiveFileLock>(std::move(*lock));
    const platform::Error& error = lock.error();
    if (error.kind == platform::Error::Kind::kMissing) return std::optional<platform::ExclusiveFileLock>();
    if (error.kind == platform::Error::Kind::kNotRegular && error.code != ENOTEMPTY) {
      lockReplaced_ = true;
      return std::optional<platform::ExclusiveFileLock>();
    }
    return platform::MakeUnexpected(error);
  }

  /// Whether what lies under the lock's name is something a start removes
  /// and makes a lock file in place of.
  bool LockReplaced() const { return lockReplaced_; }

  std::string FilesFolder(const launcher::UserFolder& userFolder) override {
    const std::string folder = scratch_.UserFolder();
    if (mkdir(folder.c_str(), 0700) != 0) throw launcher::EInOutError("cannot create the scratch folder " + folder);
    if (userFolder.state == launcher::UserFolderState::kPrivate) {
      MirrorStateFile(userFolder.path, folder);
      MirrorVerifiedRecord(userFolder.path, folder);
      LinkUserCopies(userFolder.path, folder);
      // The version file accepted last stands in for a state file that
      // cannot be read.
      for (const std::string& name : {launcher::VersionFileFullName(), launcher::VersionSignatureFileName()})
        (void)symlink((userFolder.path + name).c_str(), (folder + name).c_str());
    }
    return folder;
  }

  net::WhileWaiting* Waiting() override { return nullptr; }
  void Reached(StartStep step) override { steps_.Begin(step); }

 private:
  ScratchHome& scratch_;
  Steps& steps_;
  bool lockReplaced_ = false;
};

// ---- What the start sequence returned, in words.

void PrintUserFolder(const launcher::StartOutcome& o, const std::string& home, Steps& steps) {
  using launcher::UserFolderState;
  const std::string& folder = o.userFolder.path;
  switch (o.userFolder.state) {
    case UserFolderState::kPrivate:
      return steps.Line("ok", StartStep::kUserFolder, folder + " belongs to this user and nobody else may write it");
    case UserFolderState::kMissing:
      return steps.Line("ok", StartStep::kUserFolder, folder + " is not there yet; a launcher creates it");
    case UserFolderState::kCannotCreate:
      return steps.Line("FAILED", StartStep::kUserFolder,
                        folder + " is not there, and a launcher cannot make it: the home folder " + home +
                            " does not exist or this user may not write it, so there is nowhere to keep files");
    case UserFolderState::kNotPrivate:
      return steps.Line("FAILED", StartStep::kUserFolder,
                        folder + " belongs to another user or others may write it, so a launcher will not use it");
    case UserFolderState::kNotFolder:
      return steps.Line("FAILED", StartStep::kUserFolder, folder + " is a file, not a folder");
  }
}

void PrintStartLock(const launcher::StartOutcome& o, bool replaced, Steps& steps) {
  const std::string path = o.userFolder.path + std::string(launcher::kStartLockFileName);
  if (o.lockError) {
    const platform::Error& error = *o.lockError;
    const std::string why =
        error.kind == platform::Error::Kind::kNotRegular && error.code == ENOTEMPTY
            ? "it is a folder that holds something, which a launcher does not remove"
        : error.kind == platform::Error::Kind::kNotRegular ? "it is not a plain file"
        : error.code == ETIMEDOUT
            ? "another start held it for " +
                  StartLockPatienceSeconds() +
                  " s, and a launcher gives up waiting then"
            : std::string(std::strerror(error.code));
    return steps.Line("FAILED", StartStep::kStartLock, path + " cannot be locked: " + why);
  }
  steps.Line("ok", StartStep::kStartLock,
             o.startLock ? "taken; no other start holds it"
             : replaced  ? "not a plain file of this user's; a launcher removes it and makes the lock file"
                         : "no lock file yet; a launcher makes it");
}

// A download's line: ok, or FAILED when it ended the start, or ignored when a
// launcher goes on without it.
void PrintDownload(const launcher::Download& download, Steps& steps) {
  const bool stageOne = download.step == StartStep::kVersionFile || download.step == StartStep::kVersionSignature;
  if (download.fetched) return steps.Line("ok", download.step, DownloadText(download.url, download.report, true));
  const std::string text = DownloadText(download.url, download.report, false);
  if (stageOne) return steps.Line("FAILED", download.step, text);
  steps.Line("ignored", download.step, text + " (a launcher goes on to the launch)");
}

void PrintVersionCheck(const launcher::StartOutcome& o, const PublisherSettings& publisher, Steps& steps) {
  const launcher::VersionCheck& check = o.version.check;
  const StartStep step = StartStep::kVersionCheck;
  const std::string accepted = check.newestAccepted
                                   ? "the newest this user accepted was signed " + SigningTimeText(*check.newestAccepted)
                                   : "this user has accepted none before";
  const std::string stateFile = o.userFolder.path + std::string(launcher::kAcceptedTimestampFileName);
  switch (check.verdict) {
    case launcher::VersionVerdict::kAccepted:
      return steps.Line("ok", step, "signed by the publisher's key " + SigningTimeText(check.timestamp) + "; " + accepted);
    case launcher::VersionVerdict::kSignatureRefused:
      return steps.Line("FAILED", step, SignatureText(check.signature));
    case launcher::VersionVerdict::kTimestampMissing:
      return steps.Line("FAILED", step, "its signature carries no timestamp");
    case launcher::VersionVerdict::kOlderThanAccepted:
      return steps.Line("FAILED", step,
                        "signed " + SigningTimeText(check.timestamp) + ", older than what this user has seen: " +
                            accepted + " (a stale cache on the way, or an old release handed out)");
    case launcher::VersionVerdict::kOlderThanFloor:
      return steps.Line("FAILED", step,
                        "signed " + SigningTimeText(check.timestamp) +
                            ", older than the release this launcher was built with, " +
                            SigningTimeText(publisher.floorTimestamp) + " (an old release handed out)");
    case launcher::VersionVerdict::kStateNotRecorded:
      return steps.Line("FAILED", step,
                        "signed " + SigningTimeText(check.timestamp) + ", but its time cannot be recorded in " +
                            stateFile + " (" + WhatIsThere(stateFile) +
                            "), and a launcher refuses a version file it cannot record");
    case launcher::VersionVerdict::kStateUnknown:
      return steps.Line("FAILED", step,
                        "signed " + SigningTimeText(check.timestamp) + ", but " + stateFile + " (" +
                            WhatIsThere(stateFile) +
                            ") cannot be read as a timestamp and no accepted version file is kept beside it, so a "
                            "launcher cannot tell an old release from a new one (remove the file to reset)");
  }
}

void PrintPackage(const launcher::StartOutcome& o, Steps& steps) {
  const launcher::PackageFetch& package = o.package;
  const std::string copy = o.userFolder.path + package.name;
  if (!package.name.empty() || package.validName) {
    if (package.validName)
      steps.Line("ok", StartStep::kPackageName, package.name);
    else
      steps.Line("ignored", StartStep::kPackageName,
                 "the version file's last line \"" + package.name +
                     "\" is no package name: " + launcher::PackageNameRefusal(package.name).value_or("") +
                     " (a launcher goes on to the launch)");
  }
  if (package.present) steps.Line("ok", StartStep::kPackage, "the copy in " + copy + ", " + SizeText(copy));
  if (package.present && !package.signatureAttempted)
    steps.Line("ok", StartStep::kPackageSignature, "the copy in " + copy + verify::kSignatureSuffix);
  for (const launcher::Download& download : o.downloads)
    if (download.step == StartStep::kPackage || download.step == StartStep::kPackageSignature)
      PrintDownload(download, steps);
  if (!package.failure.empty())
    steps.Line("ignored", StartStep::kPackage, package.failure + " (a launcher goes on to the launch)");
}

void PrintLaunch(const launcher::StartOutcome& o, Steps& steps) {
  const launcher::LaunchPreparation& launch = o.launch;
  if (!launch.nameRead)
    return steps.Line("FAILED", StartStep::kLaunchName, "the version file cannot be read again: " + launch.failure);
  if (!launch.validName)
    return steps.Line("FAILED", StartStep::kLaunchName,
                      "the name read again, \"" + launch.name +
                          "\", is no package name: " + launcher::PackageNameRefusal(launch.name).value_or(""));
  const launcher::PackageCheck& check = *launch.package;
  if (check.Passed()) {
    steps.Line("ok", StartStep::kPackageCheck,
               "signed by the publisher's key for " + launch.name +
                   (check.fromRecord ? " (as an earlier check found; a launcher does not read it again while the "
                                       "file is unchanged)"
                                     : ""));
  } else {
    const std::string whose = o.package.present ? "the user's copy" : "what it fetched";
    const std::string then =
        check.deleted ? "; a launcher deletes " + whose + " and its signature, and its next start fetches both again"
        : check.result == verify::VerifyResult::kSignatureMissing
            ? "; a launcher keeps the package, and its next start fetches the signature"
            : "";
    return steps.Line("FAILED", StartStep::kPackageCheck,
                      (check.notPrivate ? "others than this user may write it" : SignatureText(check.result)) + then);
  }
  if (!launch.runtimeTrusted)
    steps.Line("FAILED", StartStep::kRuntime,
               "the runtime " + launch.launch.program + " may have been changed by others than root and the "
                   "launcher's owner (" + launch.runtimeRefused + "), so a launcher does not start it");
  else
    steps.Line("ok", StartStep::kRuntime, launch.launch.program);
}

// The dry run's runner: where a launcher would start the client, whether
// the runtime is a program this user may run.
bool RuntimeRuns(const platform::SpawnOptions& launch) {
  return platform::IsRegularFile(launch.program).value_or(false) && access(launch.program.c_str(), X_OK) == 0;
}

// Milliseconds as seconds with one decimal: "0.8 s".
std::string SecondsText(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// The client as the runtime would meet it: the package it would be handed
// (the runtime in the bundle, when this program lies in one, else the one
// this build bundles), and how the client's last start on the user's copy
// ended. False when the client would end badly during the six seconds.
bool PrintClient(const launcher::StartOutcome& o, Steps& steps) {
  const std::string& program = o.launch.launch.program;
  const std::string runtime = program.ends_with("bin/java") ? program.substr(0, program.size() - 8) : program;
  const platform::Expected<int, std::string> bundled = clientpackage::RuntimeJavaFeatureAt(runtime);
  const std::optional<int> feature = bundled ? std::optional<int>(*bundled) : clientpackage::BuildRuntimeJavaFeature();
  bool starts = true;
  if (!feature) {
    steps.Print("skipped  client package: neither " + runtime + " nor this build says which Java the runtime is");
  } else if (const std::optional<std::string> refusal =
                 clientpackage::StartRefusal(o.launch.launch.argv.at(2), *feature)) {
    steps.Print("FAILED   client package: " + *refusal);
    starts = false;
  } else {
    steps.Print("ok       client package: a jar the bundle's runtime (Java " + std::to_string(*feature) +
                ") can start");
  }
  if (!o.package.present || !o.userFolder.used) return starts;
  const std::optional<launcher::ClientFailure> failure = launcher::ReadClientFailure(o.userFolder.path);
  if (!failure || failure->package != o.launch.name) return starts;
  steps.Print("FAILED   last start: the client on " + failure->package + " " + failure->EndText() + " " +
              SecondsText(failure->afterMs) + " after it was started, and the launch-failure message was shown" +
              (failure->output.empty() ? std::string("; its output went to the launcher's standard error")
                                       : "; its output is in " + failure->output));
  return false;
}

void PrintRequests(const launcher::StartOutcome& o, Steps& steps) {
  for (const launcher::Download& download : o.downloads) {
    steps.Print("request  " + download.url);
    for (const std::string& target : download.report.redirectTargets) steps.Print("request  " + target);
  }
}

void PrintResult(const launcher::StartOutcome& o, bool runtimeRuns, bool clientStarts, Steps& steps) {
  if (o.end == StartEnd::kClientStarts && runtimeRuns && clientStarts)
    return steps.Print("result: a launcher would start " + o.launch.name);
  if (o.end == StartEnd::kClientStarts && runtimeRuns)
    return steps.Print("result: a launcher would start " + o.launch.name +
                       ", and once the client ends badly during the six seconds show the launch-failure message (\"" +
                       kLaunchFailureMessage + "\"); the failing step is \"client\"");
  const std::string seen =
      o.end == StartEnd::kClientStarts
          ? std::string("show the launch-failure message (\"") + kLaunchFailureMessage +
                "\"), since the runtime cannot be started"
      : o.end == StartEnd::kNetworkMessage
          ? std::string("show the network message (\"") + kNetworkMessage + "\"), and nothing is started"
          : std::string("show the launch-failure message (\"") + kLaunchFailureMessage + "\"), and nothing is started";
  steps.Print("result: a launcher would " + seen + "; the failing step is \"" + StartStepName(o.step) + "\"");
}

DryRunResult RunSteps(const launcher::StartContext& start, ScratchHome& scratch, Steps& steps) {
  DryRunSeams seams(scratch, steps);
  const launcher::StartOutcome o = launcher::RunStartSequence(start, seams);

  PrintUserFolder(o, start.homeFolder(), steps);
  if (o.userFolder.used && o.step != StartStep::kUserFolder) PrintStartLock(o, seams.LockReplaced(), steps);
  for (const launcher::Download& download : o.downloads)
    if (download.step == StartStep::kVersionFile || download.step == StartStep::kVersionSignature)
      PrintDownload(download, steps);
  if (o.version.signatureFetched) PrintVersionCheck(o, start.publisher(), steps);
  if (o.end == StartEnd::kNetworkMessage && !o.failure.empty()) steps.Line("FAILED", o.step, o.failure);
  if (o.end != StartEnd::kNetworkMessage) {
    PrintPackage(o, steps);
    PrintLaunch(o, steps);
  }
  bool runtimeRuns = false;
  bool clientStarts = false;
  if (o.end == StartEnd::kClientStarts) {
    runtimeRuns = RuntimeRuns(o.launch.launch);
    if (runtimeRuns)
      steps.Line("ok", StartStep::kClientStart, "a launcher would start " + o.launch.launch.program + " on " +
                                                    o.launch.launch.argv.at(2));
    else
      steps.Line("FAILED", StartStep::kClientStart, o.launch.launch.program + " is missing or may not be run");
    if (runtimeRuns) clientStarts = PrintClient(o, steps);
  }
  PrintRequests(o, steps);
  PrintResult(o, runtimeRuns, clientStarts, steps);
  return {o.end, runtimeRuns || o.end != StartEnd::kClientStarts ? o.step : StartStep::kClientStart, runtimeRuns,
          clientStarts};
}

}  // namespace

DryRunResult RunDryStart(const launcher::StartContext& start, const DryRunOptions& options, std::FILE* out) {
  Steps steps(out);
  steps.Print("dry run of a start against http://" + start.publisher().host +
              "/ (nothing in the user's folder is changed)");
  try {
    ScratchHome scratch(start.system().GetEnv("TMPDIR"));
    const Watchdog watchdog(options.deadlineSeconds, steps, scratch);
    return RunSteps(start, scratch, steps);
  } catch (const std::exception& failure) {
    steps.Print(std::string("FAILED   dry run: ") + failure.what());
    steps.Print("result: unknown: the dry run itself could not run");
    return {};
  }
}

}  // namespace check
