// The launcher's main window: never seen, it owns the splash window and
// carries the one-shot trigger of the start sequence.
#pragma once

#include "launcher/start_context.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"

class TMainForm : public toolkit::TForm {
 public:
  /// The start its Button1Click runs; it must outlive the form.
  TMainForm(toolkit::TComponent* owner, const launcher::StartContext& start) : TForm(owner), start_(start) {}
  const char* ClassName() const override { return "TMainForm"; }

  toolkit::TButton* Button1 = nullptr;
  toolkit::TTimer* Timer1 = nullptr;

  void FormCreate(toolkit::TObject* Sender);
  /// The start sequence (start_sequence.cc) on the form's start. It never
  /// returns: every path ends the process with status 0.
  void Button1Click(toolkit::TObject* Sender);
  void Timer1Timer(toolkit::TObject* Sender);

 protected:
  void Publish(toolkit::Published& p) override;

 private:
  const launcher::StartContext& start_;
};

/// The one main window, set by the toolkit before its creation handler runs.
extern TMainForm* MainForm;
