/*
 * Turns off FLTK's preferences file access, so its options keep their built-in values.
 */
#include "toolkit/fltk/options_without_preferences.h"

#include <FL/Fl_Preferences.H>

namespace toolkit {

void UseOptionsWithoutPreferences() { Fl_Preferences::file_access(Fl_Preferences::NONE); }

}  // namespace toolkit
