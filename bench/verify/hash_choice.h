// What hash_choice measures: one BLAKE2b-512 implementation behind a small
// interface, so that builds of the same source under other flags sit side
// by side in one program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench {

class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void Update(const void* bytes, std::size_t size) = 0;
  virtual void Final(std::uint8_t out[64]) = 0;
};

}  // namespace bench

// hash_variant.cc, once per variant of compiler flags.
namespace b2b_o3 {
std::unique_ptr<bench::Hasher> MakeHasher();
}
namespace b2b_native {
std::unique_ptr<bench::Hasher> MakeHasher();
}
