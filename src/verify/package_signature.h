// The check that a package file carries a valid minisign signature by the
// publisher's key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/while_waiting.h"
#include "verify/trusted_comment.h"

namespace verify {

/// Why a package was or was not accepted. Every rejection has its own value.
enum class VerifyResult {
  kValid,
  kPackageMissing,      ///< no regular file at the package path
  kSignatureMissing,    ///< no regular file where its signature should be
  kReadError,           ///< the package or the signature could not be read
  kBadPublicKey,        ///< the configured key is not a minisign public key
  kMalformedSignature,  ///< the signature file is not in minisign's format
  kLegacyRefused,       ///< signed in the legacy unhashed form
  kWrongKeyId,          ///< signed by another key
  kBadFileSignature,    ///< the file is not the one that was signed
  kBadGlobalSignature,  ///< the trusted comment was altered
  kMalformedTrustedComment,  ///< a field of the trusted comment is repeated or unreadable
  kFileNameMissing,     ///< the trusted comment has no "file:" field
  kFileNameMismatch,    ///< the trusted comment names another file
};

/// The blocks a package is read in for its hash. Measured by bench/verify
/// against the other sizes and against mapping the file: blocks that stay in
/// the processor's cache while they are hashed beat larger ones, and a
/// mapping pays for its page faults more than it saves of copying.
inline constexpr std::size_t kHashReadBlockBytes = 64 * 1024;

/// A signature lies beside its file under the file's name and this suffix.
inline constexpr const char* kSignatureSuffix = ".minisig";

/// The hash a prehashed signature covers (FileHasher's FileHash, the same
/// type), spelled here without the hashing library so that this header
/// stays free of it.
inline constexpr std::size_t kFileHashBytes = 64;
using FileHashBytes = std::array<std::uint8_t, kFileHashBytes>;

/// A short English name of the result, for tests and tools.
const char* VerifyResultName(VerifyResult result);

/// Checks the file at `filePath` against the minisign signature at
/// `signaturePath` and the base64 line of a minisign public key: prehashed,
/// the key's id, the file signature, the global signature, and a trusted
/// comment whose one "file:" field is exactly `publishedName` (the name the
/// publisher published it under). On kValid the comment's fields are put
/// into `comment` when it is not null. Reads the file once, streamed, and
/// only when it is a regular file; touches nothing. With `waiting`, it is
/// served by the clock between the blocks it hashes (platform::ServeByTime).
VerifyResult VerifySignedFile(const std::string& filePath, const std::string& signaturePath,
                              const std::string& publishedName, const std::string& publicKeyBase64,
                              TrustedComment* comment = nullptr, platform::WhileWaiting* waiting = nullptr);

/// VerifySignedFile for a package at `packagePath` with its signature beside
/// it, published as `packageName`.
VerifyResult VerifyPackageFile(const std::string& packagePath, const std::string& packageName,
                               const std::string& publicKeyBase64, platform::WhileWaiting* waiting = nullptr);

/// VerifyPackageFile with the signature's bytes as the caller read them
/// (from beside the package), so that what was checked is exactly what the
/// caller holds.
VerifyResult VerifyPackageAgainst(const std::string& packagePath, const std::string& signatureBytes,
                                  const std::string& packageName, const std::string& publicKeyBase64,
                                  platform::WhileWaiting* waiting = nullptr);

/// VerifyPackageAgainst for a package whose hash the caller took itself, as
/// its bytes were written: the same checks in the same order, on `hash` in
/// place of a hash read from a file. What the hash stands for is the
/// caller's to make sure of.
VerifyResult VerifyHashAgainst(const FileHashBytes& hash, const std::string& signatureBytes,
                               const std::string& packageName, const std::string& publicKeyBase64);

}  // namespace verify
