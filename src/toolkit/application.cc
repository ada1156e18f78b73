/*
 * Holds the single application object and runs its event loop: Initialize hands it a backend and a
 * resource table, CreateForm picks the main form, and Run shows that form and pumps the backend
 * until Terminate. Between pumps, registered timers fire when due, and WaitForEvents shortens its
 * wait to the nearest timer so that none fires late. Native throws until Initialize has run, so
 * the event, clock and screen calls all need Initialize first.
 */
#include "toolkit/application.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "toolkit/controls.h"
#include "toolkit/resources.h"

namespace toolkit {

namespace {
TApplication theApplication;
}  // namespace

TApplication& Application = theApplication;
bool RequireDerivedFormResource = false;
TScreen Screen;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // Forms go before the backend that drew them.
  mainForm_ = nullptr;
  DestroyComponents();
}

namespace {

// The icon resource holds its images as consecutive resources named
// "MAINICON.1", "MAINICON.2", ... in their stored order.
std::vector<PngData> IconImages(std::span<const Resource> resources, const std::string& name) {
  std::vector<PngData> images;
  // Numbering starts at 1 and stops at the first missing number, so with MAINICON.1 and MAINICON.3
  // only the first image is taken.
  for (int i = 1;; ++i) {
    std::string imageName = name + "." + std::to_string(i);
    auto it = std::find_if(resources.begin(), resources.end(),
                           [&](const Resource& r) { return imageName == r.name; });
    if (it == resources.end()) break;
    images.push_back(PngData{it->data, it->size});
  }
  return images;
}

}  // namespace

void TApplication::Initialize(std::unique_ptr<Backend> backend, std::span<const Resource> resources) {
  // On a second call the backend passed in is destroyed with its unique_ptr when this returns, and
  // the first one stays.
  if (backend_) return;
  backend_ = std::move(backend);
  resources_ = resources;
  backend_->Initialize(IconImages(resources_, "MAINICON"));
}

Backend& TApplication::Native() {
  if (!backend_) throw std::logic_error("the application has no backend before Initialize");
  return *backend_;
}

std::uint64_t TApplication::NowMs() { return Native().NowMs(); }

void TApplication::AfterCreateForm(TForm& form) {
  // A splash-style form is never the main form; it is shown at once instead.
  if (form.FormStyle == TFormStyle::fsSplash) {
    form.Show();
    form.Repaint();
    ProcessMessages();
  } else if (!mainForm_) {
    mainForm_ = &form;
  }
}

void TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  while (!terminated_) WaitForEvents(-1);
}

void TApplication::ProcessMessages() {
  Native().Pump(0);
  FireDueTimers();
}

void TApplication::WaitForEvents(int timeoutMs) {
  int nextTimer = MsUntilNextTimer();
  int wait = timeoutMs;
  // The wait is the smaller of timeoutMs and the time to the next timer, and a negative value on
  // either side means no limit: with timeoutMs -1 and a timer due in 30 ms the pump waits 30; with
  // timeoutMs 10 it waits 10.
  if (nextTimer >= 0 && (wait < 0 || nextTimer < wait)) wait = nextTimer;
  Native().Pump(wait);
  FireDueTimers();
}

void TApplication::RegisterTimer(TTimer* timer) { timers_.push_back(timer); }

void TApplication::UnregisterTimer(TTimer* timer) { std::erase(timers_, timer); }

int TApplication::MsUntilNextTimer() {
  std::uint64_t now = NowMs();
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  // Only enabled timers that have a handler count; if there are none, the result is -1.
  for (TTimer* t : timers_)
    if (t->Enabled() && t->OnTimer) next = std::min(next, t->DueAt());
  if (next == std::numeric_limits<std::uint64_t>::max()) return -1;
  if (next <= now) return 0;
  // Clamped to the int maximum, so a timer due far ahead cannot overflow the returned int.
  return static_cast<int>(std::min<std::uint64_t>(next - now, std::numeric_limits<int>::max()));
}

void TApplication::FireDueTimers() {
  // A handler may switch timers off or create new ones: work on a copy and
  // re-check each timer before it fires.
  std::vector<TTimer*> due = timers_;
  for (TTimer* t : due) {
    // Skips a timer that an earlier handler in this pass unregistered; the clock is read again for
    // each timer because handlers take time.
    if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
    std::uint64_t now = NowMs();
    if (t->Enabled() && t->OnTimer && t->DueAt() <= now) t->Fire(now);
  }
}

int TScreen::Width() const { return Application.Native().MainScreen().width; }
int TScreen::Height() const { return Application.Native().MainScreen().height; }

void TApplication::ShowException(const std::exception& failure) { Native().ShowMessageBox(Title, failure.what()); }

void ShowMessage(const std::string& text) { Application.Native().ShowMessageBox("", text); }

}  // namespace toolkit
