// The real backend: forms as FLTK windows.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/fltk/fltk_backend.h"

#include "platform/os.h"
#include "toolkit/controls.h"
#include "toolkit/fltk/options_without_preferences.h"
#include "toolkit/fltk/quit_signals.h"
#include "toolkit/fltk/window_system.h"
#include "toolkit/form.h"

namespace toolkit {
namespace {

// The whole first screen, whatever part of it panels take. FLTK's screen 0 is
// the first screen on both window systems: on X11 the first Xinerama screen,
// on macOS the main display (the first in CoreGraphics' list of active
// displays, [NSScreen screens][0], the one with the menu bar), with its
// origin in the coordinates windows are placed in.
Rect FirstScreen() {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_xywh(x, y, w, h, 0);
  return Rect{x, y, w, h};
}

std::unique_ptr<Fl_PNG_Image> DecodePng(const unsigned char* data, std::size_t size) {
  return std::make_unique<Fl_PNG_Image>(nullptr, data, static_cast<int>(size));
}

// The picture the program shows first, decoded on a thread of its own from
// the backend's creation on, while the display opens; its first draw takes it
// from here, waiting for the thread if it has not finished.
class EarlyDecode {
 public:
  explicit EarlyDecode(PngData png) : png_(png) {
    if (png_.data) thread_ = std::thread([this] { image_ = DecodePng(png_.data, png_.size); });
  }
  ~EarlyDecode() {
    if (thread_.joinable()) thread_.join();
  }
  EarlyDecode(const EarlyDecode&) = delete;
  EarlyDecode& operator=(const EarlyDecode&) = delete;

  // The picture decoded from data, once; null for any other (decode it then).
  std::unique_ptr<Fl_PNG_Image> Take(const unsigned char* data) {
    if (data != png_.data || !thread_.joinable()) return nullptr;
    thread_.join();
    return std::move(image_);
  }

 private:
  PngData png_;
  std::unique_ptr<Fl_PNG_Image> image_;
  std::thread thread_;
};

// A form's picture, decoded when it is first drawn and only in the
// resolution drawn: a window shows one of the two, and a large picture's
// decode is the longest step before a splash's first paint (unless it is the
// one decoded early).
class PlacedImage {
 public:
  PlacedImage(const TImage& source, std::shared_ptr<EarlyDecode> early)
      : png_(source.PictureData), pngSize_(source.PictureSize), png2x_(source.Picture2xData),
        png2xSize_(source.Picture2xSize), left_(source.Left), top_(source.Top), early_(std::move(early)) {}

  // DENSE: the window has more than one pixel a point.
  void Draw(bool dense) {
    if (dense && png2x_) {
      if (!image2x_) {
        image2x_ = Decode(png2x_, png2xSize_);
        // Drawn in the picture's size (half the 2x picture's, as the form
        // checked when it took it), from all its pixels.
        if (!image2x_->fail()) image2x_->scale(image2x_->w() / 2, image2x_->h() / 2, 0, 1);
      }
      image2x_->draw(left_, top_);
      return;
    }
    if (!image_) image_ = Decode(png_, pngSize_);
    image_->draw(left_, top_);
  }

 private:
  const unsigned char* png_;
  std::size_t pngSize_;
  // The same picture at twice the resolution; null when there is none.
  const unsigned char* png2x_;
  std::size_t png2xSize_;
  int left_, top_;
  std::shared_ptr<EarlyDecode> early_;
  std::unique_ptr<Fl_PNG_Image> image_, image2x_;

  std::unique_ptr<Fl_PNG_Image> Decode(const unsigned char* data, std::size_t size) {
    auto image = early_->Take(data);
    return image ? std::move(image) : DecodePng(data, size);
  }
};

// Draws the form's images; nothing else of a form is ever seen.
template <class Base>
class FormWindow : public Base {
 public:
  FormWindow(const Rect& b, std::vector<PlacedImage> images)
      : Base(b.left, b.top, b.width, b.height), images_(std::move(images)) {
    Base::end();
  }

