/*
 * Publishes a package. It first checks the name, the package file, that the runtime can start the
 * package, and the secret key against the build's public key, then reads the release now in the
 * folder and its signed timestamp. It stages the package, its signature, the extended version file
 * and that file's signature in a staging folder and verifies them there. Then it moves them into
 * place and checks them again where launchers fetch them. Refusals are all thrown before the first
 * move, and the count of moves tells the report whether anything changed.
 */
#include "publish.h"

#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "client_package.h"
#include "launcher/version_check.h"
#include "launcher/version_file.h"
#include "platform/files.h"
#include "platform/os.h"
#include "release_folder.h"
#include "signing.h"
#include "tool_text.h"
#include "verify/minisign_format.h"
#include "verify/package_signature.h"
#include "verify/trusted_comment.h"

namespace publish {

namespace {

using tooltext::KeyIdText;
using tooltext::TimeText;

using launcher::kMaxVersionFileBytes;
using verify::kSignatureSuffix;

// Held as a std::string so it can be joined with / and + below.
const std::string kPublishedVersionFile(launcher::kVersionFilePublishedName);

/// A refusal: what was expected and what was found, in one sentence.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps the permission and special bits and prints four octal digits: a mode of 0100644 prints
// 0644.
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Both the key id and the key bytes must match; the same id with other bytes counts as another
// key.
bool SameKey(const verify::PublicKey& a, const verify::PublicKey& b) { return a.keyId == b.keyId && a.key == b.key; }

SecretKey ReadKey(const PublishRequest& request) {
  // Any failure to read the file, whatever its cause, gives this one refusal.
  const platform::Result<std::string> bytes = platform::ReadSmallFile(request.secretKeyFile, kMaxSecretKeyFileBytes);
  if (!bytes) throw Refusal("expected a secret-key file at " + request.secretKeyFile + ", found none that can be read");
  // The key is decoded, asking for the password if needed, before the build's public key is
  // parsed, so a wrong password is reported first.
  const platform::Expected<SecretKey, std::string> key = ReadSecretKey(*bytes, request.password);
  if (!key) throw Refusal("the secret key " + request.secretKeyFile + ": " + key.error());
  const std::optional<verify::PublicKey> built = verify::ParsePublicKey(request.publicKey);
  if (!built) throw Refusal("this build's public key is not a minisign public key");
  const SecretKey& secret = *key;
  // Without a password the file is the key itself: whoever may read it can
  // sign releases that every launcher runs.
  struct stat info {};
  // Only for a key without a password whose stat succeeds: mode 0640 or 0604 is refused, 0600
  // passes.
  if (!secret.encrypted && stat(request.secretKeyFile.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
    throw Refusal("the secret key " + request.secretKeyFile + " has no password and its group or others may read it (mode " +
                  ModeText(info.st_mode) + "): make it yours alone with \"chmod 600 " + request.secretKeyFile +
                  "\", or put a password on it with \"minisign -C -s " + request.secretKeyFile + "\"");
  // Checked after the mode, so an exposed key file is reported even when it is also the wrong key.
  if (!SameKey(secret.PublicHalf(), *built))
    throw Refusal("expected the secret key of this build's public key " + KeyIdText(built->keyId) + ", found the key " +
                  KeyIdText(secret.keyId) + ": launchers of this build would reject what it signs");
  return secret;
}

// The part after the last slash names the package in the folder: "out/pkg.zip" gives "pkg.zip",
// and a path ending in "/" gives an empty name for PackageNameRefusal to judge.
std::string Basename(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The release now in the folder: its version file's bytes and the timestamp
// a new one must exceed.
struct CurrentRelease {
  std::string versionFile;  // empty when there is none
  std::optional<std::uint64_t> timestamp;
};

// With no version file, both fields stay empty; with a file but no signature, it returns the bytes
// and no timestamp. A signature that is there must verify, or the publish is refused.
CurrentRelease ReadCurrentRelease(const ReleaseFolder& folder, const std::string& publicKey) {
  CurrentRelease current;
  const std::string path = folder / kPublishedVersionFile;
  platform::Result<std::string> versionFile = platform::ReadSmallFile(path, kMaxVersionFileBytes);
  if (!versionFile) {
    if (versionFile.error().kind == platform::Error::Kind::kMissing) return current;
    throw Refusal("expected " + path + " to be a regular file of at most " + std::to_string(kMaxVersionFileBytes) +
                  " bytes, found something else");
  }
  current.versionFile = std::move(*versionFile);
  const std::string signaturePath = path + kSignatureSuffix;
  // Published before it was signed.
  if (!platform::FileExists(signaturePath).value_or(true)) return current;
  verify::TrustedComment comment;
  const verify::VerifyResult checked =
      verify::VerifySignedFile(path, signaturePath, kPublishedVersionFile, publicKey, &comment);
  if (checked != verify::VerifyResult::kValid)
    throw Refusal("expected " + signaturePath +
                  " to hold for the version file there, found: " + verify::VerifyResultName(checked) +
                  "; without it no new version file can be shown to be newer (restore both files, or remove both)");
  current.timestamp = comment.timestamp;
  return current;
}

// The new version file: the current one's lines, then the package's name as
// the last line, so the file keeps the history of releases.
std::string NextVersionFile(const std::string& current, const std::string& name) {
  std::string next = current;
  // A last line with no line end gets one, so the name starts its own line: "a.zip" becomes
  // "a.zip\nb.zip\n".
  if (!next.empty() && next.back() != '\n' && next.back() != '\r') next += '\n';
  next += name + "\n";
  if (next.size() > kMaxVersionFileBytes)
    throw Refusal("the version file would grow beyond the " + std::to_string(kMaxVersionFileBytes) +
                  " bytes launchers accept: shorten its history first");
  // The launcher's own scanner confirms that launchers will read the name as the last line, so no
  // version file is written whose last line they would read as something else.
  launcher::LastLineScanner scanner;
  scanner.Feed(next);
  if (scanner.LastLine() != name) throw Refusal("the new version file would not end with " + name);
  return next;
}

std::string SignatureOrRefuse(const SecretKey& key, const FileHash& hash, std::uint64_t timestamp,
                              const std::string& name, std::optional<std::uint64_t> packageSize = std::nullopt) {
  // Only the version file's signature carries the package size; the package's own signature is
  // made without it.
  const std::optional<std::string> comment = packageSize ? verify::FormatTrustedComment(timestamp, name, *packageSize)
                                                         : verify::FormatTrustedComment(timestamp, name);
  if (!comment) throw Refusal("the name " + name + " cannot be carried in a trusted comment");
  const std::optional<std::string> file = SignatureFile(key, hash, *comment);
  if (!file) throw Refusal("the trusted comment for " + name + " cannot stand on one line");
  return *file;
}

// The launcher's own check of a file published under `name`, with the
// signature beside it, carrying this publish's timestamp.
void RequireValid(const std::string& path, const std::string& name, const PublishRequest& request,
                  std::uint64_t timestamp, const char* when) {
  verify::TrustedComment comment;
  const verify::VerifyResult result =
      verify::VerifySignedFile(path, path + kSignatureSuffix, name, request.publicKey, &comment);
  if (result != verify::VerifyResult::kValid)
    throw FileError(std::string(when) + ", " + path +
                    " does not pass the launcher's check: " + verify::VerifyResultName(result));
  if (comment.timestamp != timestamp)
    throw FileError(std::string(when) + ", " + path + " does not carry the timestamp " + TimeText(timestamp));
}

}  // namespace

// Clock 1000 with published 1000 gives 1001; published 999 gives 1000; no published release gives
// the clock. Publish refuses UINT64_MAX before calling this, so the +1 cannot wrap.
std::uint64_t SigningTime(std::uint64_t clock, std::optional<std::uint64_t> published) {
  if (published && clock <= *published) return *published + 1;
  return clock;
}

int Publish(const PublishRequest& request, std::FILE* out, std::FILE* err) {
  const std::string name = Basename(request.packageFile);
  // Counts the renames done so far, so a failure can say whether the folder changed.
  int moved = 0;  // files moved into the release folder so far
  try {
    if (const std::optional<std::string> refusal = launcher::PackageNameRefusal(name))
      throw Refusal("the package name \"" + name + "\": " + *refusal);
    if (!platform::IsRegularFile(request.packageFile).value_or(false))
      throw Refusal("expected a package file at " + request.packageFile + ", found none");
    // Launchers would start it and show the user nothing but a failure.
    if (request.runtimeJavaFeature <= 0)
      throw Refusal("this build does not know the bundle's runtime: name it with --runtime (the bundle, or its "
                    "Contents/jre)");
    if (const std::optional<std::string> refusal =
            clientpackage::StartRefusal(request.packageFile, request.runtimeJavaFeature))
      throw Refusal(*refusal);
    // The key is checked before the folder is opened and locked, so a wrong key or password leaves
    // the folder untouched.
    const SecretKey key = ReadKey(request);

    ReleaseFolder folder(request.publicDir, request.beforeStep);
    const CurrentRelease current = ReadCurrentRelease(folder, request.publicKey);
    if (!request.clock) throw Refusal("no clock was handed in");
    const std::uint64_t clock = request.clock->NowSeconds();
    if (current.timestamp && *current.timestamp == UINT64_MAX)
      throw Refusal("the version file there is signed at the last timestamp there is: no release can follow it");
    const std::uint64_t now = SigningTime(clock, current.timestamp);
    // A release signed at 200000 with the clock at 100000 is 100000 ahead, more than 86400, so
    // without --ahead-of-clock this is refused, since the new signature would have to be at
    // 200001.
    if (current.timestamp && *current.timestamp > clock && *current.timestamp - clock > kMostAheadOfClockSeconds &&
        !request.aheadOfClock)
      throw Refusal("expected the version file there to be older than the clock, found it signed " +
                    TimeText(*current.timestamp) + ", more than a day ahead of the clock at " + TimeText(clock) +
                    ": launchers that saw it refuse anything older, so this release would be signed " + TimeText(now) +
                    ". If the clock is right now (that release was signed by a clock that was ahead), publish "
                    "with --ahead-of-clock; otherwise set the clock right");

    // A package already there is never replaced by other bytes: launchers
    // that have it would keep it and never fetch the new one.
    const std::string packagePath = folder / name;
    bool keepPackage = false;
    // A package of the same name and bytes is kept only if its signature there verifies; otherwise
    // the same bytes are staged and signed again.
    if (platform::IsRegularFile(packagePath).value_or(false)) {
      if (!SameBytes(packagePath, request.packageFile))
        throw Refusal(packagePath + " already holds other bytes: a new package needs a new name");
      keepPackage = verify::VerifyPackageFile(packagePath, name, request.publicKey) == verify::VerifyResult::kValid;
    } else if (platform::FileExists(packagePath).value_or(true) || platform::DirectoryExists(packagePath).value_or(true)) {
      throw Refusal("expected " + packagePath + " to be a regular file or absent");
    }
    const std::string versionFile = NextVersionFile(current.versionFile, name);

    // Everything is staged and checked before the first rename.
    folder.RemoveLeftovers();
    folder.BeginStaging();
    // For a kept package this is its size in the folder; for a copied one, StageCopy overwrites it
    // with the bytes copied. Either way it goes into the version file's trusted comment.
    std::uint64_t packageBytes = platform::RegularFileSize(packagePath).value_or(0);
    if (!keepPackage) {
      const FileHash hash = folder.StageCopy(request.packageFile, name, packageBytes);
      folder.Stage(name + kSignatureSuffix, SignatureOrRefuse(key, hash, now, name));
      // Verified in staging under its published name, so a bad signature is found before any
      // rename.
      RequireValid(folder.StagedPath(name), name, request, now, "before publishing");
    }
    FileHasher versionHasher;
    versionHasher.Update(versionFile.data(), versionFile.size());
    folder.Stage(kPublishedVersionFile, versionFile);
    folder.Stage(kPublishedVersionFile + kSignatureSuffix,
                 SignatureOrRefuse(key, versionHasher.Final(), now, kPublishedVersionFile, packageBytes));
    RequireValid(folder.StagedPath(kPublishedVersionFile), kPublishedVersionFile, request, now, "before publishing");

    const auto commit = [&](const std::string& file) {
      folder.Commit(file);
      ++moved;
    };
    // The package goes before its signature, and both before the version pair, so a launcher that
    // sees the new version file finds the package it names.
    if (keepPackage) {
      std::fprintf(out, "package %s: kept, already there with the same bytes and a valid signature\n", name.c_str());
    } else {
      commit(name);
      std::fprintf(out, "package %s: written, %llu bytes\n", name.c_str(),
                   static_cast<unsigned long long>(packageBytes));
      commit(name + kSignatureSuffix);
      std::fprintf(out, "signature %s%s: written, timestamp %s\n", name.c_str(), kSignatureSuffix,
                   TimeText(now).c_str());
    }
    // The version file and its signature change together, in one step.
    folder.CommitVersionPair(kPublishedVersionFile, now);
    // The version pair counts as one move.
    ++moved;
    std::fprintf(out, "version file %s: written, last line %s\n", kPublishedVersionFile.c_str(), name.c_str());
    std::fprintf(out, "signature %s%s: written, timestamp %s\n", kPublishedVersionFile.c_str(), kSignatureSuffix,
                 TimeText(now).c_str());

    // Checked again at the names launchers fetch; a failure here is a FileError and is reported as
    // coming after moves.
    if (!keepPackage) RequireValid(packagePath, name, request, now, "after publishing");
    RequireValid(folder / kPublishedVersionFile, kPublishedVersionFile, request, now, "after publishing");
    // now differs from clock only when SigningTime moved past the release there, so
    // current.timestamp is set here.
    if (now != clock)
      std::fprintf(err,
                   "dezez-publish: note: the clock, %s, is not after the release that was there, signed %s: "
                   "signed one second after that, %s, so that launchers accept it\n",
                   TimeText(clock).c_str(), TimeText(*current.timestamp).c_str(), TimeText(now).c_str());
    return 0;
  } catch (const Refusal& refusal) {
    std::fprintf(err, "dezez-publish: refused, nothing changed: %s\n", refusal.what());
  } catch (const FileError& failure) {
    // With no moves, the failure came while reading or staging and the published files are as
    // before; ReleaseFolder's destructor removes the staging folder.
    if (moved == 0)
      std::fprintf(err, "dezez-publish: failed, nothing changed: %s\n", failure.what());
    else
      std::fprintf(err, "dezez-publish: failed after %d file(s) were moved into place: %s\n", moved, failure.what());
  } catch (const std::exception& failure) {
    // Any other exception is reported with the count of moves, since it may come after some.
    std::fprintf(err, "dezez-publish: failed after %d file(s) were moved into place: %s\n", moved, failure.what());
  }
  return 1;
}

}  // namespace publish
