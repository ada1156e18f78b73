// The package hash on any bytes fed in any pieces (fuzz_pieces.h): ours must
// equal libsodium's crypto_generichash with a 64-byte output and no key,
// which minisign and the publisher's signature rely on.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "verify/blake2b.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::SplitInput input = fuzz::Split(bytes, size);
  verify::Blake2b512 ours;
  for (const std::string_view piece : input.pieces) ours.Update(piece.data(), piece.size());
  const verify::Blake2b512::Hash hash = ours.Final();

  std::uint8_t expected[64];
  crypto_generichash(expected, sizeof expected, reinterpret_cast<const unsigned char*>(input.data.data()),
                     input.data.size(), nullptr, 0);
  FUZZ_CHECK(std::memcmp(hash.data(), expected, sizeof expected) == 0);
  return 0;
}
