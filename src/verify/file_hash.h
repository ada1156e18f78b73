// The hash a prehashed ("ED") minisign signature covers: the unkeyed
// BLAKE2b-512 of the file, taken as the bytes pass, so that a file is hashed
// while it is read or copied and never held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "verify/blake2b.h"

namespace verify {

using FileHash = std::array<std::uint8_t, Blake2b512::kHashBytes>;

class FileHasher {
 public:
  void Update(const void* bytes, std::size_t size) { hash_.Update(bytes, size); }
  /// The hash of every byte passed to Update; call once.
  FileHash Final() { return hash_.Final(); }

 private:
  // Our own code rather than libsodium's crypto_generichash, whose bytes it
  // gives: it is the faster here (bench/verify/hash_choice).
  Blake2b512 hash_;
};

}  // namespace verify
