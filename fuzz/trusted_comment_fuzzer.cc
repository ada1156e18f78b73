// The trusted-comment reader on any text. Whatever it accepts must occur in
// it as a whole field, and a comment formatted from the fields it read
// must read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "verify/trusted_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const verify::TrustedComment parsed = verify::ParseTrustedComment(text);
  if (parsed.problem != verify::TrustedCommentProblem::kNone) {
    FUZZ_CHECK(!parsed.timestamp && !parsed.file && !parsed.packageSize);
    return 0;
  }
  // Fields carry no tab, and a value read from the text occurs in it.
  if (parsed.file) {
    FUZZ_CHECK(parsed.file->find('\t') == std::string::npos);
    FUZZ_CHECK(text.find("file:" + *parsed.file) != std::string_view::npos);
  }

  if (parsed.file && parsed.timestamp) {
    if (const auto again = verify::FormatTrustedComment(*parsed.timestamp, *parsed.file)) {
      const verify::TrustedComment back = verify::ParseTrustedComment(*again);
      FUZZ_CHECK(back.problem == verify::TrustedCommentProblem::kNone);
      FUZZ_CHECK(back.timestamp == parsed.timestamp && back.file == parsed.file);
    }
  }
  return 0;
}
