// The base64 decoder of the system's libsodium reads every byte from 0x80 up
// as if it were "/", so a key or signature line that holds such a byte was
// taken although it is not base64 at all. Found by the minisign_format
// fuzzer: a real signature file with one base64 character changed to 0x9a.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/minisign.h"
#include "verify/minisign_format.h"

namespace verify {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(FuzzRegressionMinisignBase64, SignatureWithAByteOutsideTheAlphabetIsRefused) {
  std::string input =
      ReadFile(DEZEZ_FUZZ_CORPUS_DIR "/minisign_format/crash_high_byte_in_base64");
  input.resize(input.find('\0'));  // the fuzz input's package name follows a NUL
  ASSERT_NE(input.find('\x9a'), std::string::npos);
  EXPECT_FALSE(ParseSignature(input));
  // The same file with a character of the alphabet in that place is well formed.
  input[input.find('\x9a')] = '/';
  EXPECT_TRUE(ParseSignature(input));
}

TEST(FuzzRegressionMinisignBase64, KeyLineWithAByteOutsideTheAlphabetIsRefused) {
  const std::string line = testsupport::PublicKeyLine(DEZEZ_TEST_KEYS_DIR "/demo.pub");
  ASSERT_TRUE(ParsePublicKey(line));
  for (const char high : {'\x80', '\x9a', '\xff'}) {
    std::string changed = line;
    changed[10] = high;
    EXPECT_FALSE(ParsePublicKey(changed)) << "byte " << int(static_cast<unsigned char>(high));
  }
}

}  // namespace
}  // namespace verify
