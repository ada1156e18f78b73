// Fetching one URL over plain HTTP into one file, following 301 and 302.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fetch/body_observer.h"
#include "net/http_send.h"
#include "net/parse_failure.h"

namespace fetch {

/// Redirects followed in one chain before the download gives up. Real
/// publishers redirect once or twice; a loop ends here.
inline constexpr int kRedirectLimit = 10;

/// What a download did, for the diagnostic tool.
struct DownloadReport {
  int finalStatus = 0;            ///< status of the last exchange; 0 without one
  int redirects = 0;              ///< redirects followed
  /// Where each redirect followed led, in order (redirects entries).
  std::vector<std::string> redirectTargets;
  std::uint64_t bodyBytes = 0;    ///< body bytes received in the last exchange
  std::uint64_t bytesWritten = 0; ///< bytes now in TargetFile; 0 unless true
  std::string failure;            ///< why it returned false; empty on success
  /// The response parser's reason when the last response was refused or cut
  /// short (its text is in failure); kNone otherwise.
  net::ParseFailure parseFailure = net::ParseFailure::kNone;
};

/// How one download may go beyond the fixed client settings.
struct DownloadOptions {
  /// A success body beyond this fails the download like a cut-off one, and
  /// TargetFile keeps what it held. Packages have no limit of their own.
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  /// When set, a success body must be exactly this long: a Content-Length
  /// that says otherwise fails the download before any byte is written, and
  /// no byte beyond it is written.
  std::optional<std::uint64_t> exactBodyBytes = std::nullopt;
  int receiveTimeoutMs = net::kReceiveTimeoutMs;
  /// Served while the download waits on the network (null: nothing is).
  net::WhileWaiting* waiting = nullptr;
  /// Sees every byte of the success body as it is written (null: nothing
  /// does): Restart when that body begins, Written after each write. Only a
  /// download that returns true wrote exactly what it saw since the last
  /// Restart, and BytesWritten of them.
  BodyObserver* observer = nullptr;
};

/// Downloads URL into TargetFile. True only when TargetFile now holds the
/// body of a complete response with status 100 to 299, reached directly or
/// through 301/302 redirects. On false TargetFile keeps what it held. The
/// body streams into a temporary file beside TargetFile that replaces it by
/// one rename, so the target's folder must be writable and a symbolic link
/// under the target's name is replaced, not written through. Nothing is shown
/// or logged. Raises only when the HTTP client itself cannot be created.
bool DownloadHTTP(const std::string& URL, const std::string& TargetFile);

/// The same with a body limit or another receive time-out, and the details
/// filled into REPORT (may be null).
bool DownloadHTTP(const std::string& URL, const std::string& TargetFile, const DownloadOptions& options,
                  DownloadReport* report = nullptr);

}  // namespace fetch
