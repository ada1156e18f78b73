// The package hash's implementation and the way the file is read, measured
// side by side on this machine:
//
//     hash_choice FOLDER [ROUNDS]
//
// BLAKE2b-512 of 200 MiB and of 1 GB held in memory, and of the same bytes
// from a file in FOLDER (in the page cache: what the check and the download
// hash is hot), by libsodium after sodium_init() (its vector code), by
// libsodium before it (its portable code), and by our own (verify::Blake2b512,
// built with the project's flags, and the same source again at -O3 and for
// this very processor); and our own over the 1 GB file read in blocks of
// other sizes and mapped. Every measurement runs in a child process of its
// own (libsodium's choice of code is made once per process and cannot be
// undone), one of each per round, in turns, so that a load that changes
// during the run slows each alike; the figures are medians. Every result must
// equal libsodium's, or the program says so and exits 1.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hash_choice.h"
#include "platform/files.h"
#include "verify/blake2b.h"

namespace {

constexpr std::size_t kSmall = 200u * 1024 * 1024;
constexpr std::size_t kLarge = 1000u * 1000 * 1000;
constexpr std::size_t kCheckBlock = 64 * 1024;  // the full check's read size
constexpr int kWarmupRounds = 1;

class SodiumHasher : public bench::Hasher {
 public:
  SodiumHasher() { crypto_generichash_init(&state_, nullptr, 0, 64); }
  void Update(const void* bytes, std::size_t size) override {
    crypto_generichash_update(&state_, static_cast<const unsigned char*>(bytes), size);
  }
  void Final(std::uint8_t out[64]) override { crypto_generichash_final(&state_, out, 64); }

 private:
  crypto_generichash_state state_;
};

class OursHasher : public bench::Hasher {
 public:
  void Update(const void* bytes, std::size_t size) override { hash_.Update(bytes, size); }
  void Final(std::uint8_t out[64]) override {
    const verify::Blake2b512::Hash hash = hash_.Final();
    std::memcpy(out, hash.data(), hash.size());
  }

 private:
  verify::Blake2b512 hash_;
};

struct Implementation {
  const char* name;
  bool sodiumInit;
  std::function<std::unique_ptr<bench::Hasher>()> make;
};

const std::vector<Implementation>& Implementations() {
  static const std::vector<Implementation> all = {
      {"libsodium, after sodium_init", true, [] { return std::make_unique<SodiumHasher>(); }},
      {"libsodium, portable (no init)", false, [] { return std::make_unique<SodiumHasher>(); }},
      {"ours, project flags (-O2)", false, [] { return std::make_unique<OursHasher>(); }},
      {"ours, -O3", false, [] { return b2b_o3::MakeHasher(); }},
      {"ours, -O2 -march=native", false, [] { return b2b_native::MakeHasher(); }},
  };
  return all;
}

struct Result {
  double seconds = 0;
  std::uint8_t hash[64] = {};
};

bool HashFileInBlocks(const std::string& path, std::size_t blockBytes, bench::Hasher& hasher) {
  return static_cast<bool>(platform::ReadFileInBlocks(
      path, blockBytes, [&hasher](const char* data, std::size_t size) { hasher.Update(data, size); }));
}

bool HashFileMapped(const std::string& path, bench::Hasher& hasher) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  (void)::madvise(mapped, size, MADV_SEQUENTIAL);
  hasher.Update(mapped, size);
  ::munmap(mapped, size);
  return true;
}

struct Measurement {
  std::string group;  // measurements of one group hash the same bytes
  std::string name;
  bool sodiumInit;
  std::function<bool(Result&)> run;
};

