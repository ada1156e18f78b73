#include "fetch/download_http.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fetch/redirect.h"
#include "net/body_sink.h"
#include "net/http_send.h"
#include "platform/files.h"

namespace fetch {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

/// While a download runs, a write beyond the file-size limit fails with
/// EFBIG instead of killing the process, so it ends in a clean false.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~ScopedIgnoreFileSizeSignal() {
    if (installed_) sigaction(SIGXFSZ, &previous_, nullptr);
  }
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

/// Receives the body of a success response into a temporary file beside the
/// target (platform::CreateTempFileBeside). Commit renames it over the
/// target; otherwise the destructor removes it. Bodies of other statuses are
/// discarded. A body beyond maxBodyBytes fails the download.
class TargetFileWriter : public net::BodySink {
 public:
  TargetFileWriter(const std::string& target, std::uint64_t maxBodyBytes)
      : target_(target), maxBodyBytes_(maxBodyBytes) {
    const std::size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    name_ = target.substr(folder_.size());
  }
  ~TargetFileWriter() override {
    if (temp_.fd.get() >= 0) ::close(temp_.fd.release());
    if (!temp_.path.empty()) ::unlink(temp_.path.c_str());
  }
  TargetFileWriter(const TargetFileWriter&) = delete;
  TargetFileWriter& operator=(const TargetFileWriter&) = delete;

  void Begin(int resultCode) override {
    if (resultCode < 100 || resultCode > 299) return;
    if (name_.empty()) throw std::runtime_error("target names a folder: " + target_);
    // A killed download leaves its temporary file behind, under whatever
    // name it fetched; sweeping the whole folder keeps them from piling up.
    platform::RemoveStaleTempFiles(folder_);
    temp_ = platform::CreateTempFileBeside(target_);
    if (temp_.fd.get() < 0) {
      temp_.path.clear();
      ThrowErrno("create a temporary file beside " + target_);
    }
  }

  void Write(const char* data, std::size_t size) override {
    if (temp_.fd.get() < 0) return;
    if (size > maxBodyBytes_ - bytes_)
      throw std::runtime_error("body larger than " + std::to_string(maxBodyBytes_) + " bytes");
    while (size > 0) {
      const ssize_t written = ::write(temp_.fd.get(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("write " + temp_.path);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      bytes_ += static_cast<std::uint64_t>(written);
    }
  }

  /// Puts the received body under the target's name in one step.
  void Commit() {
    if (temp_.fd.get() < 0) throw std::runtime_error("no body was received");
    // No flush to the disk first: it would cost a large download a third of
    // its time, and what a power loss could leave truncated costs nothing
    // lasting. The version file is fetched anew at every start, and a package
    // is checked against its signature before every launch and fetched again
    // when it fails.
    if (::close(temp_.fd.release()) != 0) ThrowErrno("close " + temp_.path);
    if (::rename(temp_.path.c_str(), target_.c_str()) != 0) ThrowErrno("replace " + target_);
    temp_.path.clear();
  }

  std::uint64_t BytesWritten() const { return bytes_; }

 private:
  std::string target_;
  std::uint64_t maxBodyBytes_;
  std::string folder_;  ///< with its "/", or empty for the working directory
  std::string name_;
  platform::TempFile temp_;  ///< path set while a temporary file exists
  std::uint64_t bytes_ = 0;
};

bool Download(const std::string& url, const std::string& target, int redirects,
              DownloadReport& report, const DownloadOptions& options) {
  TargetFileWriter writer(target, options.maxBodyBytes);
  // Outside the handler: a client that cannot be created reaches the caller.
  net::THTTPSend http(&writer, options.receiveTimeoutMs);
  try {
    const bool complete = http.HTTPMethod("GET", url);
    const int status = http.ResultCode();
    report.finalStatus = status;
    report.redirects = redirects;
    report.bodyBytes = http.BodyBytes();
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
    report.failure = error.what();
    return false;
  } catch (...) {
    report.failure = "unexpected failure";
    return false;
  }
}

}  // namespace

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile) {
  return DownloadHTTP(URL, TargetFile, DownloadOptions{}, nullptr);
}

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile, DownloadReport* report,
                  int receiveTimeoutMs) {
  return DownloadHTTP(URL, TargetFile, DownloadOptions{.receiveTimeoutMs = receiveTimeoutMs}, report);
}

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile, const DownloadOptions& options,
                  DownloadReport* report) {
  DownloadReport local;
  DownloadReport& out = report != nullptr ? *report : local;
  out = DownloadReport{};
  ScopedIgnoreFileSizeSignal fileSizeSignal;
  return Download(URL, TargetFile, 0, out, options);
}

}  // namespace fetch
