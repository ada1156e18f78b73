// The version file: its line rules on bytes in pieces of any size, reading
// its last line from a file, and which last lines can name a package.
#include "launcher/version_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <string_view>

#include "support/files.h"
#include "support/param_name.h"

namespace launcher {
namespace {

using testsupport::TempDir;

// ---- Version file ----

struct VersionCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

const VersionCase kVersionCases[] = {
    {"line feed", "a.jar\n", "a.jar"},
    {"no terminator", "a.jar", "a.jar"},
    {"carriage return and line feed", "a.jar\r\n", "a.jar"},
    {"carriage return alone", "a.jar\r", "a.jar"},
    {"two line feeds", "a.jar\n\n", ""},
    {"two CRLF", "a.jar\r\n\r\n", ""},
    {"line feed then carriage return", "a.jar\n\r", ""},
    {"old new by LF", "old.jar\nnew.jar", "new.jar"},
    {"old new by CRLF", "old.jar\r\nnew.jar\r\n", "new.jar"},
    {"old new by CR", "old.jar\rnew.jar", "new.jar"},
    {"zero bytes", "", ""},
    {"single line feed", "\n", ""},
    {"single carriage return", "\r", ""},
    {"blanks kept", " a b.jar\t \n", " a b.jar\t "},
    {"control and high bytes kept", std::string("\x01z\0\xff\x7f.jar\t", 10), std::string("\x01z\0\xff\x7f.jar\t", 10)},
    {"byte order mark not stripped", "\xef\xbb\xbf" "a.jar", "\xef\xbb\xbf" "a.jar"},
    {"CR CR LF is two lines", "a.jar\r\r\n", ""},
    {"last line after empty lines", "\n\r\n\rz", "z"},
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionFileTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionFileTest, ReadsTheLastLineFromAFile) {
  TempDir dir;
  testsupport::WriteFile(dir / "forms.dat", GetParam().bytes);
  EXPECT_EQ(ReadLastLineOfFile(dir / "forms.dat"), GetParam().expected);
}

TEST_P(VersionFileTest, GivesTheSameLineForEverySplitOfTheBytes) {
  const std::string& bytes = GetParam().bytes;
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    LastLineScanner scanner;
    scanner.Feed(std::string_view(bytes).substr(0, split));
    scanner.Feed(std::string_view(bytes).substr(split));
    EXPECT_EQ(scanner.LastLine(), GetParam().expected) << "split at " << split;
  }
  LastLineScanner byteByByte;
  for (char c : bytes) byteByByte.Feed(std::string_view(&c, 1));
  EXPECT_EQ(byteByByte.LastLine(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionFileTest, ::testing::ValuesIn(kVersionCases), testsupport::CaseName());

TEST(VersionFile, KeepsNoMoreOfALongLastLineThanCanNameAFile) {
  TempDir dir;
  const std::string longLine(10 * 1024 * 1024, 'x');
  testsupport::WriteFile(dir / "forms.dat", "old.jar\n" + longLine + "\n");
  const std::string name = ReadLastLineOfFile(dir / "forms.dat");
  // Capped, yet still longer than any file name, so it fails as one.
  EXPECT_EQ(name, std::string(kMaxKeptLineBytes, 'x'));
  EXPECT_GT(name.size(), static_cast<std::size_t>(NAME_MAX));
}

TEST(VersionFile, ALongLineBeforeTheLastDoesNotLeakIntoIt) {
  TempDir dir;
  // The long line spans several read blocks and ends with a CR whose LF
  // starts the next block.
  std::string bytes(64 * 1024 - 1, 'y');
  bytes += "\r\nnew.jar";
  testsupport::WriteFile(dir / "forms.dat", bytes);
  EXPECT_EQ(ReadLastLineOfFile(dir / "forms.dat"), "new.jar");
}

TEST(VersionFile, MissingOrUnreadableFileIsAnInputOutputError) {
  TempDir dir;
  EXPECT_THROW(ReadLastLineOfFile(dir / "forms.dat"), EInOutError);
  testsupport::MakeDirs(dir / "folder.dat");
  EXPECT_THROW(ReadLastLineOfFile(dir / "folder.dat"), EInOutError);  // read fails: a folder
}

// ---- Package names ----

TEST(PackageName, OnlySafeBytesAndNeverTheLaunchersOwnFiles) {
  const std::map<std::string, bool> cases = {
      {"dezez-client-1.0.jar", true}, {"A.JAR", true}, {"client", true}, {"a+b_c-1.jar", true},
      {"forms.dat.jar", true}, {std::string(NAME_MAX, 'x'), true},
      // What a file name or the request line would not carry unchanged.
      {"sub/a.jar", false}, {"/", false}, {std::string("a.jar\0.txt", 10), false}, {"", false},
      {"a b.jar", false}, {"a%2f.jar", false}, {"a?b.jar", false}, {"\xc4\x8d.jar", false}, {"a\\b.jar", false},
      // A last line cut at kMaxKeptLineBytes is one byte longer than any
      // file name: it names no file, so nothing is asked for under it.
      {std::string(NAME_MAX + 1, 'x'), false}, {std::string(kMaxKeptLineBytes, 'x'), false},
      // Hidden names are private downloads; "." and ".." are no files.
      {".", false}, {"..", false}, {".client.jar", false},
      // The launcher's own files, a signature, the version file's name.
      {"forms.dat", false}, {"forms.dat.minisig", false}, {"forms.timestamp", false}, {"forms.lock", false},
      {"forms.verified", false}, {"forms.log", false}, {"forms.log.1", false}, {"forms.failure", false},
      {"client.jar.minisig", false}, {"verzija1.txt", false},
      // A package's class archive, whatever its runtime's tag.
      {"client.jar.0123456789abcdef.jsa", false}, {"client.jsa", false}, {"client.jsa.jar", true},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(IsValidPackageName(name), valid) << name;
    EXPECT_EQ(PackageNameRefusal(name).has_value(), !valid) << name;
  }
}

}  // namespace
}  // namespace launcher
