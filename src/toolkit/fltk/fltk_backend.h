// The real backend: forms as FLTK windows.
#pragma once

#include <memory>

#include "toolkit/backend.h"
#include "toolkit/fltk/quit_signals.h"

namespace toolkit {

/// The FLTK backend for TApplication::Initialize. A quit request from the
/// system (a quit signal, the X server going away, the Dock's or the menu's
/// Quit) calls endProcess: the program's exit policy, not the toolkit's.
/// firstPicture, when given, is the picture the program shows first (its
/// splash, in the resolution of most screens): it is decoded on a thread from
/// here on, while the display opens, and its first draw takes it.
std::unique_ptr<Backend> CreateFltkBackend(EndProcess endProcess, PngData firstPicture = {});

}  // namespace toolkit
