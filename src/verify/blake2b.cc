/*
 * Computes unkeyed 64-byte BLAKE2b incrementally. Update gathers bytes into 128-byte blocks and
 * compresses each block only once it is known not to be the last, keeping a 128-bit byte count.
 * Final pads the rest with zeros, compresses it with the last-block flag and writes h_ out as
 * little-endian words. One object hashes one message, and Final is called once.
 */
#include "verify/blake2b.h"

#include <cstring>

namespace verify {

namespace {

// Initial chaining words, copied into h_ by the constructor and into the lower half of the work
// vector by every Compress.
constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// Reads eight bytes as a little-endian word on any host; big-endian builds swap after the copy.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

// The shift counts used here are only 16, 24, 32 and 63, so neither shift is ever by 64.
inline std::uint64_t Rotr(std::uint64_t v, unsigned n) { return (v >> n) | (v << (64 - n)); }

}  // namespace

// The mixing function G and one round over the columns, then the diagonals;
// the message words of each round follow RFC 7693's permutation table
// (round 10 and 11 repeat rounds 0 and 1).
#define DEZEZ_B2B_G(a, b, c, d, x, y) \
  do {                                \
    a = a + b + (x);                  \
    d = Rotr(d ^ a, 32);              \
    c = c + d;                        \
    b = Rotr(b ^ c, 24);              \
    a = a + b + (y);                  \
    d = Rotr(d ^ a, 16);              \
    c = c + d;                        \
    b = Rotr(b ^ c, 63);              \
  } while (false)

// Both macros name v0 to v15 and m directly, so they work only inside Compress, where those locals
// are declared.
#define DEZEZ_B2B_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  do {                                                                                       \
    DEZEZ_B2B_G(v0, v4, v8, v12, m[s0], m[s1]);                                              \
    DEZEZ_B2B_G(v1, v5, v9, v13, m[s2], m[s3]);                                              \
    DEZEZ_B2B_G(v2, v6, v10, v14, m[s4], m[s5]);                                             \
    DEZEZ_B2B_G(v3, v7, v11, v15, m[s6], m[s7]);                                             \
    DEZEZ_B2B_G(v0, v5, v10, v15, m[s8], m[s9]);                                             \
    DEZEZ_B2B_G(v1, v6, v11, v12, m[s10], m[s11]);                                           \
    DEZEZ_B2B_G(v2, v7, v8, v13, m[s12], m[s13]);                                            \
    DEZEZ_B2B_G(v3, v4, v9, v14, m[s14], m[s15]);                                            \
  } while (false)

Blake2b512::Blake2b512() {
  for (int i = 0; i < 8; ++i) h_[i] = kIv[i];
  // Parameter block: digest length 64, no key, fanout 1, depth 1.
  h_[0] ^= 0x01010000ULL ^ kHashBytes;
}

void Blake2b512::Compress(const std::uint8_t* block, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load64(block + 8 * i);
  std::uint64_t v0 = h_[0], v1 = h_[1], v2 = h_[2], v3 = h_[3];
  std::uint64_t v4 = h_[4], v5 = h_[5], v6 = h_[6], v7 = h_[7];
  std::uint64_t v8 = kIv[0], v9 = kIv[1], v10 = kIv[2], v11 = kIv[3];
  // The byte count, including this block, enters v12 and v13. v14 is inverted only for the final
  // block, which sets a last block apart from an equal inner one.
  std::uint64_t v12 = kIv[4] ^ counter_[0], v13 = kIv[5] ^ counter_[1];
  std::uint64_t v14 = last ? ~kIv[6] : kIv[6], v15 = kIv[7];
  DEZEZ_B2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  DEZEZ_B2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3);
  DEZEZ_B2B_ROUND(11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4);
  DEZEZ_B2B_ROUND(7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8);
  DEZEZ_B2B_ROUND(9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13);
  DEZEZ_B2B_ROUND(2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9);
  DEZEZ_B2B_ROUND(12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11);
  DEZEZ_B2B_ROUND(13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10);
  DEZEZ_B2B_ROUND(6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5);
  DEZEZ_B2B_ROUND(10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0);
  DEZEZ_B2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  DEZEZ_B2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3);
  // Feed-forward: both halves of the work vector are folded back into the chaining value.
  h_[0] ^= v0 ^ v8;
  h_[1] ^= v1 ^ v9;
  h_[2] ^= v2 ^ v10;
  h_[3] ^= v3 ^ v11;
  h_[4] ^= v4 ^ v12;
  h_[5] ^= v5 ^ v13;
  h_[6] ^= v6 ^ v14;
  h_[7] ^= v7 ^ v15;
}

#undef DEZEZ_B2B_ROUND
#undef DEZEZ_B2B_G

void Blake2b512::Update(const void* bytes, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  if (size == 0) return;
  // Whatever is buffered is not the last block once more bytes follow it.
  if (buffered_ > 0) {
    // Example: with 100 bytes buffered and 50 passed, take is 28, which fills the block and leaves
    // 22 for the loop below.
    const std::size_t take = size < kBlockBytes - buffered_ ? size : kBlockBytes - buffered_;
    std::memcpy(buffer_ + buffered_, in, take);
    buffered_ += take;
    in += take;
    size -= take;
    // A full block with nothing after it yet stays buffered, since it may still be the last.
    if (size == 0) return;
    counter_[0] += kBlockBytes;
    // Carry into the high word: after the add, the low word is below the addend only when it
    // wrapped.
    counter_[1] += counter_[0] < kBlockBytes;
    Compress(buffer_, false);
    buffered_ = 0;
  }
  // Whole blocks straight from the caller's bytes, all but the one that may
  // be the last.
  while (size > kBlockBytes) {
    counter_[0] += kBlockBytes;
    counter_[1] += counter_[0] < kBlockBytes;
    Compress(in, false);
    in += kBlockBytes;
    size -= kBlockBytes;
  }
  // Between 0 and 128 bytes remain here. For example, 300 bytes in one call leave 44 after two
  // compressions, with the counter at 256, and exactly 256 bytes leave a full 128-byte block for
  // Final to flag.
  std::memcpy(buffer_, in, size);
  buffered_ = size;
}

Blake2b512::Hash Blake2b512::Final() {
  // The count gains only the real bytes, not the padding, so 300 bytes end at 300. With no input
  // at all, one zero block is compressed with a count of 0.
  counter_[0] += buffered_;
  counter_[1] += counter_[0] < buffered_;
  // Zeroes the unused tail; when the buffer is full this clears nothing.
  std::memset(buffer_ + buffered_, 0, kBlockBytes - buffered_);
  Compress(buffer_, true);
  Hash hash;
  // Written out word by word as little-endian, the inverse of Load64.
  for (int i = 0; i < 8; ++i) Store64(hash.data() + 8 * i, h_[i]);
  return hash;
}

}  // namespace verify
