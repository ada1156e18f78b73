// The launcher's check that a downloaded package is the publisher's.
#pragma once

#include <string>

namespace launcher {

/// True when userFolder + packageName carries a valid signature
/// (userFolder + packageName + ".minisig") by the key given as the base64
/// line of a minisign public key, whose trusted comment names the package.
/// On a failure other than a missing signature the package and its
/// signature are deleted (regular files and symbolic links themselves,
/// never a link's target or a folder), so the next start fetches both again;
/// a missing signature deletes nothing, and the next start fetches it alone.
/// Nothing is deleted when userFolder is empty: a bare name would find a
/// file in the bundle, which is never ours to delete.
bool VerifyPackage(const std::string& userFolder, const std::string& packageName,
                   const std::string& publicKey);

}  // namespace launcher
