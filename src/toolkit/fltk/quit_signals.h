// Quit signals, the same on every window system (quit_signals_posix.cc).
#pragma once

namespace toolkit {

/// Ends the process when the system asks the program to quit. It may run
/// inside a signal handler, so it must be async-signal-safe (_exit is).
using EndProcess = void (*)();

/// SIGTERM, SIGHUP and SIGINT call endProcess instead of killing the process
/// by the signal, so that a quit asked for this way ends with the status
/// endProcess gives, as every other way out of the program does.
void EndOnQuitSignals(EndProcess endProcess);

}  // namespace toolkit
