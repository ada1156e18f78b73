/*
 * Turns the publish tool's arguments into a PublishRequest and hands it to Publish, which writes
 * its report to standard output and standard error. The runtime's Java feature starts from what
 * this build bundles, or 0 when that is unknown, and --runtime replaces it. The password is handed
 * over as a function, not read here, so Publish decides whether to ask.
 */
#include "command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "client_package.h"
#include "launcher/publisher.h"

namespace publish {

namespace {

// Asks on the terminal with echo off; from a pipe, takes the first line.
std::string ReadPassword() {
  // Echo is turned off only on a terminal, and TCSAFLUSH also drops any input typed before the
  // prompt appeared.
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    // Restores the saved settings whatever getline read, so the terminal does not stay silent
    // after the tool ends; the newline ends the prompt's line, since the typed Enter was not
    // echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  // A line ending in CRLF keeps its '\r' after getline; it is dropped so it does not become part
  // of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

int RunPublishCommand(const std::vector<std::string>& args, const Clock& clock, const StepObserver& beforeStep) {
  PublishRequest request;
  request.runtimeJavaFeature = clientpackage::BuildRuntimeJavaFeature().value_or(0);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A flag given twice keeps its last value; a flag at the end with no value falls to the usage
    // branch.
    if ((arg == "--key" || arg == "--public") && i + 1 < args.size()) {
      (arg == "--key" ? request.secretKeyFile : request.publicDir) = args[++i];
    } else if (arg == "--runtime" && i + 1 < args.size()) {
      const platform::Expected<int, std::string> feature = clientpackage::RuntimeJavaFeatureAt(args[++i]);
      // A --runtime that cannot be read ends with status 1, not the usage status 2.
      if (!feature) {
        std::fprintf(stderr, "dezez-publish: refused, nothing changed: %s\n", feature.error().c_str());
        return 1;
      }
      request.runtimeJavaFeature = *feature;
    } else if (arg == "--ahead-of-clock") {
      request.aheadOfClock = true;
    } else if (!arg.starts_with("--") && request.packageFile.empty()) {
      request.packageFile = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // All three are required, so Publish is never reached without them.
  if (request.secretKeyFile.empty() || request.publicDir.empty() || request.packageFile.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  request.publicKey = Publisher().publicKey;
  request.clock = &clock;
  request.password = ReadPassword;
  request.beforeStep = beforeStep;
  return Publish(request, stdout, stderr);
}

}  // namespace publish
