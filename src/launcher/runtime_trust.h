// Whether the bundle's runtime may be started: it runs as the user with the
// user's files, and every file of it (the program, its libraries, its
// modules, its settings) is code or decides what code runs, so nobody but
// its installer may have put any of it there.
#pragma once

#include <string>

namespace launcher {

/// Whether a runtime may be started, and when not, which entry was refused
/// and why.
struct RuntimeTrust {
  bool trusted = false;
  std::string refused;  ///< the path refused
  std::string why;
};

/// Trusted when every path component from the bundle folder down to the
/// runtime folder, and every folder, file and link of the runtime folder's
/// tree, belongs to root or to trustedOwner and neither its group nor others
/// may write it; a link counts by its own owner and by what it leads to.
/// Nobody else can then have put or swapped any of it. A runtime that is not
/// there at all passes when the deepest folder that is there passes (for a
/// missing bundle folder, the folder that would hold it), since nobody else
/// can make it appear; the start of a missing program simply fails. The
/// program (runtimeFolder + "bin/java"), when there, must be a regular file.
/// runtimeFolder must begin with bundleFolder; both end with "/".
RuntimeTrust CheckRuntimeTrust(const std::string& bundleFolder, const std::string& runtimeFolder,
                               unsigned trustedOwner);

/// CheckRuntimeTrust finds nothing refused.
bool IsRuntimeTrusted(const std::string& bundleFolder, const std::string& runtimeFolder, unsigned trustedOwner);

/// CheckRuntimeTrust for the bundle of the executable at executablePath: its
/// GetBaseDir's bundle folder, the JREFolder there, and the owner of the
/// executable.
RuntimeTrust CheckBundleRuntimeTrust(const std::string& executablePath);

}  // namespace launcher
