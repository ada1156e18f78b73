// The program's resource table: the stored layouts, the splash picture and
// the images of the icon "MAINICON" in their stored order.
#pragma once

#include <span>

#include "toolkit/backend.h"
#include "toolkit/resources.h"

namespace launcher {

std::span<const toolkit::Resource> ProgramResources();

/// The picture the program shows first: the splash's, at one pixel a point.
toolkit::PngData FirstPicture();

}  // namespace launcher
