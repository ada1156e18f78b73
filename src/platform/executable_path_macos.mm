// The running executable's path on macOS: the main bundle's executable, with
// the process's first argument as the fallback.
#import <Foundation/Foundation.h>
#include <crt_externs.h>

#include <string>

#include "platform/system.h"

namespace platform {

std::string ExecutablePath() {
  @autoreleasepool {
    NSString* path = [[NSBundle mainBundle] executablePath];
    if (path != nil && [path fileSystemRepresentation] != nullptr)
      return std::string([path fileSystemRepresentation]);
  }
  char** argv = *_NSGetArgv();
  if (argv != nullptr && argv[0] != nullptr) return std::string(argv[0]);
  return {};
}

}  // namespace platform
