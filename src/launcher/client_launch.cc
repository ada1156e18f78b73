#include "launcher/client_launch.h"

#include <optional>

#include "launcher/install_layout.h"
#include "launcher/version_file.h"
#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/package_verification.h"
#include "launcher/runtime_trust.h"
#include "launcher/start_context.h"
#include "launcher/splash_form.h"
#include "platform/os.h"
#include "toolkit/application.h"

namespace launcher {

std::string ClientURL(const std::string& publisherHost) {
  return "https://" + publisherHost + "/forms/frmservlet?config=vodeziz-dav";
}

std::vector<std::string> ClientArguments(const std::string& runtimePath, const std::string& packagePath,
                                         const std::string& clientURL) {
  return {runtimePath, "-jar", packagePath, "-url", clientURL, "-t", "30000"};
}

LaunchPreparation PrepareLaunch() {
  LaunchPreparation prepared;
  prepared.name = ReadVersion(std::string(kVersionFileName));
  prepared.validName = IsValidPackageName(prepared.name);
  if (!prepared.validName) return prepared;
  const std::string folder = UserAppFolder();
  prepared.launch.program = RuntimeProgram();
  prepared.launch.argv =
      ClientArguments(prepared.launch.program, folder + prepared.name, ClientURL(CurrentStart().publisher().host));
  // The client's Dock icon wherever the bundle lies: macOS's AWT takes it
  // from APP_ICON_<its pid> before any property (on X11 nothing reads it).
  prepared.launch.pidNamedVariable = {std::string(kClientIconVariablePrefix), BundleIconFile()};
  prepared.verified = VerifyPackage(folder, prepared.name, CurrentStart().publisher().publicKey);
  if (!prepared.verified) return prepared;
  // The runtime runs as the user: one that someone else could have put
  // there (a writable folder on the way, a bundle of the same name made by
  // another user above ours) is never started.
  prepared.runtimeTrusted = IsBundleRuntimeTrusted();
  return prepared;
}

void LaunchClient(platform::ExclusiveFileLock& startLock) {
  std::optional<platform::SpawnOptions> launch;
  try {
    LaunchPreparation prepared = PrepareLaunch();
    if (prepared.Ready()) launch = std::move(prepared.launch);
  } catch (...) {
    // Any failure while preparing is a failed launch.
  }
  if (!launch) {
    toolkit::ShowMessage(kLaunchFailureMessage);
    CurrentStart().system().ExitProcess(0);
  }
  // Whether the client starts is not looked at: the splash stays up all the
  // same, and the process ends as on every other path.
  CurrentStart().system().SpawnDetached(*launch);
  startLock.Release();
  CustomDelay();
  MainForm->Close();
  SplashForm->Close();
  CurrentStart().system().ExitProcess(0);
}

void CustomDelayWith(const std::function<std::uint32_t()>& ticks, const std::function<void()>& pump,
                     const std::function<void(std::uint32_t)>& wait) {
  // The difference of two 32-bit ticks is right across a wrap of the counter.
  const std::uint32_t start = ticks();
  for (;;) {
    pump();
    std::uint32_t elapsed = ticks() - start;
    if (elapsed >= kLaunchWaitMs) return;
    wait(kLaunchWaitMs - elapsed);
  }
}

void CustomDelay() {
  // The tick counter is the toolkit's clock, the one its waits and timers
  // run on, cut to 32 bits: the wait is measured on the clock that paces it.
  CustomDelayWith([] { return static_cast<std::uint32_t>(toolkit::Application.NowMs()); },
                  [] { toolkit::Application.ProcessMessages(); },
                  [](std::uint32_t ms) { toolkit::Application.WaitForEvents(static_cast<int>(ms)); });
}

}  // namespace launcher
