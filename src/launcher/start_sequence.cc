#include "launcher/main_form.h"
#include "launcher/messages.h"
#include "launcher/splash_form.h"
#include "platform/system.h"

void TMainForm::Button1Click(toolkit::TObject*) {
  SplashForm->ShowCentred();
  toolkit::ShowMessage(kLaunchFailureMessage);
  platform::ExitProcess(0);
}
