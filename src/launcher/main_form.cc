/*
 * Hides the never-seen main window off screen at zero size and makes the splash window it owns;
 * its timer then clicks Button1 once, starting the start sequence.
 */
#include "launcher/main_form.h"

#include "launcher/splash_form.h"

TMainForm* MainForm = nullptr;

void TMainForm::Publish(toolkit::Published& p) {
  p.Field("Button1", Button1);
  p.Field("Timer1", Timer1);
  p.Method("FormCreate", this, &TMainForm::FormCreate);
  p.Method("Button1Click", this, &TMainForm::Button1Click);
  p.Method("Timer1Timer", this, &TMainForm::Timer1Timer);
}

void TMainForm::FormCreate(toolkit::TObject*) {
  MainForm->SetTop(-100);
  MainForm->SetLeft(-100);
  MainForm->SetWidth(0);
  MainForm->SetHeight(0);
  MainForm->Hide();
  toolkit::CreateFormOwnedBy<TSplashForm>(MainForm, SplashForm);
  SplashForm->DoubleBuffered = true;
}

void TMainForm::Timer1Timer(toolkit::TObject*) {
  // Disabled before the click: the start sequence pumps events while it waits and never returns,
  // so a timer still running would start it again.
  Timer1->SetEnabled(false);
  Button1->Click();
}
