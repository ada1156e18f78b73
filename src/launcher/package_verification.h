// The launcher's check that a downloaded package is the publisher's.
#pragma once

#include <string>

namespace launcher {

/// True when userFolder + packageName carries a valid signature
/// (userFolder + packageName + ".minisig") by the key given as the base64
/// line of a minisign public key. On any failure the package and its
/// signature are deleted, so the next start fetches both again, but only
/// regular files and only when userFolder is not empty: a bare name would
/// find a file in the bundle, which is never ours to delete.
bool VerifyPackage(const std::string& userFolder, const std::string& packageName,
                   const std::string& publicKey);

}  // namespace launcher