 protected:
  void draw() override {
    fl_rectf(0, 0, Base::w(), Base::h(), FL_BACKGROUND_COLOR);
    bool dense = window_system::PixelsPerPoint(*this) > 1;
    for (auto& placed : images_) placed.Draw(dense);
  }

 private:
  std::vector<PlacedImage> images_;
};

class FltkWindow : public NativeWindow {
 public:
  FltkWindow(TForm& form, const std::shared_ptr<EarlyDecode>& early)
      : splash_(form.FormStyle == TFormStyle::fsSplash) {
    std::vector<PlacedImage> images;
    for (const auto& c : form.Components()) {
      if (auto* image = dynamic_cast<TImage*>(c.get()); image && image->PictureData) {
        images.emplace_back(*image, early);
      }
    }
    Rect b = form.Bounds();
    if (form.DoubleBuffered) window_ = std::make_unique<FormWindow<Fl_Double_Window>>(b, std::move(images));
    else window_ = std::make_unique<FormWindow<Fl_Window>>(b, std::move(images));
    if (form.BorderStyle == TFormBorderStyle::bsNone) window_->border(0);
    window_->label(form.Caption.empty() ? nullptr : form.Caption.c_str());
  }

  void SetBounds(const Rect& bounds) override {
    bounds_ = bounds;
    if (window_->shown()) window_system::PlaceExactly(*window_, bounds_);
    else window_->resize(bounds.left, bounds.top, bounds.width, bounds.height);
  }

  void Show() override {
    if (window_->shown() && window_->visible()) return;
    bool first = !window_->shown();
    window_->show();
    if (first && splash_) window_system::MakeSplash(*window_);
    window_system::PlaceExactly(*window_, bounds_);
  }

  void Hide() override { window_->hide(); }

  void PaintNow() override {
    if (!window_->shown()) return;
    window_->redraw();
    window_->wait_for_expose();
    Fl::flush();
    window_system::Sync();
  }

 private:
  bool splash_;
  Rect bounds_;
  std::unique_ptr<Fl_Window> window_;
};

class FltkBackend : public Backend {
 public:
  FltkBackend(EndProcess endProcess, PngData firstPicture)
      : endProcess_(endProcess), early_(std::make_shared<EarlyDecode>(firstPicture)) {}

  void Initialize(const std::vector<PngData>& iconImages) override {
    // Without a display there is nothing to show: the launcher ends as on
    // every other path, silently and by the program's exit policy.
    if (!window_system::OpenDisplay()) {
      endProcess_();
      return;
    }
    UseOptionsWithoutPreferences();
    Fl::visual(FL_RGB);
    EndOnQuitSignals(endProcess_);
    window_system::Initialize(endProcess_);
    std::vector<const Fl_RGB_Image*> pointers;
    for (const PngData& png : iconImages) {
      icons_.push_back(DecodePng(png.data, png.size));
      pointers.push_back(icons_.back().get());
    }
    if (!pointers.empty()) Fl_Window::default_icons(pointers.data(), static_cast<int>(pointers.size()));
  }

  Rect MainScreen() override { return FirstScreen(); }

  int ScreenPixelsPerInch() override { return 96; }

  std::unique_ptr<NativeWindow> CreateWindow(TForm& form) override {
    return std::make_unique<FltkWindow>(form, early_);
  }

  void Pump(int timeoutMs) override {
    if (timeoutMs == 0) Fl::check();
    else if (timeoutMs < 0) Fl::wait(1e20);
    else Fl::wait(timeoutMs / 1000.0);
  }

  void ServeWindowSystem() override { window_system::ServeWhileWaiting(); }

  std::uint64_t NowMs() override { return platform::MonotonicMs(); }

  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    window_system::ShowMessageBox(caption, text);
  }

 private:
  EndProcess endProcess_;
  std::shared_ptr<EarlyDecode> early_;
  std::vector<std::unique_ptr<Fl_PNG_Image>> icons_;
};

}  // namespace

std::unique_ptr<Backend> CreateFltkBackend(EndProcess endProcess, PngData firstPicture) {
  return std::make_unique<FltkBackend>(endProcess, firstPicture);
}

}  // namespace toolkit
