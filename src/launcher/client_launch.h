// Stage 3 of the start sequence: start the client with the bundle's runtime,
// keep the splash up for six seconds, end the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/os.h"

namespace launcher {

/// How long the splash stays up after the client was started.
inline constexpr std::uint32_t kLaunchWaitMs = 6000;

/// The client's environment names its Dock icon by its own process id:
/// this prefix and the pid, the file as the value.
inline constexpr std::string_view kClientIconVariablePrefix = "APP_ICON_";

/// Steps 1 to 4 of the launch, up to the start itself: the package name read
/// afresh, its rule, the runtime's start, the package's check (a failed one
/// deletes as VerifyPackage does) and the runtime's trust. Throws
/// EInOutError when the version file cannot be read. The launch and
/// dezez-check's dry run both prepare through it.
struct LaunchPreparation {
  std::string name;
  bool validName = false;
  bool verified = false;        ///< VerifyPackage passed (not tried for an invalid name)
  bool runtimeTrusted = false;  ///< IsBundleRuntimeTrusted (not tried before a verified package)
  platform::SpawnOptions launch;  ///< the runtime and its argument vector
  bool Ready() const { return validName && verified && runtimeTrusted; }
};
LaunchPreparation PrepareLaunch();

/// Reads the package name afresh, checks the package and starts it; then
/// releases startLock (so the next start need not wait out the splash),
/// waits, closes both windows and ends the process. On any failure before
/// the start it shows the launch-failure message and ends the process,
/// starting nothing and closing nothing. Never returns.
[[noreturn]] void LaunchClient(platform::ExclusiveFileLock& startLock);

/// Returns once at least kLaunchWaitMs have passed by the tick counter (the
/// toolkit's clock, Application.NowMs, modulo 2^32), handling events as
/// they come meanwhile without spinning.
void CustomDelay();

/// CustomDelay on the parts handed in: pump() handles what is pending,
/// wait(ms) waits up to ms for the next event and handles it.
void CustomDelayWith(const std::function<std::uint32_t()>& ticks, const std::function<void()>& pump,
                     const std::function<void(std::uint32_t)>& wait);

/// The client URL handed to the client with "-url".
std::string ClientURL(const std::string& publisherHost);

/// The runtime's argument vector, argv[0] included.
std::vector<std::string> ClientArguments(const std::string& runtimePath, const std::string& packagePath,
                                         const std::string& clientURL);

}  // namespace launcher
