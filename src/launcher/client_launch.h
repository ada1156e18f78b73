// Stage 3 of the start sequence: start the client with the bundle's runtime,
// keep the splash up for six seconds, end the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/client_failure.h"
#include "launcher/publisher.h"
#include "launcher/start_outcome.h"
#include "launcher/system.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/while_waiting.h"

namespace launcher {

/// How long the splash stays up after the client was started.
inline constexpr std::uint32_t kLaunchWaitMs = 6000;

/// The client's environment names its Dock icon by its own process id:
/// this prefix and the pid, the file as the value.
inline constexpr std::string_view kClientIconVariablePrefix = "APP_ICON_";

/// Steps 1 to 4 of the launch, up to the start itself, on the files in
/// folder: the package name read afresh (ReadVersion through system),
/// its rule, the runtime's start, the package's check (a failed one deletes
/// as VerifyPackage does) and the runtime's trust, each step announced to
/// reached before it runs. A version file that cannot be read is reported,
/// not thrown. WAITING (may be null) is served while the package is checked;
/// WRITTEN (may be null) is what this start's download wrote (VerifyPackage).
LaunchPreparation PrepareLaunch(System& system, const std::string& folder, const PublisherSettings& publisher,
                                const std::function<void(StartStep)>& reached,
                                platform::WhileWaiting* waiting = nullptr,
                                const WrittenPackage* written = nullptr);

/// Hands the client its class archive (ClientArchiveVariable) through the
/// Java launcher's option variable in its environment: the archive of the
/// package at launch's package path for the runtime of the running bundle.
/// Nothing when the archive cannot be, and never a failure of the launch.
void AddClientArchive(System& system, platform::SpawnOptions& launch, const std::string& packageName);

/// Starts the client the outcome prepared; then releases the outcome's start
/// lock (so the next start need not wait out the splash) and waits
/// (CustomDelay) watching the client: one that ends badly meanwhile gets the
/// launch-failure message. Otherwise closes both windows, checks the package
/// in full against the publisher's key when that is due, and ends the
/// process. Never returns.
[[noreturn]] void LaunchClient(System& system, const PublisherSettings& publisher, StartOutcome&& outcome);

/// How often the wait looks whether the client is still there: its end is
/// seen within this, and looking costs nothing measurable.
inline constexpr std::uint32_t kClientWatchMs = 50;

/// Each of the two logs of the client's output (kClientLogFileName) keeps
/// at most this much of a start: how it began and what went wrong, not the
/// chatter of a week.
inline constexpr std::uint64_t kMaxClientLogBytes = 1024 * 1024;

/// Returns once at least kLaunchWaitMs have passed by the tick counter (the
/// toolkit's clock, Application.NowMs, modulo 2^32), handling events as
/// they come meanwhile without spinning; or as soon as over() says so, when
/// it is given (asked after every pump, at least every kClientWatchMs).
/// True when over() ended it early.
bool CustomDelay(const std::function<bool()>& over = {});

/// CustomDelay on the parts handed in: pump() handles what is pending,
/// wait(ms) waits up to ms for the next event and handles it.
bool CustomDelayWith(const std::function<std::uint32_t()>& ticks, const std::function<void()>& pump,
                     const std::function<void(std::uint32_t)>& wait, const std::function<bool()>& over = {});

/// Where the client's standard output and error go: the launcher's own when
/// someone can read them (System::StandardErrorIsSeen), otherwise the
/// per-user folder's log (kClientLogFileName, the start before's in
/// kPreviousClientLogFileName, each capped at kMaxClientLogBytes). Nothing
/// (the launcher's own) when no log can be made there.
struct ClientOutput {
  std::optional<platform::FileDescriptor> log;  ///< hand to the client, then close
  std::string path;                             ///< the log's path; empty for the launcher's own
};
ClientOutput ClientOutputFor(System& system, const std::string& userFolder);

/// What the wait saw of the client: how it ended, when it ended badly before
/// the wait was over (or could not be started at all), or nothing.
std::optional<ClientFailure> StartAndWatchClient(System& system, const std::string& userFolder,
                                                 const std::string& packageName, platform::SpawnOptions launch,
                                                 const std::function<void()>& started);

/// The client URL handed to the client with "-url".
std::string ClientURL(const std::string& publisherHost);

/// The runtime's argument vector, argv[0] included.
std::vector<std::string> ClientArguments(const std::string& runtimePath, const std::string& packagePath,
                                         const std::string& clientURL);

}  // namespace launcher
