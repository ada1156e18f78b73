#include "launcher/program_body.h"

#include "launcher/main_form.h"
#include "toolkit/application.h"

namespace launcher {
namespace {

System* currentSystem = nullptr;
PublisherSettings currentPublisher;

}  // namespace

System& CurrentSystem() {
  // Outside a program body (the tools, the layout probe) the launcher's
  // functions run on the operating system itself.
  static RealSystem realSystem;
  return currentSystem != nullptr ? *currentSystem : realSystem;
}

const PublisherSettings& CurrentPublisher() { return currentPublisher; }

}  // namespace launcher

int RunProgramBody(ProgramParts parts) {
  using toolkit::Application;
  // Before the first form: the trigger may fire inside CreateForm.
  launcher::currentSystem = &parts.system;
  launcher::currentPublisher = std::move(parts.publisher);
  Application.Initialize(std::move(parts.backend), parts.resources);
  toolkit::RequireDerivedFormResource = true;
  Application.Title = "Dezez";
  Application.Scaled = true;
  Application.CreateForm(MainForm);
  Application.Run();
  return 0;
}
