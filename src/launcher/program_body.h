// The program body: start the toolkit, create the main window, run. The
// program's main() is this and nothing else, so tests run the same steps.
#pragma once

/// Returns only if the event loop ever ends (it does not: the start sequence
/// ends the process), with the status 0.
int RunProgramBody();
