#include "verify/package_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_descriptor.h"
#include "verify/minisign_format.h"

namespace verify {

namespace {

// Large reads keep the hash, not the system calls, the cost of a check: a
// package of some hundred megabytes is hashed at memory speed.
constexpr std::size_t kHashReadBlockBytes = 1024 * 1024;

using platform::FileDescriptor;

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

// Reads a whole signature file, refusing one larger than the format allows.
enum class ReadOutcome { kRead, kMissing, kTooLarge, kError };

ReadOutcome ReadSmallFile(const std::string& path, std::string& out) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return IsAbsence(errno) ? ReadOutcome::kMissing : ReadOutcome::kError;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return ReadOutcome::kError;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::kMissing;
  // One byte beyond the cap tells an over-long file from one exactly at it.
  std::string buffer(kMaxSignatureFileBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::kError;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxSignatureFileBytes) return ReadOutcome::kTooLarge;
  buffer.resize(filled);
  out = std::move(buffer);
  return ReadOutcome::kRead;
}

// The unkeyed BLAKE2b-512 hash of the file, streamed in large blocks.
enum class HashOutcome { kHashed, kMissing, kError };

HashOutcome HashFile(const std::string& path, std::array<std::uint8_t, crypto_generichash_BYTES_MAX>& hash) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return IsAbsence(errno) ? HashOutcome::kMissing : HashOutcome::kError;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return HashOutcome::kError;
  if (!S_ISREG(info.st_mode)) return HashOutcome::kMissing;
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, hash.size()) != 0) return HashOutcome::kError;
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kHashReadBlockBytes]);
  while (true) {
    const ssize_t got = read(fd.get(), block.get(), kHashReadBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return HashOutcome::kError;
    }
    if (got == 0) break;
    crypto_generichash_update(&state, block.get(), static_cast<unsigned long long>(got));
  }
  if (crypto_generichash_final(&state, hash.data(), hash.size()) != 0) return HashOutcome::kError;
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
    case VerifyResult::kFileNameMismatch: return "file name mismatch";
  }
  return "unknown";
}

VerifyResult VerifyPackageFile(const std::string& packagePath, const std::string& packageName,
                               const std::string& publicKeyBase64) {
  if (sodium_init() < 0) return VerifyResult::kReadError;

  const std::optional<PublicKey> key = ParsePublicKey(publicKeyBase64);
  if (!key) return VerifyResult::kBadPublicKey;

  // A missing package is reported as such even when its signature is missing
  // too: it is the first thing a caller wants to know.
  struct stat packageInfo {};
  if (stat(packagePath.c_str(), &packageInfo) != 0) {
    if (IsAbsence(errno)) return VerifyResult::kPackageMissing;
    return VerifyResult::kReadError;
  }
  if (!S_ISREG(packageInfo.st_mode)) return VerifyResult::kPackageMissing;

  std::string signatureBytes;
  switch (ReadSmallFile(packagePath + ".minisig", signatureBytes)) {
    case ReadOutcome::kRead: break;
    case ReadOutcome::kMissing: return VerifyResult::kSignatureMissing;
    case ReadOutcome::kTooLarge: return VerifyResult::kMalformedSignature;
    case ReadOutcome::kError: return VerifyResult::kReadError;
  }
  const std::optional<Signature> signature = ParseSignature(signatureBytes);
  if (!signature) return VerifyResult::kMalformedSignature;
  if (signature->algorithm != SignatureAlgorithm::kPrehashed) return VerifyResult::kLegacyRefused;
  if (signature->keyId != key->keyId) return VerifyResult::kWrongKeyId;

  // ---- Security-critical: everything below decides whether a file from the
  // network is run as the publisher's client. Order matters: the file
  // signature first, then the global signature over signature || comment;
  // only after both is the trusted comment trustworthy enough to be read.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  switch (HashFile(packagePath, hash)) {
    case HashOutcome::kHashed: break;
    case HashOutcome::kMissing: return VerifyResult::kPackageMissing;
    case HashOutcome::kError: return VerifyResult::kReadError;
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

  if (!TrustedCommentMatchesFile(signature->trustedComment, packageName))
    return VerifyResult::kFileNameMismatch;
  // ---- End of the security-critical block.
  return VerifyResult::kValid;
}

}  // namespace verify
