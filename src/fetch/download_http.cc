#include "fetch/download_http.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>

#include "fetch/redirect.h"
#include "net/body_sink.h"
#include "net/http_send.h"

namespace fetch {

namespace {

/// A temporary file older than this whose process is gone is a leftover of a
/// killed download. A live download touches its file at least once per
/// receive time-out, so the age keeps a download on another machine sharing
/// the folder (where our process check says nothing) from losing its file.
constexpr std::time_t kStaleTempAgeSeconds = 15 * 60;

/// The target's name is cut to this length inside the temporary name, so
/// that the added pid, random part and suffix stay within a file name's 255
/// bytes.
constexpr std::size_t kTempBaseNameBytes = 200;

/// Attempts at a fresh random temporary name before giving up.
constexpr int kTempNameAttempts = 100;

constexpr char kTempSuffix[] = ".part";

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
/// target: ".NAME.PID.RANDOM.part", created exclusively with mode 0666 less
/// the umask. Commit renames it over the target; otherwise the destructor
/// removes it. Bodies of other statuses are discarded.
class TargetFileWriter : public net::BodySink {
 public:
  explicit TargetFileWriter(const std::string& target) : target_(target) {
    const std::size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    name_ = target.substr(folder_.size());
  }
  ~TargetFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  }
  TargetFileWriter(const TargetFileWriter&) = delete;
  TargetFileWriter& operator=(const TargetFileWriter&) = delete;

  void Begin(int resultCode) override {
    if (resultCode < 100 || resultCode > 299) return;
    if (name_.empty()) throw std::runtime_error("target names a folder: " + target_);
    RemoveStaleTempFiles();
    CreateTempFile();
  }

  void Write(const char* data, std::size_t size) override {
    if (fd_ < 0) return;
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("write " + tempPath_);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      bytes_ += static_cast<std::uint64_t>(written);
    }
  }

  /// Puts the received body under the target's name in one step.
  void Commit() {
    if (fd_ < 0) throw std::runtime_error("no body was received");
    // No flush to the disk first: it would cost a large download a third of
    // its time, and what a power loss could leave truncated costs nothing
    // lasting. The version file is fetched anew at every start, and a package
    // is checked against its signature before every launch and fetched again
    // when it fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno("close " + tempPath_);
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) ThrowErrno("replace " + target_);
    tempPath_.clear();
  }

  std::uint64_t BytesWritten() const { return bytes_; }

 private:
  std::string TempPrefix() const {
    return "." + name_.substr(0, kTempBaseNameBytes) + ".";
  }

  void CreateTempFile() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string random(6, ' ');
      for (char& c : random) c = kLetters[pick(entropy)];
      const std::string path =
          folder_ + TempPrefix() + std::to_string(::getpid()) + "." + random + kTempSuffix;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        tempPath_ = path;
        return;
      }
      if (errno != EEXIST) ThrowErrno("create " + path);
    }
    throw std::runtime_error("no free temporary name beside " + target_);
  }

  /// A killed download leaves its temporary file behind; the next download
  /// of the same target removes those whose process is gone and that have
  /// not been written for a while, so they cannot pile up.
  void RemoveStaleTempFiles() const {
    const std::string folder = folder_.empty() ? "." : folder_;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;  // creating the file will say what is wrong
    const std::string prefix = TempPrefix();
    const std::size_t suffixLength = sizeof(kTempSuffix) - 1;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entryName = entry->d_name;
      if (entryName.size() <= prefix.size() + suffixLength ||
          entryName.compare(0, prefix.size(), prefix) != 0 ||
          entryName.compare(entryName.size() - suffixLength, suffixLength, kTempSuffix) != 0) {
        continue;
      }
      // The middle is "PID.RANDOM".
      const std::string middle =
          entryName.substr(prefix.size(), entryName.size() - prefix.size() - suffixLength);
      const std::size_t dot = middle.find('.');
      if (dot == 0 || dot == std::string::npos || dot > 9 || middle.size() - dot - 1 != 6 ||
          middle.find_first_not_of("0123456789") != dot) {
        continue;
      }
      const pid_t pid = static_cast<pid_t>(std::stol(middle.substr(0, dot)));
      if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleTempAgeSeconds) {
        continue;
      }
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }

  std::string target_;
  std::string folder_;  ///< with its "/", or empty for the working directory
  std::string name_;
  std::string tempPath_;  ///< set while a temporary file exists
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
};

bool Download(const std::string& url, const std::string& target, int redirects,
              DownloadReport& report, int receiveTimeoutMs) {
  TargetFileWriter writer(target);
  // Outside the handler: a client that cannot be created reaches the caller.
  net::THTTPSend http(&writer, receiveTimeoutMs);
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
      return Download(location, target, redirects + 1, report, receiveTimeoutMs);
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
  return DownloadHTTP(URL, TargetFile, nullptr, net::kReceiveTimeoutMs);
}

bool DownloadHTTP(const std::string& URL, const std::string& TargetFile, DownloadReport* report,
                  int receiveTimeoutMs) {
  DownloadReport local;
  DownloadReport& out = report != nullptr ? *report : local;
  out = DownloadReport{};
  ScopedIgnoreFileSizeSignal fileSizeSignal;
  return Download(URL, TargetFile, 0, out, receiveTimeoutMs);
}

}  // namespace fetch
