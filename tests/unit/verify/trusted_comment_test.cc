/*
 * Tests the parser and formatter for the tab-separated trusted comment in a minisign signature. A
 * table gives comment texts and the problem and fields each must yield, and round trips go through
 * FormatTrustedComment, including the optional package-size field. The last test checks the
 * comment written by the external minisign command on a freshly signed file, so it needs that
 * command and the test key folder.
 */
#include "verify/trusted_comment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/process.h"

namespace verify {
namespace {

using P = TrustedCommentProblem;

// One table row: the comment text and what ParseTrustedComment must return. Rows written with {}
// expect no timestamp and no file, so a refused comment must also yield no fields at all.
struct Case {
  const char* name;
  std::string text;
  P problem;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::string> file;
};

TEST(TrustedComment, ReadsTheFieldsOrSaysWhyNot) {
  // Only a tab separates fields, so in "timestamp:1 file:a.jar" the timestamp value is "1
  // file:a.jar" and is refused. A timestamp is plain decimal digits, with no sign, blank or
  // prefix, of at most 20 digits and no more than UINT64_MAX, so 18446744073709551616 and a
  // 21-digit zero-padded 1 both fail.
  const Case cases[] = {
      {"minisign default", "timestamp:1700000000\tfile:a.jar\thashed", P::kNone, 1700000000, "a.jar"},
      {"fields in any order", "hashed\tfile:a.jar\ttimestamp:5", P::kNone, 5, "a.jar"},
      {"no fields at all", "made by hand", P::kNone, std::nullopt, std::nullopt},
      {"empty comment", "", P::kNone, std::nullopt, std::nullopt},
      {"file only", "file:verzija1.txt", P::kNone, std::nullopt, "verzija1.txt"},
      {"empty file value", "timestamp:1\tfile:", P::kNone, 1, ""},
      {"blanks belong to the value", "timestamp:1\tfile: a b.jar ", P::kNone, 1, " a b.jar "},
      {"colon inside the value", "file:a:b", P::kNone, std::nullopt, "a:b"},
      {"keys are case-sensitive", "File:a.jar\tTimestamp:x", P::kNone, std::nullopt, std::nullopt},
      {"key must open the field", "xfile:a.jar\tmytimestamp:1", P::kNone, std::nullopt, std::nullopt},
      {"blank-separated is one field", "timestamp:1 file:a.jar", P::kBadTimestamp, {}, {}},
      {"zero", "timestamp:0", P::kNone, 0, std::nullopt},
      {"largest 64-bit value", "timestamp:18446744073709551615", P::kNone, UINT64_MAX, std::nullopt},
      {"one beyond 64 bits", "timestamp:18446744073709551616", P::kBadTimestamp, {}, {}},
      {"21 digits", "timestamp:000000000000000000001", P::kBadTimestamp, {}, {}},
      {"empty timestamp", "timestamp:\tfile:a.jar", P::kBadTimestamp, {}, {}},
      {"signed timestamp", "timestamp:-1", P::kBadTimestamp, {}, {}},
      {"plus sign", "timestamp:+1", P::kBadTimestamp, {}, {}},
      {"trailing blank", "timestamp:1 ", P::kBadTimestamp, {}, {}},
      {"hex", "timestamp:0x10", P::kBadTimestamp, {}, {}},
      {"two files", "file:a.jar\tfile:b.jar", P::kRepeatedFile, {}, {}},
      {"same file twice", "file:a.jar\tfile:a.jar", P::kRepeatedFile, {}, {}},
      {"two timestamps", "timestamp:1\ttimestamp:2", P::kRepeatedTimestamp, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustedComment parsed = ParseTrustedComment(c.text);
    // The problem's name is streamed on failure because the enum alone prints as a number.
    EXPECT_EQ(parsed.problem, c.problem) << TrustedCommentProblemName(parsed.problem);
    EXPECT_EQ(parsed.timestamp, c.timestamp);
    EXPECT_EQ(parsed.file, c.file);
  }
}

TEST(TrustedComment, FormatsWhatMinisignWritesAndReadsItBack) {
  EXPECT_EQ(FormatTrustedComment(1700000000, "dezez-client-2.0.jar"),
            "timestamp:1700000000\tfile:dezez-client-2.0.jar\thashed");
  const auto text = FormatTrustedComment(UINT64_MAX, "verzija1.txt");
  ASSERT_TRUE(text);
  const TrustedComment back = ParseTrustedComment(*text);
  EXPECT_EQ(back.problem, P::kNone);
  EXPECT_EQ(back.timestamp, UINT64_MAX);
  EXPECT_EQ(back.file, "verzija1.txt");

  // A name holding a tab, newline, carriage return or NUL byte, or one byte over
  // kMaxTrustedFileNameBytes, gets no comment at all; the check after the loop shows that a name
  // of exactly the limit is accepted.
  for (const std::string& bad : {std::string("a\tb"), std::string("a\nb"), std::string("a\rb"),
                                std::string("a\0b", 3), std::string(kMaxTrustedFileNameBytes + 1, 'a')})
    EXPECT_FALSE(FormatTrustedComment(1, bad)) << bad.size();
  EXPECT_TRUE(FormatTrustedComment(1, std::string(kMaxTrustedFileNameBytes, 'a')));
}

// A version file's comment carries the size of the package it names.
TEST(TrustedComment, CarriesAPackageSize) {
  // The size field sits between the file field and the closing "hashed", and UINT64_MAX survives
  // the round trip.
  EXPECT_EQ(FormatTrustedComment(1700000000, "verzija1.txt", 314159),
            "timestamp:1700000000\tfile:verzija1.txt\tpackage-size:314159\thashed");
  const TrustedComment back = ParseTrustedComment(*FormatTrustedComment(5, "verzija1.txt", UINT64_MAX));
  EXPECT_EQ(back.problem, P::kNone);
  EXPECT_EQ(back.packageSize, UINT64_MAX);
  EXPECT_EQ(back.timestamp, 5u);
  EXPECT_FALSE(ParseTrustedComment("timestamp:1\tfile:a.jar").packageSize);
  const std::pair<const char*, TrustedCommentProblem> refused[] = {
      {"package-size:1\tpackage-size:1", P::kRepeatedPackageSize}, {"package-size:", P::kBadPackageSize},
      {"package-size:-1", P::kBadPackageSize},  {"package-size:1 ", P::kBadPackageSize},
      {"package-size:18446744073709551616", P::kBadPackageSize}};
  // Each refused text must leave packageSize empty as well as report its problem: a repeated
  // field, an empty value, a sign, a trailing blank, or one past UINT64_MAX.
  for (const auto& [text, problem] : refused) {
    const TrustedComment parsed = ParseTrustedComment(text);
    EXPECT_EQ(parsed.problem, problem) << text;
    EXPECT_FALSE(parsed.packageSize) << text;
  }
}

// The comment the real minisign writes is what the parser is for.
TEST(TrustedComment, ReadsTheCommentTheRealMinisignWrites) {
  testsupport::TempDir dir;
  const std::string file = dir / "dezez client.jar";
  testsupport::WriteFile(file, "client bytes");
  ASSERT_EQ(testsupport::Run({"minisign", "-S", "-s", DEZEZ_TEST_KEYS_DIR "/demo.key", "-m", file}).exitStatus, 0);
  const std::string signature = testsupport::ReadFile(file + ".minisig");
  // The newline before the label matters because the signature's first line, "untrusted comment:
  // ", also contains "trusted comment: ".
  const std::string prefix = "\ntrusted comment: ";  // not the untrusted one
  const std::size_t at = signature.find(prefix);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = signature.find('\n', at);
  const TrustedComment parsed = ParseTrustedComment(signature.substr(at + prefix.size(), end - at - prefix.size()));
  EXPECT_EQ(parsed.problem, P::kNone);
  EXPECT_EQ(parsed.file, "dezez client.jar");
  ASSERT_TRUE(parsed.timestamp);
  // The signing time differs on every run, so only a lower bound is checked.
  EXPECT_GT(*parsed.timestamp, 1500000000u);
}

}  // namespace
}  // namespace verify
