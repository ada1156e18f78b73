// A whole release into the web server's /public/ folder: the package and its
// signature first, then the version file naming it and its signature, each
// moved into place by a rename, so that launchers fetching at any moment get
// the old release or the new one. Every refusal is decided before the first
// rename and leaves the folder as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "release_folder.h"
#include "secret_key.h"

namespace publish {

struct PublishRequest {
  std::string secretKeyFile;
  std::string publicDir;
  std::string packageFile;
  std::string publicKey;    ///< the base64 line compiled into this build
  std::uint64_t now = 0;    ///< the timestamp both signatures carry
  PasswordSource password;  ///< asked only for an encrypted key
  StepObserver beforeStep;  ///< told of each change to the release folder
};

/// Publishes; one line per file on `out`, the reason of a refusal or failure
/// on `err`. 0 when the release is in place and verified, 1 otherwise.
int Publish(const PublishRequest& request, std::FILE* out, std::FILE* err);

}  // namespace publish
