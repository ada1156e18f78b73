// A real nginx, run as a child of the test in a temporary prefix under the
// build folder, listening on 127.0.0.1 on a free port, stopped by its pid in
// the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/files.h"

namespace testsupport {

class NginxServer {
 public:
  /// SERVERDIRECTIVES go inside the server block, after "listen" and
  /// "root" (the folder HtmlRoot()); the text "@PORT@" in them is replaced by
  /// the port. Throws when nginx does not start.
  explicit NginxServer(const std::string& serverDirectives = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t Port() const { return port_; }
  /// "http://127.0.0.1:PORT" followed by PATH.
  std::string URL(const std::string& path) const;
  /// The folder served at "/".
  std::string HtmlRoot() const { return prefix_->File("html"); }
  const std::string& Prefix() const { return prefix_->Path(); }

 private:
  bool TryStart(const std::string& serverDirectives);
  void Stop();

  std::unique_ptr<TempDir> prefix_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
