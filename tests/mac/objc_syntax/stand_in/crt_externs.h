// What the macOS files use of Apple's C library that GNUstep does not have,
// declared as Apple's SDK declares it.
#pragma once

extern "C" char*** _NSGetArgv(void);
