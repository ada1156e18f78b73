// Unkeyed BLAKE2b with a 64-byte output (RFC 7693), written out in plain
// 64-bit arithmetic. Portable scalar code: on the machines we measured it
// is faster than libsodium's vector code for this hash (bench/verify), and
// it gives exactly the same bytes as crypto_generichash with a 64-byte
// output and no key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace verify {

class Blake2b512 {
 public:
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::size_t kHashBytes = 64;
  using Hash = std::array<std::uint8_t, kHashBytes>;

  Blake2b512();
  void Update(const void* bytes, std::size_t size);
  /// The hash of every byte passed to Update; call once.
  Hash Final();

 private:
  void Compress(const std::uint8_t* block, bool last);

  std::uint64_t h_[8];
  std::uint64_t counter_[2] = {0, 0};  // bytes hashed so far, 128 bits
  std::uint8_t buffer_[kBlockBytes];
  // Bytes in buffer_, at most a whole block: the final block is compressed
  // with its own flag, so a full buffer waits until more bytes come or Final.
  std::size_t buffered_ = 0;
};

}  // namespace verify
