#include "verify/package_signature.h"

#include <sodium.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "verify/file_hash.h"
#include "verify/minisign_format.h"
#include "verify/trusted_comment.h"

namespace verify {

static_assert(std::is_same_v<FileHash, FileHashBytes>, "the header's hash type is FileHasher's");

namespace {

// The file's hash, streamed in blocks of kHashReadBlockBytes.
enum class HashOutcome { kHashed, kMissing, kError };

HashOutcome HashFile(const std::string& path, FileHash& hash, platform::WhileWaiting* waiting) {
  FileHasher hasher;
  platform::ServeByTime serve(waiting);
  const platform::Result<void> read =
      platform::ReadFileInBlocks(path, kHashReadBlockBytes, [&hasher, &serve](const char* data, std::size_t size) {
        hasher.Update(data, size);
        serve.Tick();
      });
  if (!read) {
    switch (read.error().kind) {
      case platform::Error::Kind::kMissing:
      case platform::Error::Kind::kNotRegular: return HashOutcome::kMissing;
      case platform::Error::Kind::kTooLarge:
      case platform::Error::Kind::kExists:
      case platform::Error::Kind::kNotPrivate:
      case platform::Error::Kind::kOther: return HashOutcome::kError;
    }
  }
  hash = hasher.Final();
  return HashOutcome::kHashed;
}

}  // namespace

const char* VerifyResultName(VerifyResult result) {
  switch (result) {
    case VerifyResult::kValid: return "valid";
    case VerifyResult::kPackageMissing: return "package missing";
    case VerifyResult::kSignatureMissing: return "signature missing";
    case VerifyResult::kReadError: return "read error";
    case VerifyResult::kBadPublicKey: return "bad public key";
    case VerifyResult::kMalformedSignature: return "malformed signature";
    case VerifyResult::kLegacyRefused: return "legacy signature refused";
    case VerifyResult::kWrongKeyId: return "wrong key id";
    case VerifyResult::kBadFileSignature: return "bad file signature";
    case VerifyResult::kBadGlobalSignature: return "bad global signature";
    case VerifyResult::kMalformedTrustedComment: return "malformed trusted comment";
    case VerifyResult::kFileNameMissing: return "trusted comment names no file";
    case VerifyResult::kFileNameMismatch: return "file name mismatch";
  }
  return "unknown";
}

namespace {

// What is checked: the file to hash, and what is served between its blocks;
// or, without a file, a hash the caller took.
struct Checked {
  const std::string* filePath = nullptr;
  platform::WhileWaiting* waiting = nullptr;
  const FileHash* hash = nullptr;
};

// The check, with the signature's bytes fetched only once the key and the
// file have passed their first looks.
VerifyResult VerifyWith(const Checked& checked, const std::function<platform::Result<std::string>()>& readSignature,
                        const std::string& publishedName, const std::string& publicKeyBase64,
                        TrustedComment* comment) {
  if (sodium_init() < 0) return VerifyResult::kReadError;

  const std::optional<PublicKey> key = ParsePublicKey(publicKeyBase64);
  if (!key) return VerifyResult::kBadPublicKey;

  // A missing file is reported as such even when its signature is missing
  // too: it is the first thing a caller wants to know. Nothing that is not a
  // regular file is ever opened for reading, so nothing here can block.
  if (checked.filePath != nullptr) {
    const platform::Result<bool> isFile = platform::IsRegularFile(*checked.filePath);
    if (!isFile) return VerifyResult::kReadError;
    if (!*isFile) return VerifyResult::kPackageMissing;
  }

  const platform::Result<std::string> signatureBytes = readSignature();
  if (!signatureBytes) {
    switch (signatureBytes.error().kind) {
      case platform::Error::Kind::kMissing:
      case platform::Error::Kind::kNotRegular: return VerifyResult::kSignatureMissing;
      case platform::Error::Kind::kTooLarge: return VerifyResult::kMalformedSignature;
      case platform::Error::Kind::kExists:
      case platform::Error::Kind::kNotPrivate:
      case platform::Error::Kind::kOther: return VerifyResult::kReadError;
    }
  }
  const std::optional<Signature> signature = ParseSignature(*signatureBytes);
  if (!signature) return VerifyResult::kMalformedSignature;
  if (signature->algorithm != SignatureAlgorithm::kPrehashed) return VerifyResult::kLegacyRefused;
  if (signature->keyId != key->keyId) return VerifyResult::kWrongKeyId;

  // ---- Security-critical: everything below decides whether a file from the
  // network is trusted as the publisher's. Order matters: the file signature
  // first, then the global signature over signature || comment; only after
  // both is the trusted comment trustworthy enough to be read.
  FileHash hash{};
  if (checked.filePath == nullptr) {
    hash = *checked.hash;
  } else {
    switch (HashFile(*checked.filePath, hash, checked.waiting)) {
      case HashOutcome::kHashed: break;
      case HashOutcome::kMissing: return VerifyResult::kPackageMissing;
      case HashOutcome::kError: return VerifyResult::kReadError;
    }
  }
  if (crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(),
                                  key->key.data()) != 0)
    return VerifyResult::kBadFileSignature;

