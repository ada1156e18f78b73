// Shows a text in the toolkit's real message box, on the same backend and
// resources as the program, and ends when the box is dismissed or the
// process is asked to quit.
//
//   reference_box TEXT
//
// The end-to-end tests show the launcher's two messages with it on the X
// server the launcher runs on and tell the launcher's box by which of the two
// it shows, pixel for pixel: whatever fonts the machine has, both sides
// render with the same ones.
#include "launcher/program_resources.h"
#include "platform/os.h"
#include "toolkit/application.h"
#include "toolkit/fltk/fltk_backend.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  toolkit::Application.Initialize(toolkit::CreateFltkBackend(platform::ExitAtOnceWithSuccess),
                                  launcher::ProgramResources());
  toolkit::ShowMessage(argv[1]);
  return 0;
}
