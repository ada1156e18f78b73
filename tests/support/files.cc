/*
 * Filesystem helpers for tests. A TempDir is a temporary folder that is removed, with everything
 * in it, when the object goes away. Whole-file reads and writes throw on failure, and
 * ScopedCurrentDir's destructor undoes a change of current directory.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// This reads errno when it is called, so it must follow the failing call directly.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string TestTempRoot() { return DEZEZ_TEST_TEMP_ROOT; }

TempDir::TempDir(const std::string& label) {
  std::filesystem::create_directories(TestTempRoot());
  std::string pattern = TestTempRoot() + "/" + label + ".XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the path of the folder it
  // created.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Permission tests may leave read-only folders behind; open them first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Owner permissions are added only to real folders, so that remove_all can enter them; a
    // symlink's target is left untouched. Errors are ignored here because this runs in a
    // destructor.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  RemoveAll(path_);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveAll(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  // lstat does not follow a final symlink, so a dangling link counts as present.
  return lstat(path.c_str(), &info) == 0;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

std::string ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no set order, so the names are sorted to make the result comparable:
  // "a b c", or "" for an empty folder.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  if (chdir(path.c_str()) != 0) Fail("chdir " + path);
}

// A failed return to the previous folder is ignored.
ScopedCurrentDir::~ScopedCurrentDir() { (void)chdir(previous_.c_str()); }

}  // namespace testsupport
