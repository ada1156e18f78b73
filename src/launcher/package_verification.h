// The launcher's check that a downloaded package is the publisher's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/version_file.h"
#include "platform/files.h"
#include "verify/package_signature.h"

namespace launcher {

/// What a package check found: why it passed or failed, and what it did.
struct PackageCheck {
  verify::VerifyResult result = verify::VerifyResult::kPackageMissing;  ///< kValid when it passed
  bool fromRecord = false;  ///< passed on the record of an earlier check, not read again
  bool deleted = false;     ///< the package and its signature were deleted
  bool notPrivate = false;  ///< refused unread: others than the user may write it
  bool fromDownload = false;  ///< checked on the hash taken as this start wrote it, not read again
  bool Passed() const { return result == verify::VerifyResult::kValid; }
  explicit operator bool() const { return Passed(); }
};

/// A package as this start's download wrote it: its name in the folder,
/// the file's identity taken right after the download put it there, and the
/// hash of exactly the bytes the download wrote into it (as many as the
/// identity's size).
struct WrittenPackage {
  std::string name;
  platform::FileIdentity identity;
  verify::FileHashBytes hash{};
};

/// Passes when userFolder + packageName carries a valid signature
/// (userFolder + packageName + ".minisig") by the key given as the base64
/// line of a minisign public key, whose trusted comment names the package.
/// On a failure other than a missing signature the package and its
/// signature are deleted (regular files and symbolic links themselves,
/// never a link's target or a folder), so the next start fetches both again;
/// a missing signature deletes nothing, and the next start fetches it alone.
/// A package that is not the user's alone (another user's, or one its group
/// or others may write) fails and is deleted likewise, and a record that is
/// not the user's alone is not taken.
/// Nothing is deleted when userFolder is empty: a bare name would find a
/// file in the bundle, which is never ours to delete.
///
/// A package that passed is remembered in userFolder +
/// kVerifiedRecordFileName: its name, the key, the file's identity
/// (platform::FileIdentity) and its signature's bytes. A later call whose
/// package, key and signature are exactly those passes without reading the
/// package again; anything else (the file changed in any way, replaced, its
/// times set back; another signature; another key or name) is checked in
/// full, and a failure deletes as above. The record is as trustworthy as the
/// folder, which nobody but its user may write (UserAppFolder); none is
/// kept when userFolder is empty.
/// WAITING (may be null) is served while the package is read.
///
/// WRITTEN (may be null) is what this start's download wrote: when it names
/// the package and the file is still exactly that one (the same identity:
/// device, inode, size, modification and change times), its hash stands in
/// for reading the file, and every other check is the same. Anything else
/// (another name, a file changed or replaced since) reads the file as above.
/// The record is what keeps this from trusting a stale hash: nobody but the
/// user may write the folder, and a write leaves a new change time.
PackageCheck VerifyPackage(const std::string& userFolder, const std::string& packageName,
                           const std::string& publicKey, platform::WhileWaiting* waiting = nullptr,
                           const WrittenPackage* written = nullptr);

/// How long a package checked in full is started on its record alone.
/// Bytes changed beneath the file system (a failing disk, a damaged
/// sector) leave the file's identity as it was, so the record still
/// matches: only a full check sees them.
inline constexpr std::int64_t kFullCheckEverySeconds = 24 * 60 * 60;

/// True when the record in userFolder was written (by a full check)
/// kFullCheckEverySeconds or more before nowSeconds, or lies ahead of it (a
/// clock set back); false when there is no record.
bool FullPackageCheckIsDue(const std::string& userFolder, std::int64_t nowSeconds);

/// VerifyPackage without the record: the package read and checked in full;
/// one that fails is deleted with its signature and the record, one that
/// passes is remembered anew (the record's time marks the check).
bool VerifyPackageInFull(const std::string& userFolder, const std::string& packageName,
                         const std::string& publicKey);

/// Forgets the record, so that the next start checks the package in full
/// (after its client failed, say).
void ForgetVerifiedPackage(const std::string& userFolder);

/// The record VerifyPackage keeps for a package that passed: equal strings
/// for the same name, key, file identity and signature bytes, and different
/// ones for any difference in them.
std::string VerifiedPackageRecord(const std::string& packageName, const std::string& publicKey,
                                  const platform::FileIdentity& package, const std::string& signature);

}  // namespace launcher
