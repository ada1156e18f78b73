// Whether the bundle's runtime may be started: it runs as the user with the
// user's files, so nobody but its installer may have put it there.
#pragma once

#include <string>

namespace launcher {

/// True when the runtime program and every folder from the bundle folder
/// down to it (links followed) belong to root or to trustedOwner and neither
/// their group nor others may write them: nobody else can have put or
/// swapped a program there. A runtime that is not there at all passes when
/// the deepest folder that is there (for a missing bundle folder, the folder
/// that would hold it) passes, since nobody else can make it appear; the
/// start of a missing program simply fails. A link whose target is missing,
/// or anything but folders and a regular file on the way, fails.
/// runtimeProgram must begin with bundleFolder, which ends with "/".
bool IsRuntimeTrusted(const std::string& bundleFolder, const std::string& runtimeProgram, unsigned trustedOwner);

/// IsRuntimeTrusted for the bundle of the executable at executablePath: its
/// GetBaseDir's bundle folder, the runtime program there, and the owner
/// of the executable.
bool IsBundleRuntimeTrusted(const std::string& executablePath);

}  // namespace launcher
