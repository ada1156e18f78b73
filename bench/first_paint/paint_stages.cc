// The launcher's way to its splash's first paint, step by step: the real
// program body on the real FLTK backend and the real system, with the backend
// wrapped so that every call it gets is timed.
//
//   first_paint_stages OUT_FILE
//
// Run under first_paint_probe --stamp, which says when it forked. When the
// splash's first PaintNow returns, OUT_FILE gets one line per step,
// "NAME BEGIN_NS END_NS" (CLOCK_MONOTONIC, the probe's clock), and then lines
// for work measured again right after the paint, off the path ("again.NAME
// NS"): the splash picture's decode and a bare X connection; and "font N", 1 when a font had been
// set up by then. The program then goes on as the launcher
// does until the probe ends it; the probe's SIGTERM, which may come while
// the paint is still returning, waits until the lines are written.
#include <FL/Fl.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/program_body.h"
#include "launcher/program_resources.h"
#include "platform/os.h"
#include "toolkit/backend.h"
#include "toolkit/controls.h"
#include "toolkit/fltk/fltk_backend.h"
#include "toolkit/fltk/window_system.h"
#include "toolkit/form.h"

namespace {

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

const std::int64_t kMainNs = NowNs();

class Recorder {
 public:
  explicit Recorder(std::string path) : path_(std::move(path)) { Add("main", kMainNs, kMainNs); }

  template <class F>
  auto Time(const char* name, F&& work) {
    std::int64_t begin = NowNs();
    struct Done {
      Recorder* recorder;
      const char* name;
      std::int64_t begin;
      ~Done() { recorder->Add(name, begin, NowNs()); }
    } done{this, name, begin};
    return work();
  }

  void Add(std::string name, std::int64_t begin, std::int64_t end) {
    if (!written_) steps_.push_back({std::move(name), begin, end});
  }

  // Writes the steps once; the picture is decoded again only afterwards.
  void Write(const unsigned char* picture, std::size_t pictureSize) {
    if (written_) return;
    written_ = true;
    const bool fontSetUp = fl_graphics_driver->font_descriptor() != nullptr;
    std::FILE* out = std::fopen(path_.c_str(), "w");
    if (!out) return;
    for (const auto& s : steps_) {
      std::fprintf(out, "%s %lld %lld\n", s.name.c_str(), static_cast<long long>(s.begin),
                   static_cast<long long>(s.end));
    }
    if (picture) {
      std::int64_t begin = NowNs();
      Fl_PNG_Image decoded(nullptr, picture, static_cast<int>(pictureSize));
      std::fprintf(out, "again.picture %lld\n", static_cast<long long>(NowNs() - begin));
    }
    std::int64_t begin = NowNs();
    if (Display* display = XOpenDisplay(nullptr)) {
      XCloseDisplay(display);
      std::fprintf(out, "again.connection %lld\n", static_cast<long long>(NowNs() - begin));
    }
    std::fprintf(out, "font %d\n", fontSetUp ? 1 : 0);
    std::fclose(out);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
  }

 private:
  struct Step {
    std::string name;
    std::int64_t begin, end;
  };
  std::string path_;
  std::vector<Step> steps_;
  bool written_ = false;
};

class TimedWindow : public toolkit::NativeWindow {
 public:
  TimedWindow(std::unique_ptr<toolkit::NativeWindow> inner, Recorder& recorder, const unsigned char* picture,
              std::size_t pictureSize)
      : inner_(std::move(inner)), recorder_(recorder), picture_(picture), pictureSize_(pictureSize) {}

  void SetBounds(const toolkit::Rect& bounds) override {
    recorder_.Time("window.place", [&] { inner_->SetBounds(bounds); });
  }
  void Show() override {
    recorder_.Time("window.show", [&] { inner_->Show(); });
  }
  void Hide() override { inner_->Hide(); }
  void PaintNow() override {
    recorder_.Time("window.paint", [&] { inner_->PaintNow(); });
    recorder_.Write(picture_, pictureSize_);
  }

 private:
  std::unique_ptr<toolkit::NativeWindow> inner_;
  Recorder& recorder_;
  const unsigned char* picture_;
  std::size_t pictureSize_;
};

class TimedBackend : public toolkit::Backend {
 public:
  TimedBackend(std::unique_ptr<toolkit::Backend> inner, Recorder& recorder)
      : inner_(std::move(inner)), recorder_(recorder) {}

  void Initialize(const std::vector<toolkit::PngData>& iconImages) override {
    // The backend's own call then finds the display open.
    recorder_.Time("initialize.display", [] { toolkit::window_system::OpenDisplay(); });
    recorder_.Time("initialize.rest", [&] { inner_->Initialize(iconImages); });
  }
  toolkit::Rect MainScreen() override {
    return recorder_.Time("screen", [&] { return inner_->MainScreen(); });
  }
  int ScreenPixelsPerInch() override { return inner_->ScreenPixelsPerInch(); }
  std::unique_ptr<toolkit::NativeWindow> CreateWindow(toolkit::TForm& form) override {
    const unsigned char* picture = nullptr;
    std::size_t pictureSize = 0;
    for (const auto& c : form.Components()) {
      if (auto* image = dynamic_cast<toolkit::TImage*>(c.get()); image && image->PictureData) {
        picture = image->PictureData;
        pictureSize = image->PictureSize;
      }
    }
    auto window = recorder_.Time("window.create", [&] { return inner_->CreateWindow(form); });
    return std::make_unique<TimedWindow>(std::move(window), recorder_, picture, pictureSize);
  }
  void Pump(int timeoutMs) override {
    recorder_.Time("pump", [&] { inner_->Pump(timeoutMs); });
  }
  void ServeWindowSystem() override { inner_->ServeWindowSystem(); }
  std::uint64_t NowMs() override { return inner_->NowMs(); }
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    inner_->ShowMessageBox(caption, text);
  }

 private:
  std::unique_ptr<toolkit::Backend> inner_;
  Recorder& recorder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  static Recorder recorder(argv[1]);
  static launcher::RealSystem system;
  static const launcher::StartContext start(system, Publisher());
  auto backend = std::make_unique<TimedBackend>(
      toolkit::CreateFltkBackend(platform::ExitAtOnceWithSuccess, launcher::FirstPicture()), recorder);
  return RunProgramBody({std::move(backend), start, launcher::ProgramResources()});
}
