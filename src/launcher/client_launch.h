// Stage 3 of the start sequence: start the client with the bundle's runtime,
// keep the splash up for six seconds, end the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace launcher {

/// How long the splash stays up after the client was started.
inline constexpr std::uint32_t kLaunchWaitMs = 6000;

/// Reads the package name afresh, checks the package and starts it; then
/// releases startLock (so the next start need not wait out the splash),
/// waits, closes both windows and ends the process. On any failure before
/// the start it shows the launch-failure message and ends the process,
/// starting nothing and closing nothing. Never returns.
[[noreturn]] void LaunchClient(platform::ExclusiveFileLock& startLock);

/// Returns once at least kLaunchWaitMs have passed by the tick counter,
/// handling events as they come meanwhile without spinning.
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
