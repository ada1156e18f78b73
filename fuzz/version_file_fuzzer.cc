// The version file's reader fed a file in the pieces the input's first bytes
// choose, against a plain reading of the line rules on the whole file.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "launcher/version_file.h"

namespace {

/// The last line of FILE, written down the obvious way: a line ends at
/// "\r\n", "\r" or "\n", and a line end at the very end starts no new line.
std::string ReferenceLastLine(std::string_view file) {
  std::string last;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = pos;
    while (end < file.size() && file[end] != '\r' && file[end] != '\n') ++end;
    last = std::string(file.substr(pos, end - pos));
    if (end == file.size()) break;
    pos = end + 1;
    if (file[end] == '\r' && pos < file.size() && file[pos] == '\n') ++pos;
  }
  return last;
}

/// The longest file name the systems we run on take (NAME_MAX on Linux and
/// macOS): a longer last line cannot name a file, so it is no package name.
constexpr std::size_t kLongestFileName = 255;

bool ReferenceValidName(std::string_view name) {
  if (name.empty() || name.size() > kLongestFileName || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '+') return false;
  }
  if (name.ends_with(".minisig") || name.ends_with(".jsa")) return false;
  for (std::string_view own :
       {"forms.dat", "forms.dat.minisig", "forms.timestamp", "forms.lock", "forms.verified", "forms.log", "forms.log.1",
        "forms.failure", "verzija1.txt"})
    if (name == own) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::SplitInput input = fuzz::Split(bytes, size);

  launcher::LastLineScanner scanner;
  for (std::string_view piece : input.pieces) scanner.Feed(piece);
  const std::string expected = ReferenceLastLine(input.data).substr(0, launcher::kMaxKeptLineBytes);
  FUZZ_CHECK(scanner.LastLine() == expected);

  FUZZ_CHECK(launcher::IsValidPackageName(scanner.LastLine()) == ReferenceValidName(scanner.LastLine()));
  const std::string whole(input.data);
  FUZZ_CHECK(launcher::IsValidPackageName(whole) == ReferenceValidName(whole));
  return 0;
}
