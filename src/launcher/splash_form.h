// The splash window: the product's picture, centred on the screen while the
// launcher works.
#pragma once

#include "toolkit/controls.h"
#include "toolkit/form.h"

class TSplashForm : public toolkit::TForm {
 public:
  using TForm::TForm;
  const char* ClassName() const override { return "TSplashForm"; }

  toolkit::TImage* splashImage = nullptr;

  /// Shows the window, centres it on the whole screen by integer halves and
  /// paints it at once, so the picture stays up while the thread blocks.
  void ShowCentred();

 protected:
  void Publish(toolkit::Published& p) override;
};

/// The one splash window, created by the main window.
extern TSplashForm* SplashForm;

/// (W div 2) - (w div 2), with div truncating toward zero.
constexpr int CentredEdge(int screen, int window) { return screen / 2 - window / 2; }
