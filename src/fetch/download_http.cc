#include "fetch/download_http.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fetch/redirect.h"
#include "net/body_sink.h"
#include "net/http_send.h"
#include "platform/files.h"

namespace fetch {

namespace {

[[noreturn]] void ThrowError(const platform::Error& error, const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(error.code));
}

/// Receives the body of a success response through the platform's replacing
/// writer: Commit puts it under the target's name, otherwise the temporary
/// file goes. Bodies of other statuses are discarded. A body beyond
/// maxBodyBytes fails the download.
class TargetFileWriter : public net::BodySink {
 public:
  TargetFileWriter(const std::string& target, const DownloadOptions& options)
      : target_(target),
        maxBodyBytes_(options.exactBodyBytes ? std::min(*options.exactBodyBytes, options.maxBodyBytes)
                                             : options.maxBodyBytes),
        exactBodyBytes_(options.exactBodyBytes),
        observer_(options.observer),
        file_(target) {
    const std::size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    name_ = target.substr(folder_.size());
  }
  TargetFileWriter(const TargetFileWriter&) = delete;
  TargetFileWriter& operator=(const TargetFileWriter&) = delete;

  void Begin(int resultCode) override {
    if (resultCode < 100 || resultCode > 299) return;
    if (name_.empty()) throw std::runtime_error("target names a folder: " + target_);
    // A killed download leaves its temporary file behind, under whatever
    // name it fetched; sweeping the whole folder keeps them from piling up.
    platform::RemoveStaleTempFiles(folder_);
    if (const platform::Result<void> created = file_.Create(); !created)
      ThrowError(created.error(), "create a temporary file beside " + target_);
    if (observer_ != nullptr) observer_->Restart();
  }

  void Announced(std::uint64_t bodyBytes) override {
    if (!file_.IsOpen()) return;
    if (exactBodyBytes_ && bodyBytes != *exactBodyBytes_)
      throw std::runtime_error("announced " + std::to_string(bodyBytes) + " bytes, expected " +
                               std::to_string(*exactBodyBytes_));
    if (bodyBytes > maxBodyBytes_)
      throw std::runtime_error("announced " + std::to_string(bodyBytes) + " bytes, more than " +
                               std::to_string(maxBodyBytes_));
  }

  void Write(const char* data, std::size_t size) override {
    if (!file_.IsOpen()) return;
    if (size > maxBodyBytes_ - bytes_)
      throw std::runtime_error("body larger than " + std::to_string(maxBodyBytes_) + " bytes");
    if (const platform::Result<void> written = file_.Write(data, size); !written)
      ThrowError(written.error(), "write " + file_.TempPath());
    bytes_ += size;
    if (observer_ != nullptr) observer_->Written(data, size);
  }

  /// Puts the received body under the target's name in one step.
  void Commit() {
    if (!file_.IsOpen()) throw std::runtime_error("no body was received");
    if (exactBodyBytes_ && bytes_ != *exactBodyBytes_)
      throw std::runtime_error("received " + std::to_string(bytes_) + " bytes, expected " +
                               std::to_string(*exactBodyBytes_));
    // No flush to the disk first: it would cost a large download a third of
    // its time, and what a power loss could leave truncated costs nothing
    // lasting. The version file is fetched anew at every start, and a package
    // is checked against its signature before every launch and fetched again
    // when it fails.
    if (const platform::Result<void> committed = file_.Commit(/*flushToDisk=*/false); !committed)
      ThrowError(committed.error(), "replace " + target_ + " by " + file_.TempPath());
  }

  std::uint64_t BytesWritten() const { return bytes_; }

 private:
  std::string target_;
  std::uint64_t maxBodyBytes_;
  std::optional<std::uint64_t> exactBodyBytes_;
  BodyObserver* observer_;
  std::string folder_;  ///< with its "/", or empty for the working directory
  std::string name_;
  platform::ReplacingFileWriter file_;
  std::uint64_t bytes_ = 0;
};

/// What the last exchange got, whether it ended normally or by an exception.
void RecordExchange(const net::THTTPSend& http, int redirects, DownloadReport& report) {
  report.finalStatus = http.ResultCode();
  report.redirects = redirects;
  report.bodyBytes = http.BodyBytes();
  report.parseFailure = http.LastParseFailure();
}

bool Download(const std::string& url, const std::string& target, int redirects,
              DownloadReport& report, const DownloadOptions& options) {
  TargetFileWriter writer(target, options);
  // Outside the handler: a client that cannot be created reaches the caller.
  net::THTTPSend http(&writer, options.receiveTimeoutMs, options.waiting);
  try {
    const bool complete = http.HTTPMethod("GET", url);
    const int status = http.ResultCode();
    RecordExchange(http, redirects, report);
    report.failure = http.LastError();

    if (status == 301 || status == 302) {
      // Taken even when the rest of the response did not arrive.
      const std::string location = RedirectTarget(http.Headers());
      if (const char* refusal = RedirectRefusal(location)) {
        report.failure = refusal;
        return false;
      }
      if (redirects >= kRedirectLimit) {
        report.failure = "redirect limit reached";
        return false;
      }
      report.redirectTargets.push_back(location);
      return Download(location, target, redirects + 1, report, options);
    }

    if (status < 100 || status > 299) {
      if (report.failure.empty()) report.failure = "status " + std::to_string(status);
      return false;
    }
    if (!complete) return false;
    writer.Commit();
    report.bytesWritten = writer.BytesWritten();
    return true;
  } catch (const std::exception& error) {
    // The target writer failed inside the exchange (no temporary file, a
    // full disk): what the server sent so far is reported all the same.
    RecordExchange(http, redirects, report);
    report.failure = error.what();
    return false;
  } catch (...) {
    RecordExchange(http, redirects, report);
    report.failure = "unexpected failure";
    return false;
  }
}

}  // namespace

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile) {
  return DownloadHTTP(URL, TargetFile, DownloadOptions{}, nullptr);
}

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile, const DownloadOptions& options,
                  DownloadReport* report) {
  DownloadReport local;
  DownloadReport& out = report != nullptr ? *report : local;
  out = DownloadReport{};
  platform::ScopedIgnoreFileSizeSignal fileSizeSignal;
  return Download(URL, TargetFile, 0, out, options);
}

}  // namespace fetch
