/*
 * Parses minisign public keys and signature files from raw bytes. SplitMinisignLines cuts the text
 * into lines, and DecodeBase64Exactly turns a line into a blob of one fixed length. The parsers
 * then check the two-byte tag and copy the key id, key or signatures out of the blob at fixed
 * offsets. Malformed input yields an empty optional, not an exception.
 */
#include "verify/minisign_format.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace verify {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Tag, key id, then key or signature: 2 + 8 + 32 = 42 bytes for a key and 2 + 8 + 64 = 74 for a
// signature, whose base64 lines are 56 and 100 characters long.
constexpr std::size_t kPublicKeyBlobBytes = 2 + kKeyIdBytes + kPublicKeyBytes;
constexpr std::size_t kSignatureBlobBytes = 2 + kKeyIdBytes + kSignatureBytes;

// Copies exactly N bytes; callers pass offsets into blobs whose length DecodeBase64Exactly has
// already fixed, so the read stays inside them.
template <std::size_t N>
void CopyInto(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts a terminating NUL as well: 42 bytes give 57, trimmed to 56 below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// The whole input must be consumed, so trailing garbage or a short blob fails.
std::optional<std::vector<std::uint8_t>> DecodeBase64Exactly(std::string_view text, std::size_t expected) {
  // An empty line is refused outright, even when expected is zero.
  if (text.empty()) return std::nullopt;
  // libsodium 1.0.18 decodes every byte from 0x80 up as "/": only the
  // alphabet and its padding may reach it.
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
      std::string_view::npos)
    return std::nullopt;
  // The output is sized to expected, so text that would decode to more bytes makes the decoder
  // fail.
  std::vector<std::uint8_t> out(expected);
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // With no ignore set, an end short of the text means the decoder stopped on a character it did
  // not take, and a decoded count short of expected catches a blob that is too short.
  if (end != text.data() + text.size() || decoded != expected) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string_view>> SplitMinisignLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    // Without a further "\n" the rest becomes the last line and the loop ends, so "a\nb\n" gives
    // two lines and "a\n\nb" gives three, the middle one empty.
    bytes = lf == std::string_view::npos ? std::string_view{} : bytes.substr(lf + 1);
    // A "\r" is stripped only before "\n", so a last line ending in "\r" keeps it and fails below.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    lines.push_back(line);
  }
  return lines;
}

std::optional<PublicKey> ParsePublicKey(std::string_view base64Line) {
  const auto blob = DecodeBase64Exactly(base64Line, kPublicKeyBlobBytes);
  // The key blob must carry the "Ed" tag; any other tag is refused.
  if (!blob || (*blob)[0] != 'E' || (*blob)[1] != 'd') return std::nullopt;
  PublicKey key;
  CopyInto(key.keyId, blob->data() + 2);
  CopyInto(key.key, blob->data() + 2 + kKeyIdBytes);
  return key;
}

std::optional<Signature> ParseSignature(std::string_view fileBytes) {
  // The size is checked before splitting, so an oversized input is never scanned.
  if (fileBytes.size() > kMaxSignatureFileBytes) return std::nullopt;
  const auto lines = SplitMinisignLines(fileBytes);
  if (!lines || lines->size() != 4) return std::nullopt;
  const std::string_view untrusted = (*lines)[0];
  const std::string_view trusted = (*lines)[2];
  if (!untrusted.starts_with(kUntrustedPrefix) || !trusted.starts_with(kTrustedPrefix))
    return std::nullopt;

  const auto blob = DecodeBase64Exactly((*lines)[1], kSignatureBlobBytes);
  const auto global = DecodeBase64Exactly((*lines)[3], kSignatureBytes);
  if (!blob || !global) return std::nullopt;

  Signature signature;
  // The tag picks the algorithm by the case of its second letter; both kinds are parsed here.
  if ((*blob)[0] == 'E' && (*blob)[1] == 'D')
    signature.algorithm = SignatureAlgorithm::kPrehashed;
  else if ((*blob)[0] == 'E' && (*blob)[1] == 'd')
    signature.algorithm = SignatureAlgorithm::kLegacy;
  else
    return std::nullopt;
  CopyInto(signature.keyId, blob->data() + 2);
  CopyInto(signature.signature, blob->data() + 2 + kKeyIdBytes);
  // Only the trusted comment's text is kept; the untrusted line is checked for its prefix and then
  // dropped.
  signature.trustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
  CopyInto(signature.globalSignature, global->data());
  return signature;
}

}  // namespace verify
