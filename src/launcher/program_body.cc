#include "launcher/program_body.h"

#include <exception>

#include "launcher/main_form.h"
#include "toolkit/application.h"

int RunProgramBody(ProgramParts parts) {
  using toolkit::Application;
  Application.Initialize(std::move(parts.backend), parts.resources);
  toolkit::RequireDerivedFormResource = true;
  Application.Title = "Dezez";
  Application.Scaled = true;
  try {
    // The main window gets the start before anything of it runs: the
    // trigger may fire inside CreateForm.
    Application.CreateForm(MainForm, parts.start);
    Application.Run();
  } catch (const std::exception& failure) {
    // What no stage of the start handled (a form without its stored layout,
    // a failure in a handler of the toolkit's): the toolkit's own report.
    Application.ShowException(failure);
    return 1;
  }
  return 0;
}
