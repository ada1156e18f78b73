/*
 * Holds the one splash window's pointer and shows that window centred on the screen, repainting it
 * at once.
 */
#include "launcher/splash_form.h"

#include "toolkit/application.h"

TSplashForm* SplashForm = nullptr;

void TSplashForm::Publish(toolkit::Published& p) { p.Field("splashImage", splashImage); }

void TSplashForm::ShowCentred() {
  Show();
  SetLeft(CentredEdge(toolkit::Screen.Width(), Width()));
  SetTop(CentredEdge(toolkit::Screen.Height(), Height()));
  Repaint();
}
