// The hash taken on a thread of its own: the same as FileHasher's of the
// same bytes, however they come in, and nothing of what came before a
// restart.
#include "verify/background_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/serve_times.h"

namespace verify {
namespace {

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  return bytes;
}

FileHash HashAtOnce(const std::string& bytes) {
  FileHasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.Final();
}

TEST(BackgroundHasher, HashesTheBytesInOrderWhateverPiecesTheyComeIn) {
  const std::size_t block = BackgroundHasher::kBlockBytes;
  // More than all blocks in flight, so that the caller has to wait for the
  // thread; pieces that straddle blocks; none at all.
  const std::string bytes = Bytes(block * (BackgroundHasher::kBlocks * 3) + 12345);
  for (const std::size_t piece : {std::size_t{1000}, block - 1, block, block + 1, 3 * block + 7, bytes.size()}) {
    BackgroundHasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      hasher.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(hasher.Bytes(), bytes.size()) << piece;
    // Waiting for the blocks still in flight serves the caller meanwhile.
    testsupport::ServeTimes served;
    EXPECT_EQ(hasher.Final(&served), HashAtOnce(bytes)) << "pieces of " << piece;
  }
  BackgroundHasher empty;
  EXPECT_EQ(empty.Final(), HashAtOnce(""));
}

TEST(BackgroundHasher, ARestartOrAFinalForgetsEverythingBefore) {
  const std::string first = Bytes(BackgroundHasher::kBlockBytes * 5 + 3), second = "the body after a redirect";
  BackgroundHasher hasher;
  hasher.Update(first.data(), first.size());
  hasher.Restart();
  hasher.Update(second.data(), second.size());
  EXPECT_EQ(hasher.Bytes(), second.size());
  EXPECT_EQ(hasher.Final(), HashAtOnce(second));
  hasher.Update(first.data(), first.size());
  EXPECT_EQ(hasher.Final(), HashAtOnce(first));
}

}  // namespace
}  // namespace verify
