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

#include "publish_clock.h"
#include "release_folder.h"
#include "secret_key.h"

namespace publish {

struct PublishRequest {
  std::string secretKeyFile;
  std::string publicDir;
  std::string packageFile;
  std::string publicKey;    ///< the base64 line compiled into this build
  const Clock* clock = nullptr;  ///< the time signed with (see SigningTime); required
  bool aheadOfClock = false;     ///< signing more than kMostAheadOfClockSeconds ahead is wanted
  /// The Java feature release of the bundle's runtime: a package it cannot
  /// start is refused. 0 when nobody said (then every package is refused).
  int runtimeJavaFeature = 0;
  PasswordSource password;  ///< asked only for an encrypted key
  StepObserver beforeStep;  ///< told of each change to the release folder
};

/// How far ahead of the clock the release there may be for a publish to
/// sign after it without being asked to.
inline constexpr std::uint64_t kMostAheadOfClockSeconds = 24 * 60 * 60;

/// The timestamp a release is signed with: the clock's, or one second after
/// the release already there when the clock is not after it (launchers that
/// saw that release refuse anything not newer, so a clock set back, or two
/// publishes in one second, must not stop the next release).
std::uint64_t SigningTime(std::uint64_t clock, std::optional<std::uint64_t> published);

/// Publishes; one line per file on `out`, the reason of a refusal or failure
/// on `err`, and a note there when the clock is behind the release there.
/// After a release signed more than kMostAheadOfClockSeconds ahead of the
/// clock (by a clock that was ahead, or this one is behind) the publish is
/// refused unless aheadOfClock asks for it: the timestamp it needs is that
/// far ahead too. 0 when the release is in place and verified, 1 otherwise.
int Publish(const PublishRequest& request, std::FILE* out, std::FILE* err);

}  // namespace publish
