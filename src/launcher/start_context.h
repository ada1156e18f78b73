// What a start of the launcher takes from outside: the system it runs on
// (environment, executable path, client start, process exit, version file
// reads), the publisher it serves and the home folder. Its one clock is the
// toolkit backend's, handed to the program body beside it. Whoever runs a
// start (the program, a test, a support tool) makes one and hands it in; the
// launcher's functions without arguments (UserAppFolder, GetBaseDir,
// ReadVersion, LaunchClient, Button1Click) find it here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launcher/publisher.h"
#include "launcher/system.h"

namespace launcher {

/// Looks up an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The home folder from these variables: "HOME", else the first of "TEMP",
/// "TMP", "TMPDIR" that is an absolute path, else "/tmp/"; always ending
/// with "/". An empty or relative value counts as unset.
std::string HomeFolderFrom(const EnvLookup& getEnv);

class StartContext {
 public:
  /// Takes the home folder from the system's environment now: it is the
  /// start's first look at the environment, and later changes of it are not
  /// seen (HomeFolderFrom). The system must outlive the context.
  StartContext(System& system, PublisherSettings publisher);

  System& system() const { return system_; }
  const PublisherSettings& publisher() const { return publisher_; }
  /// The home folder, ending with "/".
  const std::string& homeFolder() const { return homeFolder_; }

 private:
  System& system_;
  PublisherSettings publisher_;
  std::string homeFolder_;
};

/// Hands a context to the launcher's functions while this object lives. One
/// at a time: a second scope while one is open is a programming error and
/// ends the process like a missing one.
class StartScope {
 public:
  explicit StartScope(const StartContext& context);
  ~StartScope();
  StartScope(const StartScope&) = delete;
  StartScope& operator=(const StartScope&) = delete;
};

/// The context of the running start. There is no default: a caller that
/// handed none in is a programming error, and the process aborts rather than
/// run a start on a system nobody chose.
const StartContext& CurrentStart();

}  // namespace launcher
