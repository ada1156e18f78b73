#include "launcher/program_body.h"

#include "launcher/main_form.h"
#include "toolkit/application.h"

int RunProgramBody(ProgramParts parts) {
  using toolkit::Application;
  // Before the first form: the trigger may fire inside CreateForm.
  const launcher::StartScope scope(parts.start);
  Application.Initialize(std::move(parts.backend), parts.resources);
  toolkit::RequireDerivedFormResource = true;
  Application.Title = "Dezez";
  Application.Scaled = true;
  Application.CreateForm(MainForm);
  Application.Run();
  return 0;
}
