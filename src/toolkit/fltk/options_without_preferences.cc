#include "toolkit/fltk/options_without_preferences.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Preferences.H>

namespace toolkit {

#if FL_API_VERSION >= 10400

void UseOptionsWithoutPreferences() { Fl_Preferences::file_access(Fl_Preferences::NONE); }

#else

namespace {

// FLTK 1.3 has no switch for its preferences: its options are read once,
// when its "options read" flag is still clear. That flag is private; an
// explicit instantiation may name a private member (access is not checked
// there), which is how this sets it before FLTK looks.
unsigned char* OptionsReadFlag();

template <unsigned char* Flag>
struct OptionsReadFlagOf {
  friend unsigned char* OptionsReadFlag() { return Flag; }
};
template struct OptionsReadFlagOf<&Fl::options_read_>;

}  // namespace

void UseOptionsWithoutPreferences() {
  *OptionsReadFlag() = 1;
  // The values FLTK takes when no preferences file says otherwise.
  Fl::option(Fl::OPTION_ARROW_FOCUS, false);
  Fl::option(Fl::OPTION_VISIBLE_FOCUS, true);
  Fl::option(Fl::OPTION_DND_TEXT, true);
  Fl::option(Fl::OPTION_SHOW_TOOLTIPS, true);
  Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
}

#endif

}  // namespace toolkit
