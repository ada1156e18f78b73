// What a start of the launcher takes from outside: the system it runs on
// (environment, executable path, client start, process exit, version file
// reads), the publisher it serves and the home folder. Its one clock is the
// toolkit backend's, handed to the program body beside it. Whoever runs a
// start (the program, a test, a support tool) makes one and hands it in: the
// program body to the main window it creates, whose Button1Click hands it
// on to the start sequence; each function takes what of it it needs.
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

}  // namespace launcher
