// The product's BLAKE2b source compiled again under other flags (the build
// sets DEZEZ_HASH_VARIANT to the namespace it lands in), for hash_choice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "hash_choice.h"

#define verify DEZEZ_HASH_VARIANT
#include "verify/blake2b.cc"
#undef verify

namespace DEZEZ_HASH_VARIANT {

namespace {

class VariantHasher : public bench::Hasher {
 public:
  void Update(const void* bytes, std::size_t size) override { hash_.Update(bytes, size); }
  void Final(std::uint8_t out[64]) override {
    const Blake2b512::Hash hash = hash_.Final();
    std::memcpy(out, hash.data(), hash.size());
  }

 private:
  Blake2b512 hash_;
};

}  // namespace

std::unique_ptr<bench::Hasher> MakeHasher() { return std::make_unique<VariantHasher>(); }

}  // namespace DEZEZ_HASH_VARIANT