// Runs one measurement in a child process; false when the child failed.
bool RunInChild(const Measurement& m, Result& result) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(pipeFds[0]);
    Result r;
    if (m.sodiumInit && sodium_init() < 0) ::_exit(1);
    if (!m.run(r)) ::_exit(1);
    const char* p = reinterpret_cast<const char*>(&r);
    std::size_t left = sizeof r;
    while (left > 0) {
      const ssize_t n = ::write(pipeFds[1], p, left);
      if (n <= 0) ::_exit(1);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char* p = reinterpret_cast<char*>(&result);
  std::size_t got = 0;
  while (got < sizeof result) {
    const ssize_t n = ::read(pipeFds[0], p + got, sizeof result - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got == sizeof result && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename Body>
bool Timed(Result& r, Body body) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

// Bytes no compressor or branch predictor can make easy (splitmix64); the
// first SIZE of them, the same in every process.
std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    std::memcpy(&data[i], &z, std::min<std::size_t>(8, size - i));
  }
  return data;
}

std::string SizeName(std::size_t size) { return size == kSmall ? "200 MiB" : "1 GB"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;

  const std::string small = folder + "/hash-choice-200MiB";
  const std::string large = folder + "/hash-choice-1GB";
  {
    const std::vector<std::uint8_t> data = Bytes(kLarge);
    for (const auto& [path, size] : {std::pair{small, kSmall}, std::pair{large, kLarge}}) {
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr || std::fwrite(data.data(), 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
      }
    }
  }

  std::vector<Measurement> measurements;
  for (const std::size_t size : {kSmall, kLarge}) {
    for (const Implementation& impl : Implementations()) {
      // Each child makes the bytes it hashes: memory a child shares with its
      // parent reads several times slower here.
      measurements.push_back({"in memory, " + SizeName(size), impl.name, impl.sodiumInit, [size, &impl](Result& r) {
                                const std::vector<std::uint8_t> bytes = Bytes(size);
                                auto hasher = impl.make();
                                return Timed(r, [&] {
                                  hasher->Update(bytes.data(), bytes.size());
                                  hasher->Final(r.hash);
                                  return true;
                                });
                              }});
    }
  }
  for (const Implementation& impl : Implementations()) {
    measurements.push_back({"file of 200 MiB, 64 KiB reads", impl.name, impl.sodiumInit, [&small, &impl](Result& r) {
                              auto hasher = impl.make();
                              return Timed(r, [&] {
                                const bool ok = HashFileInBlocks(small, kCheckBlock, *hasher);
                                hasher->Final(r.hash);
                                return ok;
                              });
                            }});
  }
  const Implementation& shipped = Implementations()[2];
  for (const std::size_t block : {16u * 1024, 64u * 1024, 256u * 1024, 1024u * 1024}) {
    measurements.push_back({"file of 1 GB, ours", std::to_string(block / 1024) + " KiB reads", false,
                            [&large, &shipped, block](Result& r) {
                              auto hasher = shipped.make();
                              return Timed(r, [&] {
                                const bool ok = HashFileInBlocks(large, block, *hasher);
                                hasher->Final(r.hash);
                                return ok;
                              });
                            }});
  }
  measurements.push_back({"file of 1 GB, ours", "mapped", false, [&large, &shipped](Result& r) {
                            auto hasher = shipped.make();
                            return Timed(r, [&] {
                              const bool ok = HashFileMapped(large, *hasher);
                              hasher->Final(r.hash);
                              return ok;
                            });
                          }});
  measurements.push_back({"file of 1 GB, ours", "64 KiB reads, libsodium after sodium_init", true,
                          [&large](Result& r) {
                            SodiumHasher hasher;
                            return Timed(r, [&] {
                              const bool ok = HashFileInBlocks(large, kCheckBlock, hasher);
                              hasher.Final(r.hash);
                              return ok;
                            });
                          }});

  std::vector<std::vector<double>> times(measurements.size());
  std::vector<Result> last(measurements.size());
  for (int round = 0; round < kWarmupRounds + rounds; ++round) {
    for (std::size_t i = 0; i < measurements.size(); ++i) {
      Result r;
      if (!RunInChild(measurements[i], r)) {
        std::fprintf(stderr, "%s, %s: failed\n", measurements[i].group.c_str(), measurements[i].name.c_str());
        return 1;
      }
      if (round >= kWarmupRounds) times[i].push_back(r.seconds);
      last[i] = r;
    }
  }
  std::remove(small.c_str());
  std::remove(large.c_str());

  // Every measurement of the same bytes must give the same hash.
  std::map<std::size_t, const Result*> bySize;
  bool same = true;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const std::size_t size = measurements[i].group.find("200 MiB") != std::string::npos ? kSmall : kLarge;
    auto [it, first] = bySize.emplace(size, &last[i]);
    if (!first && std::memcmp(it->second->hash, last[i].hash, 64) != 0) {
      std::fprintf(stderr, "%s, %s: a different hash\n", measurements[i].group.c_str(),
                   measurements[i].name.c_str());
      same = false;
    }
  }

  std::printf("group | implementation or read | median ms | s per GB | against the group's first | min/max ms\n");
  double reference = 0;
  std::string group;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    const double median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    if (measurements[i].group != group) {
      group = measurements[i].group;
      reference = median;
    }
    const double bytes = group.find("200 MiB") != std::string::npos ? kSmall : kLarge;
    std::printf("%s | %s | %.1f | %.3f | %.3fx | %.0f/%.0f\n", group.c_str(), measurements[i].name.c_str(),
                median * 1e3, median / (bytes / 1e9), median / reference, t.front() * 1e3, t.back() * 1e3);
  }
  double load[1] = {0};
  (void)getloadavg(load, 1);
  std::printf("(%d rounds in turns after %d warm-up round; load average at the end %.1f)\n", rounds, kWarmupRounds,
              load[0]);
  return same ? 0 : 1;
}
