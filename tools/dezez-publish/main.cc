// dezez-publish --key SECRET_KEY --public DIR PACKAGE_FILE: puts out a
// release that launchers of this build accept. Exit status 0 when it is in
// place and verified, 1 when it was refused or failed, 2 on wrong usage.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "launcher/publisher.h"
#include "publish.h"

namespace {

constexpr const char kUsage[] = "usage: dezez-publish --key SECRET_KEY --public DIR PACKAGE_FILE\n";

// Asks on the terminal with echo off; from a pipe, takes the first line.
std::string ReadPassword() {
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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  publish::PublishRequest request;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--key" || arg == "--public") && i + 1 < argc) {
      (arg == "--key" ? request.secretKeyFile : request.publicDir) = argv[++i];
    } else if (!arg.starts_with("--") && request.packageFile.empty()) {
      request.packageFile = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (request.secretKeyFile.empty() || request.publicDir.empty() || request.packageFile.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  request.publicKey = Publisher().publicKey;
  request.now = static_cast<std::uint64_t>(std::time(nullptr));
  request.password = ReadPassword;
  request.beforeStep = [](const std::string&) {};
  return publish::Publish(request, stdout, stderr);
}
