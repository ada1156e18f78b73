// FLTK's own options (focus marks, tooltips, text drag and drop) without its
// preferences files.
#pragma once

namespace toolkit {

/// Gives FLTK its built-in option values, so that it never reads or writes
/// a preferences file. Left alone, FLTK reads its options from a system and
/// a per-user preferences file the first time a widget asks for one (a
/// button does, when the message box shows), and writes each file back,
/// folders included, when it lacked the options group: under HOME, and
/// under /etc for root. The launcher keeps no settings, its toolkit none
/// either. Call before any window is made.
void UseOptionsWithoutPreferences();

}  // namespace toolkit
