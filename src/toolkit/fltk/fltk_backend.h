// The real backend: forms as FLTK windows.
#pragma once

#include <memory>

#include "toolkit/backend.h"
#include "toolkit/fltk/quit_signals.h"

namespace toolkit {

/// The FLTK backend for TApplication::Initialize. A quit request from the
/// system (a quit signal, the X server going away, the Dock's or the menu's
/// Quit) calls endProcess: the program's exit policy, not the toolkit's.
std::unique_ptr<Backend> CreateFltkBackend(EndProcess endProcess);

}  // namespace toolkit
