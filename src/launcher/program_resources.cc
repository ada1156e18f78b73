/*
 * Lists the program's embedded data, whose bytes and sizes are defined elsewhere as external
 * arrays, as one named table for the toolkit, and gives the one-point splash picture on its own.
 */
#include "launcher/program_resources.h"

extern const unsigned char res_main_form_layout[], res_splash_form_layout[], res_splash_png[], res_splash_2x_png[],
    res_mainicon_128[], res_mainicon_16[], res_mainicon_32[];
extern const std::size_t res_main_form_layout_size, res_splash_form_layout_size, res_splash_png_size,
    res_splash_2x_png_size, res_mainicon_128_size, res_mainicon_16_size, res_mainicon_32_size;

namespace launcher {

std::span<const toolkit::Resource> ProgramResources() {
  // Static, so the returned span points at storage that lasts for the whole process, as
  // ProgramParts requires of its resources; the entries keep the order written here.
  static const toolkit::Resource kResources[] = {
      {"TMainForm", res_main_form_layout, res_main_form_layout_size},
      {"TSplashForm", res_splash_form_layout, res_splash_form_layout_size},
      {"splash.png", res_splash_png, res_splash_png_size},
      // The splash for screens of two pixels a point (the toolkit takes it by its name).
      {"splash@2x.png", res_splash_2x_png, res_splash_2x_png_size},
      {"MAINICON.1", res_mainicon_128, res_mainicon_128_size},
      {"MAINICON.2", res_mainicon_16, res_mainicon_16_size},
      {"MAINICON.3", res_mainicon_32, res_mainicon_32_size},
  };
  return kResources;
}

// The same bytes as the table's "splash.png" entry.
toolkit::PngData FirstPicture() { return {res_splash_png, res_splash_png_size}; }

}  // namespace launcher
