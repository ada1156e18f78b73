// Signatures in minisign's format, made in-process: a publisher machine needs
// no minisign, and what comes out is checked by the launcher's own verifier.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret_key.h"

namespace publish {

/// The unkeyed BLAKE2b-512 hash that a prehashed ("ED") signature covers.
using FileHash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

/// Hashes bytes as they pass, so a file is hashed while it is copied.
class FileHasher {
 public:
  FileHasher();
  void Update(const void* bytes, std::size_t size);
  FileHash Final();

 private:
  crypto_generichash_state state_;
};

/// The four lines of a signature file for a file with this hash: the
/// signature over the hash, the trusted comment, and the global signature
/// over both. Nothing when the comment cannot stand on one line.
std::optional<std::string> SignatureFile(const SecretKey& key, const FileHash& hash, std::string_view trustedComment);

}  // namespace publish
