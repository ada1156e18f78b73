// The program's resource table: the stored layouts, the splash picture and
// the images of the icon "MAINICON" in their stored order.
#pragma once

#include <span>

#include "toolkit/resources.h"

namespace launcher {

std::span<const toolkit::Resource> ProgramResources();

}  // namespace launcher
