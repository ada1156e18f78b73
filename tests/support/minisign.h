// Keys and signatures of the real minisign tool, for tests that check what
// the publisher's signatures make of the launcher's checks.
#pragma once

#include <string>

namespace testsupport {

/// The key line of a minisign public key file: the line after its comment.
/// Throws std::runtime_error when the file cannot be read or has no such line.
std::string PublicKeyLine(const std::string& pubFile);

/// Signs file with the secret key (one without a password) by the real
/// minisign into file + ".minisig", with this trusted comment. Throws
/// std::runtime_error, with minisign's own words, when it fails.
void SignFile(const std::string& file, const std::string& secretKey, const std::string& trustedComment);

}  // namespace testsupport
