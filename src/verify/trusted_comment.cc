/*
 * Reads and writes the tab-separated fields of a minisign trusted comment. ParseTrustedComment
 * walks the text one field at a time and keeps the three keys it knows. A repeated key or an
 * unreadable number goes through Refused, which hands back a comment whose fields are all empty.
 * ParseTimestampValue reads both numeric fields. The three-argument FormatTrustedComment builds on
 * the two-argument one and puts its extra field just before the closing "hashed" word.
 */
#include "verify/trusted_comment.h"

#include <limits>

namespace verify {

namespace {

constexpr std::string_view kTimestampKey = "timestamp:";
constexpr std::string_view kFileKey = "file:";
constexpr std::string_view kPackageSizeKey = "package-size:";
constexpr std::size_t kMaxTimestampDigits = 20;  // 2^64 - 1 has 20 digits

TrustedComment Refused(TrustedCommentProblem problem) {
  TrustedComment comment;
  comment.problem = problem;
  return comment;
}

}  // namespace

const char* TrustedCommentProblemName(TrustedCommentProblem problem) {
  switch (problem) {
    case TrustedCommentProblem::kNone: return "none";
    case TrustedCommentProblem::kRepeatedTimestamp: return "timestamp field repeated";
    case TrustedCommentProblem::kRepeatedFile: return "file field repeated";
    case TrustedCommentProblem::kBadTimestamp: return "timestamp not a decimal number of seconds";
    case TrustedCommentProblem::kRepeatedPackageSize: return "package-size field repeated";
    case TrustedCommentProblem::kBadPackageSize: return "package-size not a decimal number of bytes";
  }
  return "unknown";
}

std::optional<std::uint64_t> ParseTimestampValue(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxTimestampDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check catches overflow before it happens, because value*10+digit fits only while value
    // <= (max - digit)/10. For "18446744073709551615" the last step has value 1844674407370955161
    // and a bound of 1844674407370955161, so it passes. A final 6 lowers the bound to
    // 1844674407370955160, and the value is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

TrustedComment ParseTrustedComment(std::string_view text) {
  TrustedComment comment;
  // Each pass takes the text up to the next tab. An empty text or a trailing tab yields one empty
  // field, which matches no key, so "" parses to a comment with no fields and no problem.
  while (true) {
    const std::size_t tab = text.find('\t');
    const std::string_view field = text.substr(0, tab);
    if (field.starts_with(kTimestampKey)) {
      if (comment.timestamp) return Refused(TrustedCommentProblem::kRepeatedTimestamp);
      comment.timestamp = ParseTimestampValue(field.substr(kTimestampKey.size()));
      if (!comment.timestamp) return Refused(TrustedCommentProblem::kBadTimestamp);
    } else if (field.starts_with(kFileKey)) {
      if (comment.file) return Refused(TrustedCommentProblem::kRepeatedFile);
      comment.file = std::string(field.substr(kFileKey.size()));
    } else if (field.starts_with(kPackageSizeKey)) {
      if (comment.packageSize) return Refused(TrustedCommentProblem::kRepeatedPackageSize);
      comment.packageSize = ParseTimestampValue(field.substr(kPackageSizeKey.size()));
      if (!comment.packageSize) return Refused(TrustedCommentProblem::kBadPackageSize);
    }
    if (tab == std::string_view::npos) return comment;
    text.remove_prefix(tab + 1);
  }
}

std::optional<std::string> FormatTrustedComment(std::uint64_t timestamp, std::string_view fileName) {
  // The explicit length 4 keeps the NUL in the set of refused bytes; a plain literal would stop at
  // it.
  if (fileName.size() > kMaxTrustedFileNameBytes ||
      fileName.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos)
    return std::nullopt;
  std::string text(kTimestampKey);
  text += std::to_string(timestamp);
  text += '\t';
  text += kFileKey;
  text += fileName;
  text += "\thashed";
  return text;
}

std::optional<std::string> FormatTrustedComment(std::uint64_t timestamp, std::string_view fileName,
                                                std::uint64_t packageSize) {
  std::optional<std::string> text = FormatTrustedComment(timestamp, fileName);
  if (!text) return text;
  // The two-argument form always ends in "\thashed", so the new field goes just before it:
  // "timestamp:5\tfile:a\thashed" becomes "timestamp:5\tfile:a\tpackage-size:9\thashed".
  text->insert(text->size() - std::string_view("\thashed").size(),
               "\t" + std::string(kPackageSizeKey) + std::to_string(packageSize));
  return text;
}

}  // namespace verify
