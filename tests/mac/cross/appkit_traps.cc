// Stands in, in the macOS cross check (DEZEZ_WITHOUT_APPKIT), for the
// functions of the Objective-C++ files outside the toolkit backend, which
// need Apple's frameworks: each is a trap. The programs built with it are
// linked to be read by check-macho, never run. It defines only what the
// Linux variants of those files define (the check compares them).
#include "platform/os.h"

namespace platform {

Result<std::string> ExecutablePath() { __builtin_trap(); }

}  // namespace platform
