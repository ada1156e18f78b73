#include "signing.h"

#include <vector>

namespace publish {

namespace {

constexpr std::string_view kUntrustedComment = "untrusted comment: signature from dezez-publish";

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace

FileHasher::FileHasher() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }

void FileHasher::Update(const void* bytes, std::size_t size) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(bytes), size);
}

FileHash FileHasher::Final() {
  FileHash hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

std::optional<std::string> SignatureFile(const SecretKey& key, const FileHash& hash, std::string_view trustedComment) {
  if (trustedComment.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;

  // "ED", the key id, then the signature over the hash.
  std::vector<std::uint8_t> blob = {'E', 'D'};
  blob.insert(blob.end(), key.keyId.begin(), key.keyId.end());
  std::array<std::uint8_t, verify::kSignatureBytes> signature{};
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), key.key.data());
  blob.insert(blob.end(), signature.begin(), signature.end());

  // The global signature binds the comment to that signature.
  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<std::uint8_t, verify::kSignatureBytes> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());

  std::string file;
  file += kUntrustedComment;
  file += "\n" + Base64(blob.data(), blob.size()) + "\n";
  file += "trusted comment: ";
  file += trustedComment;
  file += "\n" + Base64(globalSignature.data(), globalSignature.size()) + "\n";
  return file;
}

}  // namespace publish
