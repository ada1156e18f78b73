// The running executable's path on macOS: the main bundle's executable, with
// the process's first argument as the fallback.
#import <Foundation/Foundation.h>
#include <crt_externs.h>

#include <string>

#include "platform/os.h"

namespace platform {

namespace {

// The bundle's idea of the path. fileSystemRepresentation raises an
// Objective-C exception (it never returns NULL) for a path it cannot
// represent; that must not escape into C++ callers, so it counts as none.
std::string BundleExecutablePath() {
  @autoreleasepool {
    @try {
      NSString* path = [[NSBundle mainBundle] executablePath];
      if (path != nil) return std::string([path fileSystemRepresentation]);
    } @catch (NSException*) {
    }
  }
  return {};
}

}  // namespace

Result<std::string> ExecutablePath() {
  std::string path = BundleExecutablePath();
  if (!path.empty()) return path;
  char** argv = *_NSGetArgv();
  if (argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0') return std::string(argv[0]);
  return Fail(Error::Kind::kMissing);
}

}  // namespace platform
