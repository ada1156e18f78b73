// The check that a package file carries a valid minisign signature by the
// publisher's key.
#pragma once

#include <string>

namespace verify {

/// Why a package was or was not accepted. Every rejection has its own value.
enum class VerifyResult {
  kValid,
  kPackageMissing,      ///< no regular file at the package path
  kSignatureMissing,    ///< no signature file beside it
  kReadError,           ///< the package or the signature could not be read
  kBadPublicKey,        ///< the configured key is not a minisign public key
  kMalformedSignature,  ///< the signature file is not in minisign's format
  kLegacyRefused,       ///< signed in the legacy unhashed form
  kWrongKeyId,          ///< signed by another key
  kBadFileSignature,    ///< the file is not the one that was signed
  kBadGlobalSignature,  ///< the trusted comment was altered
  kFileNameMismatch,    ///< the trusted comment names another file
};

/// A short English name of the result, for tests and tools.
const char* VerifyResultName(VerifyResult result);

/// Checks the file at `packagePath` against its signature at
/// `packagePath + ".minisig"` and the base64 line of a minisign public key.
/// `packageName` is what a "file:" field in the trusted comment must equal.
/// Reads the package once, streamed; touches nothing.
VerifyResult VerifyPackageFile(const std::string& packagePath, const std::string& packageName,
                               const std::string& publicKeyBase64);

}  // namespace verify
