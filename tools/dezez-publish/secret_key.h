// minisign's secret-key file, read into the key pair it holds. Unencrypted
// keys (made with "minisign -G -W") and password-protected ones (scrypt, as
// minisign derives it) are both read; nothing is written back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include "platform/result.h"
#include "verify/minisign_format.h"

namespace publish {

/// An Ed25519 secret key as libsodium holds it: the 32-byte seed followed by
/// the 32-byte public key.
inline constexpr std::size_t kSecretKeyBytes = 64;

struct SecretKey {
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();  ///< wipes the key

  verify::KeyId keyId{};
  std::array<std::uint8_t, kSecretKeyBytes> key{};
  /// Whether the file sealed it with a password.
  bool encrypted = false;
  /// The public half, as launchers hold it.
  verify::PublicKey PublicHalf() const;
};

/// A secret-key file is two short lines; anything larger is not one.
inline constexpr std::size_t kMaxSecretKeyFileBytes = 4096;

/// scrypt limits a key file may ask for. minisign asks for 1 GiB and 2^25
/// operations; a file asking for far more is refused rather than allowed to
/// take the machine's memory.
inline constexpr std::uint64_t kMaxKdfMemoryBytes = 4ULL << 30;
inline constexpr std::uint64_t kMaxKdfOperations = 1ULL << 32;

/// Asked for the password only when the key is encrypted.
using PasswordSource = std::function<std::string()>;

/// The key pair, or why the file is not a usable minisign secret key (a
/// sentence naming what was expected and what was found).
platform::Expected<SecretKey, std::string> ReadSecretKey(std::string_view fileBytes, const PasswordSource& password);

}  // namespace publish
