// The program body: start the toolkit, create the main window, run.
#include "launcher/main_form.h"
#include "toolkit/application.h"

using toolkit::Application;

int main() {
  Application.Initialize();
  toolkit::RequireDerivedFormResource = true;
  Application.Title = "Dezez";
  Application.Scaled = true;
  Application.CreateForm(MainForm);
  Application.Run();
  return 0;
}
