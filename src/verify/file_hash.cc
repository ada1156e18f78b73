#include "verify/file_hash.h"

namespace verify {

// With no key and the largest output these calls cannot fail.
FileHasher::FileHasher() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }

void FileHasher::Update(const void* bytes, std::size_t size) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(bytes), size);
}

FileHash FileHasher::Final() {
  FileHash hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

}  // namespace verify
