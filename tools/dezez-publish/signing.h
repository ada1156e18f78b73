// Signatures in minisign's format, made in-process: a publisher machine needs
// no minisign, and what comes out is checked by the launcher's own verifier.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret_key.h"
#include "verify/file_hash.h"

namespace publish {

/// The hash a signature covers, taken while a file is copied: the
/// launcher's verifier's own.
using verify::FileHash;
using verify::FileHasher;

/// The four lines of a signature file for a file with this hash: the
/// signature over the hash, the trusted comment, and the global signature
/// over both. Nothing when the comment cannot stand on one line.
std::optional<std::string> SignatureFile(const SecretKey& key, const FileHash& hash, std::string_view trustedComment);

}  // namespace publish
