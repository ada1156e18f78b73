// The program: the launcher's program body on the real parts.
#include "launcher/program_body.h"
#include "launcher/program_resources.h"
#include "platform/os.h"
#include "toolkit/fltk/fltk_backend.h"

int main() {
  static launcher::RealSystem system;
  static const launcher::StartContext start(system, Publisher());
  return RunProgramBody({toolkit::CreateFltkBackend(platform::ExitAtOnceWithSuccess, launcher::FirstPicture()),
                         start, launcher::ProgramResources()});
}
