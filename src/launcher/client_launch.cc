#include "launcher/client_launch.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "launcher/client_archive.h"
#include "launcher/install_layout.h"
#include "launcher/version_file.h"
#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/package_verification.h"
#include "launcher/runtime_trust.h"
#include "launcher/in_out_error.h"
#include "launcher/splash_form.h"
#include "platform/os.h"
#include "platform/output_keeper.h"
#include "toolkit/application.h"

namespace launcher {

std::string ClientURL(const std::string& publisherHost) {
  return "https://" + publisherHost + "/forms/frmservlet?config=vodeziz-dav";
}

std::vector<std::string> ClientArguments(const std::string& runtimePath, const std::string& packagePath,
                                         const std::string& clientURL) {
  return {runtimePath, "-jar", packagePath, "-url", clientURL, "-t", "30000"};
}

LaunchPreparation PrepareLaunch(System& system, const std::string& folder, const PublisherSettings& publisher,
                                const std::function<void(StartStep)>& reached, platform::WhileWaiting* waiting,
                                const WrittenPackage* written) {
  LaunchPreparation prepared;
  try {
    prepared.name = ReadVersion(system, folder, std::string(kVersionFileName));
    prepared.nameRead = true;
  } catch (const EInOutError& failure) {
    prepared.failure = failure.what();
    return prepared;
  }
  prepared.validName = IsValidPackageName(prepared.name);
  if (!prepared.validName) return prepared;
  const std::string base = GetBaseDir(system);
  prepared.launch.program = RuntimeProgram(base);
  prepared.launch.argv =
      ClientArguments(prepared.launch.program, folder + prepared.name, ClientURL(publisher.host));
  // The client's Dock icon wherever the bundle lies: macOS's AWT takes it
  // from APP_ICON_<its pid> before any property (on X11 nothing reads it).
  prepared.launch.pidNamedVariable = {std::string(kClientIconVariablePrefix), BundleIconFile(base)};
  reached(StartStep::kPackageCheck);
  prepared.package = VerifyPackage(folder, prepared.name, publisher.publicKey, waiting, written);
  if (!prepared.package->Passed()) return prepared;
  // The runtime runs as the user: one that someone else could have put
  // there (a writable folder on the way, a bundle of the same name made by
  // another user above ours) is never started.
  reached(StartStep::kRuntime);
  // Without the executable's path, and so without its owner, only root's
  // runtime is trusted.
  const RuntimeTrust trust = CheckBundleRuntimeTrust(system.ExecutablePath().value_or(std::string()));
  prepared.runtimeTrusted = trust.trusted;
  if (!trust.trusted) prepared.runtimeRefused = trust.refused + ": " + trust.why;
  return prepared;
}

void AddClientArchive(System& system, platform::SpawnOptions& launch, const std::string& packageName) {
  // The archive only makes the client's window come sooner: whatever goes
  // wrong with it, the client starts as it would without.
  try {
    const std::string& packagePath = launch.argv.at(2);
    if (!packagePath.ends_with(packageName)) return;
    const std::string folder = packagePath.substr(0, packagePath.size() - packageName.size());
    if (auto variable = ClientArchiveVariable(folder, packageName, JREFolder(GetBaseDir(system)),
                                              system.GetEnv(std::string(kJavaOptionsVariable)),
                                              system.GetEnv("JAVA_TOOL_OPTIONS")))
      launch.setVariables.push_back(std::move(*variable));
  } catch (...) {
  }
}

namespace {

void ForgetArchiveOfFailedClient(System& system, const std::string& folder, const std::string& packageName) {
  if (folder.empty()) return;
  try {
    ForgetClientArchive(folder, packageName, JREFolder(GetBaseDir(system)));
  } catch (...) {
  }
}

}  // namespace

void LaunchClient(System& system, const PublisherSettings& publisher, StartOutcome&& outcome) {
  AddClientArchive(system, outcome.launch.launch, outcome.launch.name);
  const std::string folder = outcome.userFolder.used ? outcome.userFolder.path : std::string();
  // A client that ends badly while the splash is up (its main threw, the
  // runtime refused the package) is a failed launch: without the message
  // the user would see the splash go and nothing come. One that ends with
  // status 0 has handed over to a copy already running.
  if (const std::optional<ClientFailure> failure = StartAndWatchClient(
          system, folder, outcome.launch.name, outcome.launch.launch, [&] { outcome.startLock.reset(); })) {
    RecordClientFailure(folder, *failure);
    // A damaged package is one reason a client fails: the next start reads
    // it in full instead of trusting its record. A damaged class archive is
    // another: the next start makes it anew.
    ForgetVerifiedPackage(folder);
    ForgetArchiveOfFailedClient(system, folder, outcome.launch.name);
    toolkit::ShowMessage(kLaunchFailureMessage);
    system.ExitProcess(0);
  }
  ForgetClientFailure(folder);
  MainForm->Close();
  SplashForm->Close();
  // Once a day, with the client up and the splash gone, the package started
  // on its record is read in full: one damaged beneath the file system is
  // deleted with its record, and the next start fetches it again.
  if (FullPackageCheckIsDue(folder, static_cast<std::int64_t>(std::time(nullptr))))
    (void)VerifyPackageInFull(folder, outcome.launch.name, publisher.publicKey);
  system.ExitProcess(0);
}

ClientOutput ClientOutputFor(System& system, const std::string& userFolder) {
  if (userFolder.empty() || system.StandardErrorIsSeen()) return {};
  const std::string path = userFolder + std::string(kClientLogFileName);
  platform::Result<platform::FileDescriptor> log = platform::StartOutputKeeper(
      path, userFolder + std::string(kPreviousClientLogFileName), kMaxClientLogBytes);
  if (!log) return {};
  return {std::move(*log), path};
}

std::optional<ClientFailure> StartAndWatchClient(System& system, const std::string& userFolder,
                                                 const std::string& packageName, platform::SpawnOptions launch,
                                                 const std::function<void()>& started) {
  ClientOutput output = ClientOutputFor(system, userFolder);
  if (output.log) launch.output = output.log->get();
  const std::uint32_t startMs = static_cast<std::uint32_t>(toolkit::Application.NowMs());
  const platform::Result<platform::ProcessId> child = system.SpawnDetached(launch);
  output.log.reset();  // the client and the keeper hold it now
  started();
  ClientFailure failure;
  failure.package = packageName;
  failure.output = output.path;
  if (!child) {
    // A runtime that cannot be run is the same failure to the user.
    failure.notStarted = std::strerror(child.error().code);
    return failure;
  }
  std::optional<platform::ChildEnd> end;
  CustomDelay([&] {
    if (!end) end = system.ChildEndedYet(*child);
    return end && !end->Clean();
  });
  if (!end || end->Clean()) return std::nullopt;
  failure.end = end;
  failure.afterMs = static_cast<std::uint32_t>(toolkit::Application.NowMs()) - startMs;
  return failure;
}

bool CustomDelayWith(const std::function<std::uint32_t()>& ticks, const std::function<void()>& pump,
                     const std::function<void(std::uint32_t)>& wait, const std::function<bool()>& over) {
  // The difference of two 32-bit ticks is right across a wrap of the counter.
  const std::uint32_t start = ticks();
  for (;;) {
    pump();
    if (over && over()) return true;
    std::uint32_t elapsed = ticks() - start;
    if (elapsed >= kLaunchWaitMs) return false;
    const std::uint32_t left = kLaunchWaitMs - elapsed;
    wait(over ? std::min(left, kClientWatchMs) : left);
  }
}

bool CustomDelay(const std::function<bool()>& over) {
  // The tick counter is the toolkit's clock, the one its waits and timers
  // run on, cut to 32 bits: the wait is measured on the clock that paces it.
  return CustomDelayWith([] { return static_cast<std::uint32_t>(toolkit::Application.NowMs()); },
                         [] { toolkit::Application.ProcessMessages(); },
                         [](std::uint32_t ms) { toolkit::Application.WaitForEvents(static_cast<int>(ms)); }, over);
}

}  // namespace launcher
