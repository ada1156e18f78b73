// Our BLAKE2b-512 is the hash a prehashed signature covers, so it must give
// libsodium's crypto_generichash (64 bytes, no key) to the bit: for RFC 7693's
// vector, for every short length (the 128-byte block and the rule that the
// last block, however full, is compressed with its own flag), and for any
// way the bytes come in.
#include "verify/blake2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "verify/file_hash.h"

namespace verify {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string Ours(const std::vector<std::uint8_t>& bytes) {
  Blake2b512 hasher;
  hasher.Update(bytes.data(), bytes.size());
  const Blake2b512::Hash hash = hasher.Final();
  return Hex(hash.data(), hash.size());
}

std::string Sodium(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t hash[64];
  crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
  return Hex(hash, sizeof hash);
}

std::vector<std::uint8_t> RandomBytes(std::mt19937_64& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class Blake2b512Test : public testing::Test {
 protected:
  // libsodium's own vector code, as the product's and minisign's use it.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(Blake2b512Test, GivesTheKnownHashesOfAbcAndOfNothing) {
  // RFC 7693, appendix A; the empty input's is BLAKE2b-512's well-known one.
  EXPECT_EQ(Ours({'a', 'b', 'c'}),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(Ours({}),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
  Blake2b512 nothingFed;
  nothingFed.Update(nullptr, 0);
  const Blake2b512::Hash hash = nothingFed.Final();
  EXPECT_EQ(Hex(hash.data(), hash.size()), Ours({}));
}

TEST_F(Blake2b512Test, EqualsLibsodiumForEveryLengthUpToNineBlocks) {
  std::mt19937_64 random(1);
  const std::vector<std::uint8_t> bytes = RandomBytes(random, 9 * Blake2b512::kBlockBytes + 2);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_EQ(Ours(prefix), Sodium(prefix)) << size << " bytes";
  }
}

TEST_F(Blake2b512Test, EqualsLibsodiumWhateverPiecesTheBytesComeIn) {
  std::mt19937_64 random(2);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::vector<std::uint8_t> bytes = RandomBytes(random, random() % 2500);
    Blake2b512 ours;
    FileHasher file;  // the interface the check and the download use
    std::string pieces;
    // Mostly near the block size, sometimes many blocks, sometimes empty
    // (after the last byte too).
    for (std::size_t at = 0; at < bytes.size() || random() % 4 == 0;) {
      const std::size_t want = random() % 3 == 0 ? random() % 700 : random() % 260;
      const std::size_t size = std::min(want, bytes.size() - at);
      ours.Update(bytes.data() + at, size);
      file.Update(bytes.data() + at, size);
      pieces += std::to_string(size) + " ";
      at += size;
    }
    const Blake2b512::Hash hash = ours.Final();
    const FileHash fileHash = file.Final();
    const std::string expected = Sodium(bytes);
    ASSERT_EQ(Hex(hash.data(), hash.size()), expected) << "pieces " << pieces;
    ASSERT_EQ(Hex(fileHash.data(), fileHash.size()), expected) << "pieces " << pieces;
  }
}

}  // namespace
}  // namespace verify
