// Keeping a child's output in a file of bounded size when nobody else would
// see it, for support to read later.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/result.h"

namespace platform {

/// Makes the file at `path` anew (mode 0600, whatever the umask; a file
/// there before is first moved to `previousPath`, replacing what was
/// there, so the last two runs are kept) and starts its keeper: a process of
/// its own, forked from this one and holding none of its descriptors but
/// the two it needs, that writes into the file the first `maxBytes` of what
/// arrives on the returned descriptor, then one line saying that the rest
/// was left out, and reads on (dropping it) until every writer has closed
/// it. So the writer never waits on a full pipe and the file never grows
/// past its cap, however long the writer runs after this process has ended.
/// Hand the descriptor to the child (SpawnOptions::output), then close it.
/// Anything but a regular file or a link at `path` is refused (kNotRegular).
Result<FileDescriptor> StartOutputKeeper(const std::string& path, const std::string& previousPath,
                                         std::uint64_t maxBytes);

}  // namespace platform
