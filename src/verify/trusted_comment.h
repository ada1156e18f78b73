// The fields of a minisign trusted comment. minisign writes
// "timestamp:SECONDS\tfile:NAME\thashed" unless told otherwise: fields
// separated by tabs, each "key:value" or a bare word. Pure functions on the
// text; it is trustworthy only once the global signature over it verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verify {

/// Why a trusted comment could not be read. A field the checks rely on that
/// appears twice is refused rather than guessed at: a reader taking the first
/// and another taking the last would disagree about what was signed.
enum class TrustedCommentProblem {
  kNone,
  kRepeatedTimestamp,  ///< two "timestamp:" fields
  kRepeatedFile,       ///< two "file:" fields
  kBadTimestamp,       ///< a "timestamp:" value that is not 1 to 20 decimal digits within 64 bits
  kRepeatedPackageSize,  ///< two "package-size:" fields
  kBadPackageSize,       ///< a "package-size:" value that is not 1 to 20 decimal digits within 64 bits
};

/// A short English name of the problem, for tests and tools.
const char* TrustedCommentProblemName(TrustedCommentProblem problem);

struct TrustedComment {
  TrustedCommentProblem problem = TrustedCommentProblem::kNone;
  std::optional<std::uint64_t> timestamp;  ///< seconds since 1970, as minisign writes it
  std::optional<std::string> file;         ///< the value of "file:", taken byte for byte
  /// The value of "package-size:": in a version file's comment, the size in
  /// bytes of the package its last line names.
  std::optional<std::uint64_t> packageSize;
};

/// Reads the "timestamp:", "file:" and "package-size:" fields; other fields
/// are ignored. Keys
/// are compared by exact bytes ("File:" is another field). When `problem` is
/// not kNone the fields are left empty.
TrustedComment ParseTrustedComment(std::string_view text);

/// A timestamp value as the comment carries it: 1 to 20 decimal digits,
/// nothing else, within 64 bits.
std::optional<std::uint64_t> ParseTimestampValue(std::string_view digits);

/// Longest "file:" value FormatTrustedComment writes; minisign caps the whole
/// comment at 8192 bytes.
inline constexpr std::size_t kMaxTrustedFileNameBytes = 4096;

/// The comment minisign would write for this file at this time:
/// "timestamp:SECONDS\tfile:NAME\thashed". Nothing when the name cannot be
/// carried (a tab, CR, LF or NUL, or longer than kMaxTrustedFileNameBytes).
std::optional<std::string> FormatTrustedComment(std::uint64_t timestamp, std::string_view fileName);

/// The same with "\tpackage-size:BYTES" before "\thashed": a version file's
/// comment, carrying the size of the package it names.
std::optional<std::string> FormatTrustedComment(std::uint64_t timestamp, std::string_view fileName,
                                                std::uint64_t packageSize);

}  // namespace verify
