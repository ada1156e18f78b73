#include "dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "fetch/download_http.h"
#include "flat_folder.h"
#include "launcher/install_layout.h"
#include "launcher/start_context.h"
#include "launcher/start_sequence.h"
#include "launcher/version_check.h"
#include "launcher/version_file.h"
#include "platform/files.h"
#include "platform/os.h"
#include "tool_text.h"
#include "verify/package_signature.h"

namespace check {

namespace {

using tooltext::TimeText;

// A private folder for what the dry run fetches, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    const std::optional<std::string> tmp = platform::GetEnv("TMPDIR");
    std::string pattern = (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/dezez-check.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder in " + pattern);
    path_ = pattern + "/";
  }
  ~ScratchFolder() { toolfiles::RemoveFlatFolder(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  /// The folder, ending with "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string SizeText(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "size unknown";
  return std::to_string(static_cast<unsigned long long>(info.st_size)) + " bytes";
}

// One download's account: what a support person can repeat on the phone.
std::string DownloadText(const std::string& url, const fetch::DownloadReport& report, bool ok) {
  std::string text = (ok ? "fetched " : "could not be fetched from ") + url;
  if (report.finalStatus != 0) text += ", the server answered " + std::to_string(report.finalStatus);
  if (report.redirects > 0) text += " after " + std::to_string(report.redirects) + " redirect(s)";
  if (ok) return text + ", " + std::to_string(report.bytesWritten) + " bytes";
  return text + (report.failure.empty() ? std::string() : ": " + report.failure);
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

class Steps {
 public:
  explicit Steps(std::FILE* out) : out_(out) {}

  void Ok(const char* step, const std::string& text) { Line("ok", step, text); }
  void Skipped(const char* step, const std::string& text) { Line("skipped", step, text); }
  /// Prints the failing step and what the user would see; the result to return.
  DryRunResult Fail(const char* step, const std::string& text, Outcome outcome) {
    Line("FAILED", step, text);
    static const char* const kSeen[] = {
        "", "the network message (\"Došlo je do problema s internet pristupom!\"), and nothing is started",
        "the launch-failure message (\"Došlo je do problema s pokretanjem Dezez aplikacije!\"), and nothing is started",
        "the splash for six seconds and no client"};
    std::fprintf(out_, "result: a launcher would show %s; the failing step is \"%s\"\n",
                 kSeen[static_cast<int>(outcome)], step);
    return {outcome, step};
  }

 private:
  void Line(const char* verdict, const char* step, const std::string& text) {
    std::fprintf(out_, "%-8s %s: %s\n", verdict, step, text.c_str());
  }
  std::FILE* out_;
};

}  // namespace

DryRunResult RunDryStart(const launcher::StartContext& start, std::FILE* out) {
  using launcher::UserFolderState;
  const launcher::StartScope scope(start);
  const PublisherSettings& options = start.publisher();
  Steps steps(out);
  std::fprintf(out, "dry run of a start against http://%s/ (nothing in the user's folder is changed)\n",
               options.host.c_str());
  try {
    ScratchFolder scratch;

    // The per-user folder, looked at as the launcher would, never created.
    const char* const kFolderStep = "per-user folder";
    const std::string& home = start.homeFolder();
    const std::string userFolder = home + std::string(launcher::kUserFolderName) + "/";
    const UserFolderState folderState = launcher::InspectUserAppFolder(home);
    switch (folderState) {
      case UserFolderState::kPrivate:
        steps.Ok(kFolderStep, userFolder + " belongs to this user and nobody else may write it");
        break;
      case UserFolderState::kMissing:
        if (!platform::DirectoryExists(home))
          return steps.Fail(kFolderStep,
                            "the home folder " + home + " does not exist, so there is nowhere to keep files",
                            Outcome::kNetworkMessage);
        steps.Ok(kFolderStep, userFolder + " is not there yet; a launcher creates it");
        break;
      case UserFolderState::kNotPrivate:
        return steps.Fail(kFolderStep,
                          userFolder + " belongs to another user or others may write it, so a launcher will not use it",
                          Outcome::kNetworkMessage);
      case UserFolderState::kNotFolder:
        return steps.Fail(kFolderStep, userFolder + " is a file, not a folder", Outcome::kNetworkMessage);
    }
    const bool haveUserFolder = folderState == UserFolderState::kPrivate;

    // Stage 1 into the scratch folder, checked against the user's state.
    const launcher::VersionFetch fetch =
        launcher::FetchVersionFileInto(options, scratch.path(), haveUserFolder ? userFolder : std::string(),
                                       launcher::StateUpdate::kLeave);
    const std::string versionURL = launcher::VersionFileURL(options.host);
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
                                                                   TimeText(*versionCheck.newestAccepted)
                                                             : "this user has accepted none before";
    switch (versionCheck.verdict) {
      case launcher::VersionVerdict::kAccepted:
        steps.Ok(kVersionCheckStep,
                 "signed by the publisher's key " + TimeText(versionCheck.timestamp) + "; " + accepted);
        break;
      case launcher::VersionVerdict::kSignatureRefused:
        return steps.Fail(kVersionCheckStep, SignatureText(versionCheck.signature), Outcome::kNetworkMessage);
      case launcher::VersionVerdict::kTimestampMissing:
        return steps.Fail(kVersionCheckStep, "its signature carries no timestamp", Outcome::kNetworkMessage);
      case launcher::VersionVerdict::kOlderThanAccepted:
        return steps.Fail(kVersionCheckStep,
                          "signed " + TimeText(versionCheck.timestamp) + ", older than what this user has seen: " +
                              accepted + " (a stale cache on the way, or an old release handed out)",
                          Outcome::kNetworkMessage);
      case launcher::VersionVerdict::kOlderThanFloor:
        return steps.Fail(kVersionCheckStep,
                          "signed " + TimeText(versionCheck.timestamp) +
                              ", older than the release this launcher was built with, " + TimeText(options.floorTimestamp) +
                              " (an old release handed out)",
                          Outcome::kNetworkMessage);
      case launcher::VersionVerdict::kStateNotRecorded:
        return steps.Fail(kVersionCheckStep, "its timestamp could not be recorded", Outcome::kNetworkMessage);
    }

    // The name, by the launcher's reader and rule.
    const std::string name =
        launcher::ReadLastLineOfFile(scratch.path() + std::string(launcher::kVersionFileName) + ".dat");
    if (!launcher::IsValidPackageName(name))
      return steps.Fail("package name",
                        "the version file's last line \"" + name + "\" is no package name: " +
                            launcher::PackageNameRefusal(name).value_or(""),
                        Outcome::kLaunchFailure);
    steps.Ok("package name", name);

    // The user's copy when the launcher would use it, else fetched.
    const bool userCopy = haveUserFolder && platform::FileExists(userFolder + name);
    const std::string packageURL = launcher::PackageURL(options.host, name);
    std::string package = scratch.path() + name;
    if (userCopy) {
      package = userFolder + name;
      steps.Ok("package", "the user's copy " + package + ", " + SizeText(package));
    } else {
      fetch::DownloadReport report;
      // Held to the signed size as a launcher holds it.
      const fetch::DownloadOptions limits{.maxBodyBytes = launcher::kMaxPackageBytes,
                                          .exactBodyBytes = fetch.check.packageSize};
      if (!fetch::DownloadHTTP(packageURL, package, limits, &report))
        return steps.Fail("package", DownloadText(packageURL, report, false), Outcome::kLaunchFailure);
      steps.Ok("package", DownloadText(packageURL, report, true));
    }
    std::string signature = package + verify::kSignatureSuffix;
    if (userCopy && platform::IsRegularFile(signature)) {
      steps.Ok("package signature", "the user's copy " + signature);
    } else {
      // A launcher fetches a missing signature alone, beside the package.
      signature = scratch.path() + name + verify::kSignatureSuffix;
      fetch::DownloadReport report;
      if (!fetch::DownloadHTTP(packageURL + verify::kSignatureSuffix, signature, launcher::kSignatureDownload, &report))
        return steps.Fail("package signature", DownloadText(packageURL + verify::kSignatureSuffix, report, false),
                          Outcome::kLaunchFailure);
      steps.Ok("package signature", DownloadText(packageURL + verify::kSignatureSuffix, report, true));
    }
    const verify::VerifyResult packageCheck = verify::VerifySignedFile(package, signature, name, options.publicKey);
    if (packageCheck != verify::VerifyResult::kValid)
      return steps.Fail(
          "package check",
          SignatureText(packageCheck) +
              (userCopy ? "; a launcher deletes the user's copy, and its next start fetches it again" : ""),
          Outcome::kLaunchFailure);
    steps.Ok("package check", "signed by the publisher's key for " + name);

    // The runtime, when this program lies in a bundle as the launcher does.
    const std::string base = launcher::GetBaseDir();
    if (base.empty() || base.front() != '/') {
      steps.Skipped("runtime", "not run from inside " + std::string(launcher::kBundleName) +
                                   "; a launcher starts the client with the runtime in its bundle");
    } else {
      const std::string runtime = launcher::RuntimeProgram();
      if (!platform::IsRegularFile(runtime) || access(runtime.c_str(), X_OK) != 0)
        return steps.Fail("runtime", runtime + " is missing or may not be run", Outcome::kNoClient);
      steps.Ok("runtime", runtime);
    }
    std::fprintf(out, "result: a launcher would start %s\n", name.c_str());
    return {Outcome::kStarts, {}};
  } catch (const std::exception& failure) {
    return steps.Fail("dry run", failure.what(), Outcome::kNetworkMessage);
  }
}

}  // namespace check
