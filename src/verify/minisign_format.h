// The minisign public-key and signature formats, parsed from bytes. Pure
// functions: no file, no clock, no global state, so they can be fed anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace verify {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;   // Ed25519
inline constexpr std::size_t kSignatureBytes = 64;   // Ed25519

/// A signature file is four short lines; minisign caps the untrusted comment
/// at 1024 bytes and the trusted comment at 8192, so 16 KiB holds any file it
/// writes with room to spare, and anything larger is refused unread.
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

enum class SignatureAlgorithm {
  kPrehashed,  ///< "ED": Ed25519 over the BLAKE2b-512 hash of the file
  kLegacy,     ///< "Ed": Ed25519 over the file itself (refused by the check)
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId keyId{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trustedComment;  ///< the text after "trusted comment: "
  std::array<std::uint8_t, kSignatureBytes> globalSignature{};
};

/// The base64 line of a minisign public key ("Ed", key id, key: 42 bytes).
/// Nothing when it is not exactly that.
std::optional<PublicKey> ParsePublicKey(std::string_view base64Line);

/// A whole signature file. Lines end with "\n", optionally preceded by one
/// "\r"; any other "\r" is malformed, and so is anything but exactly four
/// lines (the last line end is optional). Nothing when malformed.
std::optional<Signature> ParseSignature(std::string_view fileBytes);

/// Standard base64 with padding, the form minisign writes its lines in.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
inline std::string EncodeBase64(std::string_view bytes) {
  return EncodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

/// Decodes standard base64 with padding into exactly `expected` bytes: the
/// whole text must be the alphabet and decode to that length. Nothing else.
std::optional<std::vector<std::uint8_t>> DecodeBase64Exactly(std::string_view text, std::size_t expected);

/// The lines of a minisign file: split at "\n", one "\r" before it
/// stripped; nothing when a "\r" stands anywhere else. A last line end
/// starts no further line.
std::optional<std::vector<std::string_view>> SplitMinisignLines(std::string_view bytes);

}  // namespace verify
