/*
 * Decodes a minisign secret-key file. It checks the two lines and the base64 key line, then reads
 * the fixed byte layout set out by the offsets below. When the key derivation field is "Sc", it
 * asks for the password and removes scrypt's key stream from the sealed part by XOR. The recovered
 * key is then checked by checksum when encrypted, and always by rederiving its public half.
 */
#include "secret_key.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace publish {

namespace {

// The decoded key line, as minisign lays it out.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kLimitBytes = 8;  // little-endian 64-bit
constexpr std::size_t kChecksumBytes = 32;
// Three two-byte algorithm fields come first (signature, key derivation, checksum), so the salt
// starts at byte 6, the operations limit at 38, the memory limit at 46 and the sealed part at 54.
constexpr std::size_t kSaltAt = 3 * kAlgorithmBytes;
constexpr std::size_t kOpsLimitAt = kSaltAt + kSaltBytes;
constexpr std::size_t kMemLimitAt = kOpsLimitAt + kLimitBytes;
// What scrypt's key stream covers: key id, secret key and their checksum.
constexpr std::size_t kSealedAt = kMemLimitAt + kLimitBytes;
constexpr std::size_t kSealedBytes = verify::kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
constexpr std::size_t kKeyBlobBytes = kSealedAt + kSealedBytes;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// Byte 0 ends least significant: byte 7 is taken first and each later byte is shifted in below it,
// so 01 00 00 00 00 00 00 00 reads as 1 and 00 00 00 02 00 00 00 00 as 2^25.
std::uint64_t LittleEndian64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes.substr(0, 8)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out + "\"";
}

// Wipes what it holds when it goes, on every path.
struct WipedBytes {
  explicit WipedBytes(std::size_t size) : bytes(size) {}
  ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  std::vector<std::uint8_t> bytes;
};

/// Why the file is not a usable key, as ReadSecretKey reports it.
platform::Unexpected<std::string> Problem(std::string sentence) { return {std::move(sentence)}; }

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

verify::PublicKey SecretKey::PublicHalf() const {
  verify::PublicKey half;
  half.keyId = keyId;
  // The trailing public-key bytes of the 64-byte key, the part after the seed.
  std::memcpy(half.key.data(), key.data() + kSecretKeyBytes - verify::kPublicKeyBytes, verify::kPublicKeyBytes);
  return half;
}

platform::Expected<SecretKey, std::string> ReadSecretKey(std::string_view fileBytes, const PasswordSource& password) {
  if (sodium_init() < 0) return Problem("libsodium could not be initialised");
  if (fileBytes.size() > kMaxSecretKeyFileBytes)
    return Problem("expected a secret-key file of two short lines, found " + std::to_string(fileBytes.size()) +
                   " bytes");
  const auto lines = verify::SplitMinisignLines(fileBytes);
  if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(kUntrustedPrefix))
    return Problem("expected an \"untrusted comment:\" line and a key line, as minisign writes them");
  const auto decoded = verify::DecodeBase64Exactly((*lines)[1], kKeyBlobBytes);
  if (!decoded)
    return Problem("expected a key line of " + std::to_string(kKeyBlobBytes) +
                   " bytes in base64, found something else");
  // The bytes go into a wiped buffer because the XOR below decrypts the sealed part in place,
  // inside this buffer.
  WipedBytes blob(decoded->size());
  blob.bytes = *decoded;
  const std::string_view algorithms(reinterpret_cast<const char*>(blob.bytes.data()), kSaltAt);
  if (algorithms.substr(0, 2) != "Ed")
    return Problem("expected the signature algorithm \"Ed\", found " + Quoted(algorithms.substr(0, 2)));
  if (algorithms.substr(4, 2) != "B2")
    return Problem("expected the checksum algorithm \"B2\", found " + Quoted(algorithms.substr(4, 2)));

  std::uint8_t* sealed = blob.bytes.data() + kSealedAt;
  const std::string_view kdf = algorithms.substr(2, 2);
  const bool encrypted = kdf == "Sc";
  if (encrypted) {
    // The limits are read and bounded before the password is asked for, so a file asking for more
    // than the caps is refused without a prompt or an allocation.
    const std::uint64_t operations = LittleEndian64(blob.bytes.data() + kOpsLimitAt);
    const std::uint64_t memory = LittleEndian64(blob.bytes.data() + kMemLimitAt);
    if (operations > kMaxKdfOperations || memory > kMaxKdfMemoryBytes)
      return Problem("expected scrypt limits of at most " + std::to_string(kMaxKdfOperations) + " operations and " +
                     std::to_string(kMaxKdfMemoryBytes) + " bytes, found " + std::to_string(operations) + " and " +
                     std::to_string(memory));
    std::string secret = password();
    WipedBytes stream(kSealedBytes);
    // scrypt stretches the password with the file's salt into exactly as many bytes as the sealed
    // part, so the XOR below recovers key id, secret key and checksum together.
    const int derived =
        crypto_pwhash_scryptsalsa208sha256(stream.bytes.data(), stream.bytes.size(), secret.data(), secret.size(),
                                           blob.bytes.data() + kSaltAt, operations, static_cast<std::size_t>(memory));
    sodium_memzero(secret.data(), secret.size());
    if (derived != 0) return Problem("scrypt could not derive the key (out of memory?)");
    for (std::size_t i = 0; i < kSealedBytes; ++i) sealed[i] ^= stream.bytes[i];
  } else if (kdf != std::string_view("\0\0", 2)) {
    // Reached when the field is neither "Sc" nor two zero bytes, which mark an unencrypted key.
    return Problem("expected the key derivation \"Sc\" or none, found " + Quoted(kdf));
  }

  SecretKey key;
  key.encrypted = encrypted;
  std::memcpy(key.keyId.data(), sealed, verify::kKeyIdBytes);
  std::memcpy(key.key.data(), sealed + verify::kKeyIdBytes, kSecretKeyBytes);
  const std::uint8_t* storedChecksum = sealed + verify::kKeyIdBytes + kSecretKeyBytes;

  // The checksum is how a wrong password shows. minisign leaves it zero in
  // unencrypted keys, so there the key pair's own consistency below decides.
  std::array<std::uint8_t, kChecksumBytes> checksum{};
  // Unkeyed BLAKE2b over the signature algorithm bytes ("Ed"), the key id and the key, in that
  // order; any other inputs or order would reject every correct password.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, blob.bytes.data(), kAlgorithmBytes);
  crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  const bool checksumMatches = sodium_memcmp(checksum.data(), storedChecksum, kChecksumBytes) == 0;
  if (encrypted && !checksumMatches)
    return Problem("the password does not open this key (its checksum does not match)");

  // The public half must be the one the seed makes: a damaged file would
  // otherwise sign with a key that no public key checks.
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> derivedPublic{};
  WipedBytes derivedSecret(crypto_sign_SECRETKEYBYTES);
  // Rederives the pair from the first 32 bytes, the seed, and compares the public key it gives
  // with the key's trailing bytes; derivedSecret is wiped because it holds the secret key too.
  crypto_sign_seed_keypair(derivedPublic.data(), derivedSecret.bytes.data(), key.key.data());
  if (std::memcmp(derivedPublic.data(), key.key.data() + crypto_sign_SEEDBYTES, derivedPublic.size()) != 0)
    return Problem("expected a secret key whose public half follows from its seed, found one that does not");
  // The local is copied into the result, and its destructor then wipes its key bytes.
  return key;
}

}  // namespace publish
