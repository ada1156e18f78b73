// Times the launcher's runtime check on a bundle: runtime_trust_walk
// BUNDLE_FOLDER RUNS prints the median of RUNS checks in milliseconds and
// the number of entries below the runtime folder. Exit status 1 when the
// runtime is not trusted, so a timing also checks the answer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/runtime_trust.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUNDLE_FOLDER RUNS\n", argv[0]);
    return 2;
  }
  std::string bundle = argv[1];
  if (!bundle.ends_with('/')) bundle += '/';
  const std::string runtime = bundle + "Contents/jre/";
  const int runs = std::max(1, std::atoi(argv[2]));
  struct stat self {};
  if (stat((bundle + "Contents/MacOS/Duvudader").c_str(), &self) != 0) {
    std::fprintf(stderr, "no launcher in %s\n", bundle.c_str());
    return 2;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const launcher::RuntimeTrust trust = launcher::CheckRuntimeTrust(bundle, runtime, self.st_uid);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!trust.trusted) {
      std::fprintf(stderr, "not trusted: %s: %s\n", trust.refused.c_str(), trust.why.c_str());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::size_t entries = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(runtime); it != std::filesystem::end(it); ++it) ++entries;
  std::printf("%.3f %zu\n", ms[ms.size() / 2], entries);
  return 0;
}
