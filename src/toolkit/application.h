// The application object, the screen and the message box.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/component.h"
#include "toolkit/form.h"
#include "toolkit/resources.h"

namespace toolkit {

class TTimer;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  const char* ClassName() const override { return "TApplication"; }

  /// Takes the backend and the program's resource table (which must outlive
  /// the application), connects to the window system and sets the icon from
  /// the resource "MAINICON". Only the first call counts.
  void Initialize(std::unique_ptr<Backend> backend, std::span<const Resource> resources);

  /// The caption of the toolkit's own error reports (ShowException).
  std::string Title;
  /// When true, a form whose design resolution (DesignTimePPI) differs from
  /// the screen's is rescaled as it is created.
  bool Scaled = false;

  /// Creates a form of class F owned by the application and stores it in ref
  /// before its creation handler runs. The first form that is not
  /// splash-style becomes the main form; a splash-style one is shown at once
  /// and pending events are processed.
  template <class F, class... Args>
  void CreateForm(F*& ref, Args&&... args) {
    CreateFormOwnedBy<F>(this, ref, std::forward<Args>(args)...);
    AfterCreateForm(*ref);
  }

  TForm* MainForm() const { return mainForm_; }

  /// Shows the main form, if any, and handles events until Terminate.
  void Run();
  /// The toolkit's error report for a failure nobody handled: a message box
  /// titled with Title, holding the failure's message.
  void ShowException(const std::exception& failure);
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  /// Handles every pending event, timers included; returns at once when none
  /// is pending.
  void ProcessMessages();
  /// Handles what is pending, else waits up to timeoutMs for the next event
  /// or due timer and handles it.
  void WaitForEvents(int timeoutMs);

  /// The backend handed to Initialize; throws std::logic_error before.
  Backend& Native();
  /// The backend's monotonic clock in milliseconds.
  std::uint64_t NowMs();
  /// The resource table handed to Initialize.
  std::span<const Resource> Resources() const { return resources_; }

  void RegisterTimer(TTimer* timer);
  void UnregisterTimer(TTimer* timer);

 private:
  void AfterCreateForm(TForm& form);
  void FireDueTimers();
  int MsUntilNextTimer();

  std::unique_ptr<Backend> backend_;
  std::span<const Resource> resources_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  std::vector<TTimer*> timers_;
};

/// The one application object.
extern TApplication& Application;

/// When true, a form class without a stored layout fails at creation.
extern bool RequireDerivedFormResource;

class TScreen {
 public:
  int Width() const;
  int Height() const;
};
extern TScreen Screen;

/// The modal message box: the text alone, one "OK" button.
void ShowMessage(const std::string& text);

}  // namespace toolkit
