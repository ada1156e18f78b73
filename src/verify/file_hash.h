// The hash a prehashed ("ED") minisign signature covers: the unkeyed
// BLAKE2b-512 of the file, taken as the bytes pass, so that a file is hashed
// while it is read or copied and never held whole.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace verify {

using FileHash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

class FileHasher {
 public:
  FileHasher();
  void Update(const void* bytes, std::size_t size);
  /// The hash of every byte passed to Update; call once.
  FileHash Final();

 private:
  crypto_generichash_state state_;
};

}  // namespace verify
