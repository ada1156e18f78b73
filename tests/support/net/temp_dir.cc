/*
 * Creates per-test folders below the build's test root with mkdtemp. On teardown it first grants
 * the owner full rights on every subfolder, then removes the tree. It also lists a folder's names
 * as one sorted string.
 */
#include "net/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testnet {

std::string TestTempRoot() { return DEZEZ_TEST_TEMP_ROOT; }

TempDir::TempDir(const std::string& label) {
  // The root may be absent on a fresh build; create_directories does nothing when it already
  // exists.
  std::filesystem::create_directories(TestTempRoot());
  std::string pattern = TestTempRoot() + "/" + label + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Permission tests may leave read-only folders behind; open them first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links to folders are skipped, so rights are changed only on folders inside this tree and not
    // on a link's target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  // Names are joined by single blanks with none leading: entries "b" and "a" give "a b", and an
  // empty folder gives "".
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

}  // namespace testnet
