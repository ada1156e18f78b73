// The program: the launcher's program body on the real parts.
#include "launcher/program_body.h"
#include "launcher/program_resources.h"
#include "platform/os.h"
#include "toolkit/fltk/fltk_backend.h"

int main() {
  static launcher::RealSystem system;
  return RunProgramBody({toolkit::CreateFltkBackend(platform::ExitAtOnceWithSuccess), system, Publisher(),
                         launcher::ProgramResources()});
}
