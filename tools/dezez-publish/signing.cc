/*
 * Builds a minisign signature file in memory: the key signs the file's hash, then signs that
 * signature followed by the trusted comment, and each result is written base64-encoded under its
 * comment line.
 */
#include "signing.h"

#include <vector>

#include "verify/minisign_format.h"

namespace publish {

namespace {

constexpr std::string_view kUntrustedComment = "untrusted comment: signature from dezez-publish";

}  // namespace

std::optional<std::string> SignatureFile(const SecretKey& key, const FileHash& hash, std::string_view trustedComment) {
  // A line break or NUL would split or cut the trusted comment line, so a reader would parse a
  // comment that the global signature does not cover.
  if (trustedComment.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;

  // "ED", the key id, then the signature over the hash.
  std::vector<std::uint8_t> blob = {'E', 'D'};
  blob.insert(blob.end(), key.keyId.begin(), key.keyId.end());
  std::array<std::uint8_t, verify::kSignatureBytes> signature{};
  // Only the hash is signed, never the file's bytes; the "ED" in front tells a verifier to check
  // it that way.
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), key.key.data());
  blob.insert(blob.end(), signature.begin(), signature.end());

  // The global signature binds the comment to that signature.
  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<std::uint8_t, verify::kSignatureBytes> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());

  std::string file;
  file += kUntrustedComment;
  file += "\n" + verify::EncodeBase64(blob) + "\n";
  file += "trusted comment: ";
  file += trustedComment;
  file += "\n" + verify::EncodeBase64(globalSignature) + "\n";
  return file;
}

}  // namespace publish
