/*
 * Checks the minisign signature and public-key parsers against text built here: SignatureFile puts
 * together the four lines, an untrusted comment, the base64 of algorithm, key id and signature, a
 * trusted comment, and the base64 global signature, and each refused case changes one part of it.
 * The parse test reads ED as prehashed and Ed as legacy, and the key tests start from the demo key
 * file.
 */
#include "verify/minisign_format.h"

#include <gtest/gtest.h>
#include <fstream>
#include <string>

namespace verify {
namespace {

std::string Base64(const std::string& bytes) { return verify::EncodeBase64(bytes); }

// An 8-byte key id and 64-byte signatures, each filled with one repeated byte, so the cases can
// change lengths by exactly one.
const std::string kKeyId = "\x01\x02\x03\x04\x05\x06\x07\x08";
const std::string kSig(64, '\x5a');
const std::string kGlobal(64, '\xa5');

// The same line ending follows each of the four lines, so the line-end tests change them all at
// once.
std::string SignatureFile(const std::string& algorithm = "ED", const std::string& end = "\n") {
  return "untrusted comment: signature from minisign secret key" + end +
         Base64(algorithm + kKeyId + kSig) + end +
         "trusted comment: timestamp:1\tfile:a.jar\thashed" + end + Base64(kGlobal) + end;
}

TEST(MinisignSignature, ParsesEveryFieldOfAWellFormedFile) {
  const auto parsed = ParseSignature(SignatureFile());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::kPrehashed);
  EXPECT_EQ(std::string(parsed->keyId.begin(), parsed->keyId.end()), kKeyId);
  EXPECT_EQ(std::string(parsed->signature.begin(), parsed->signature.end()), kSig);
  EXPECT_EQ(parsed->trustedComment, "timestamp:1\tfile:a.jar\thashed");
  EXPECT_EQ(std::string(parsed->globalSignature.begin(), parsed->globalSignature.end()), kGlobal);

  const auto legacy = ParseSignature(SignatureFile("Ed"));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->algorithm, SignatureAlgorithm::kLegacy);
}

TEST(MinisignSignature, AcceptsOnlyTheAllowedLineEnds) {
  EXPECT_TRUE(ParseSignature(SignatureFile("ED", "\r\n")));
  std::string noFinalEnd = SignatureFile();
  noFinalEnd.pop_back();
  EXPECT_TRUE(ParseSignature(noFinalEnd));

  // A lone CR, CR CR LF, or a stray CR inside the trusted comment are all refused.
  EXPECT_FALSE(ParseSignature(SignatureFile("ED", "\r")));
  EXPECT_FALSE(ParseSignature(SignatureFile("ED", "\r\r\n")));
  std::string strayCr = SignatureFile();
  strayCr.insert(strayCr.find("timestamp"), "\r");
  EXPECT_FALSE(ParseSignature(strayCr));
}

TEST(MinisignSignature, RefusesEveryMalformedVariant) {
  const std::string good = SignatureFile();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string blob = Base64("ED" + kKeyId + kSig);
  const std::string global = Base64(kGlobal);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"five lines", good + "extra\n"},
      {"trailing empty line", good + "\n"},
      {"untrusted prefix", replaced("untrusted comment: ", "untrusted comment:")},
      {"trusted prefix", replaced("trusted comment: ", "Trusted comment: ")},
      {"unknown algorithm", replaced(blob, Base64("XD" + kKeyId + kSig))},
      {"signature blob short", replaced(blob, Base64("ED" + kKeyId + kSig.substr(1)))},
      {"signature blob long", replaced(blob, Base64("ED" + kKeyId + kSig + "x"))},
      {"global short", replaced(global, Base64(kGlobal.substr(1)))},
      {"global long", replaced(global, Base64(kGlobal + "x"))},
      {"padding missing", replaced(blob, blob.substr(0, blob.size() - 1))},
      {"url-safe alphabet", replaced(global, std::string(86, '_') + "==")},
      {"blank inside base64", replaced(global, global.substr(0, 10) + " " + global.substr(10))},
      {"over the size cap", replaced("untrusted comment: ", "untrusted comment: " +
                                                              std::string(kMaxSignatureFileBytes, 'c'))},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(ParseSignature(bytes)) << name;
}

TEST(MinisignPublicKey, ParsesTheDemoKeyAndRefusesOtherLengthsAndAlgorithms) {
  std::ifstream file(DEZEZ_TEST_KEYS_DIR "/demo.pub");
  std::string comment, line;
  ASSERT_TRUE(std::getline(file, comment) && std::getline(file, line));
  // The key line is the file's second line; its blob is Ed, the 8-byte key id and 32 key bytes, 42
  // bytes in all.
  const auto key = ParsePublicKey(line);
  ASSERT_TRUE(key);
  // The comment shows the key id as a little-endian number.
  char shown[17];
  // Bytes are printed from the last to the first, two hex digits each; size 3 leaves room for the
  // NUL, so shown ends terminated after the eighth write.
  for (int i = 0; i < 8; ++i) std::snprintf(shown + 2 * i, 3, "%02X", key->keyId[7 - i]);
  EXPECT_NE(comment.find(shown), std::string::npos) << comment;

  const std::string keyBytes(32, 'k');
  EXPECT_TRUE(ParsePublicKey(Base64("Ed" + kKeyId + keyBytes)));
  // For keys only Ed is taken; ED, a byte less or more, a trailing newline and empty text are
  // refused.
  EXPECT_FALSE(ParsePublicKey(Base64("ED" + kKeyId + keyBytes)));
  EXPECT_FALSE(ParsePublicKey(Base64("Ed" + kKeyId + keyBytes.substr(1))));
  EXPECT_FALSE(ParsePublicKey(Base64("Ed" + kKeyId + keyBytes + "k")));
  EXPECT_FALSE(ParsePublicKey(line + "\n"));
  EXPECT_FALSE(ParsePublicKey(""));
}

}  // namespace
}  // namespace verify
