#include "launcher/program_body.h"

#include "launcher/main_form.h"
#include "toolkit/application.h"

int RunProgramBody() {
  using toolkit::Application;
  Application.Initialize();
  toolkit::RequireDerivedFormResource = true;
  Application.Title = "Dezez";
  Application.Scaled = true;
  Application.CreateForm(MainForm);
  Application.Run();
  return 0;
}
