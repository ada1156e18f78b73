// Verifies one package: verify_bench PACKAGE PUBLIC_KEY_FILE. Exit status 0
// when it is valid, 1 otherwise, so a timing run also checks the answer.
// verify_bench --hash-blocks BYTES PACKAGE hashes the package as the check
// does, in blocks of BYTES instead of the check's own size, and
// verify_bench --hash-mapped PACKAGE hashes it mapped into memory: the
// choices the check's block size was measured against. And
// verify_bench --hash-memory BYTES prints the milliseconds the package hash
// takes over BYTES already in memory: the floor of any check or download
// that has to hash that many bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "verify/file_hash.h"
#include "verify/package_signature.h"

namespace {

int HashInBlocks(const std::string& package, std::size_t blockBytes) {
  verify::FileHasher hasher;
  const platform::Result<void> read = platform::ReadFileInBlocks(
      package, blockBytes, [&hasher](const char* data, std::size_t size) { hasher.Update(data, size); });
  if (!read) return 1;
  (void)hasher.Final();
  return 0;
}

int HashMapped(const std::string& package) {
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) return 1;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  (void)::madvise(mapped, size, MADV_SEQUENTIAL);
  verify::FileHasher hasher;
  hasher.Update(mapped, size);
  (void)hasher.Final();
  ::munmap(mapped, size);
  ::close(fd);
  return 0;
}

int HashInMemory(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint64_t state = 88172645463325252ULL;  // xorshift64: nothing to make the hash easy
  for (unsigned char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<unsigned char>(state);
  }
  const auto start = std::chrono::steady_clock::now();
  verify::FileHasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  const verify::FileHash hash = hasher.Final();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %02x\n", ms, hash[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hash-blocks") return HashInBlocks(argv[3], std::stoul(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "--hash-mapped") return HashMapped(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--hash-memory") return HashInMemory(std::stoul(argv[2]));
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE PUBLIC_KEY_FILE | --hash-blocks BYTES PACKAGE | --hash-mapped PACKAGE | "
                 "--hash-memory BYTES\n",
                 argv[0]);
    return 2;
  }
  const std::string package = argv[1];
  std::ifstream keyFile(argv[2]);
  std::string comment, key;
  std::getline(keyFile, comment);
  std::getline(keyFile, key);
  const std::size_t slash = package.rfind('/');
  const std::string name = slash == std::string::npos ? package : package.substr(slash + 1);
  const verify::VerifyResult result = verify::VerifyPackageFile(package, name, key);
  if (result != verify::VerifyResult::kValid) {
    std::fprintf(stderr, "%s\n", verify::VerifyResultName(result));
    return 1;
  }
  return 0;
}