  std::vector<std::uint8_t> globalMessage(signature->signature.begin(), signature->signature.end());
  globalMessage.insert(globalMessage.end(), signature->trustedComment.begin(),
                       signature->trustedComment.end());
  if (crypto_sign_verify_detached(signature->globalSignature.data(), globalMessage.data(),
                                  globalMessage.size(), key->key.data()) != 0)
    return VerifyResult::kBadGlobalSignature;

  // A signature is bound to the name it was published under: without that a
  // signed file would fit any name, and the network could choose among them.
  TrustedComment fields = ParseTrustedComment(signature->trustedComment);
  if (fields.problem != TrustedCommentProblem::kNone) return VerifyResult::kMalformedTrustedComment;
  if (!fields.file) return VerifyResult::kFileNameMissing;
  if (*fields.file != publishedName) return VerifyResult::kFileNameMismatch;
  // ---- End of the security-critical block.
  if (comment != nullptr) *comment = std::move(fields);
  return VerifyResult::kValid;
}

// The signature's bytes as a caller holds them, under the cap that a file
// read is held to.
std::function<platform::Result<std::string>()> HeldSignature(const std::string& signatureBytes) {
  return [&signatureBytes]() -> platform::Result<std::string> {
    if (signatureBytes.size() > kMaxSignatureFileBytes) return platform::Fail(platform::Error::Kind::kTooLarge);
    return signatureBytes;
  };
}

}  // namespace

VerifyResult VerifySignedFile(const std::string& filePath, const std::string& signaturePath,
                              const std::string& publishedName, const std::string& publicKeyBase64,
                              TrustedComment* comment, platform::WhileWaiting* waiting) {
  return VerifyWith(
      {.filePath = &filePath, .waiting = waiting},
      [&] { return platform::ReadSmallFile(signaturePath, kMaxSignatureFileBytes); }, publishedName,
      publicKeyBase64, comment);
}

VerifyResult VerifyPackageFile(const std::string& packagePath, const std::string& packageName,
                               const std::string& publicKeyBase64, platform::WhileWaiting* waiting) {
  return VerifySignedFile(packagePath, packagePath + kSignatureSuffix, packageName, publicKeyBase64, nullptr,
                          waiting);
}

VerifyResult VerifyPackageAgainst(const std::string& packagePath, const std::string& signatureBytes,
                                  const std::string& packageName, const std::string& publicKeyBase64,
                                  platform::WhileWaiting* waiting) {
  return VerifyWith({.filePath = &packagePath, .waiting = waiting}, HeldSignature(signatureBytes), packageName,
                    publicKeyBase64, nullptr);
}

VerifyResult VerifyHashAgainst(const FileHashBytes& hash, const std::string& signatureBytes,
                               const std::string& packageName, const std::string& publicKeyBase64) {
  return VerifyWith({.hash = &hash}, HeldSignature(signatureBytes), packageName, publicKeyBase64, nullptr);
}

}  // namespace verify
