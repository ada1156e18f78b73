// The minisign key and signature parsers on any bytes: a signature file or
// a key line (the trusted comment's fields have a fuzz target of their own).
// Whatever parses must be exactly what a canonical file with the same fields
// holds: base64 is checked strictly, so re-encoding the fields gives back the
// very lines that were read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "verify/minisign_format.h"

namespace {

std::string Base64(const std::string& bytes) { return verify::EncodeBase64(bytes); }

template <typename Bytes>
std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool SameSignature(const verify::Signature& a, const verify::Signature& b) {
  return a.algorithm == b.algorithm && a.keyId == b.keyId && a.signature == b.signature &&
         a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

/// The lines of TEXT as the signature format reads them (line ends removed).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::string_view text = input;

  if (const auto key = verify::ParsePublicKey(text)) {
    FUZZ_CHECK(text == Base64("Ed" + Text(key->keyId) + Text(key->key)));
  }
  for (std::string_view line : Lines(text)) {
    if (const auto key = verify::ParsePublicKey(line))
      FUZZ_CHECK(line == Base64("Ed" + Text(key->keyId) + Text(key->key)));
  }

  if (const auto signature = verify::ParseSignature(text)) {
    FUZZ_CHECK(text.size() <= verify::kMaxSignatureFileBytes);
    FUZZ_CHECK(signature->trustedComment.find_first_of("\r\n") == std::string::npos);
    const std::vector<std::string_view> lines = Lines(text);
    FUZZ_CHECK(lines.size() == 4);
    const std::string algorithm =
        signature->algorithm == verify::SignatureAlgorithm::kPrehashed ? "ED" : "Ed";
    FUZZ_CHECK(lines[1] == Base64(algorithm + Text(signature->keyId) + Text(signature->signature)));
    FUZZ_CHECK(lines[2] == "trusted comment: " + signature->trustedComment);
    FUZZ_CHECK(lines[3] == Base64(Text(signature->globalSignature)));
    // The same fields in a file of minisign's own shape read back the same.
    const std::string canonical = std::string(lines[0]) + "\n" + std::string(lines[1]) + "\n" +
                                  std::string(lines[2]) + "\n" + std::string(lines[3]) + "\n";
    const auto again = verify::ParseSignature(canonical);
    FUZZ_CHECK(again && SameSignature(*again, *signature));
  }
  return 0;
}
