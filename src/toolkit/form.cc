/*
 * Builds a form from the stored layout resource found by its class name. The form's own settings
 * are applied first. Then buttons, timers and images are created, owned by the form and bound to
 * the form's published fields and handlers. Scaling runs after that, and OnCreate runs last.
 * Showing the form sizes and centres it once, and from then on a native window follows the form's
 * visibility and bounds. That window is created only when the form is first visible with a nonzero
 * size.
 */
#include "toolkit/form.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "toolkit/application.h"
#include "toolkit/resources.h"
#include "toolkit/stored_layout.h"

namespace toolkit {

// A name with no published field is accepted. For a known field, its setter decides, and a false
// result means the component is of the wrong class.
bool Published::Assign(const std::string& name, TComponent* component) const {
  auto it = fields_.find(name);
  return it == fields_.end() || it->second(component);
}

// An unknown handler name fails while the layout loads, instead of leaving the event unset.
TNotifyEvent Published::Handler(const std::string& name) const {
  auto it = methods_.find(name);
  if (it == methods_.end()) throw EStoredLayoutError("no handler named " + name);
  return it->second;
}

namespace {

int ToInt(const std::string& key, const std::string& value) {
  int out = 0;
  // The whole value must parse as a base-10 int. "12px" fails on the text left over, an empty
  // value fails to parse, an out-of-range value fails too, and "-5" passes.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size())
    throw EStoredLayoutError("setting " + key + ": not a number: " + value);
  return out;
}

bool ToBool(const std::string& key, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw EStoredLayoutError("setting " + key + ": not true or false: " + value);
}

template <class E, std::size_t N>
E ToEnum(const std::string& key, const std::string& value, const char* const (&names)[N]) {
  // A value maps to the enum by its index in names, so each table must follow the enum's
  // declaration order. For example, "fsSplash" gives index 4.
  for (std::size_t i = 0; i < N; ++i)
    if (value == names[i]) return static_cast<E>(i);
  throw EStoredLayoutError("setting " + key + ": unknown value " + value);
}

const char* const kBorderStyles[] = {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"};
const char* const kFormStyles[] = {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop", "fsSplash", "fsSystemStayOnTop"};
const char* const kPositions[] = {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
                                  "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"};
const char* const kTaskbar[] = {"stDefault", "stAlways", "stNever"};

// Position and size keys are accepted and ignored, and any other unknown key throws.
void ApplyButton(TButton& b, const LayoutNode& node, const Published& published) {
  for (const auto& [key, value] : node.settings) {
    if (key == "Caption") b.Caption = value;
    else if (key == "OnClick") b.OnClick = published.Handler(value);
    else if (key != "Left" && key != "Top" && key != "Width" && key != "Height")
      throw EStoredLayoutError("TButton has no setting " + key);
  }
}

// Settings apply in stored order. Both SetInterval and SetEnabled(true) restart the interval from
// now.
void ApplyTimer(TTimer& t, const LayoutNode& node, const Published& published) {
  for (const auto& [key, value] : node.settings) {
    if (key == "Interval") t.SetInterval(static_cast<std::uint32_t>(ToInt(key, value)));
    else if (key == "Enabled") t.SetEnabled(ToBool(key, value));
    else if (key == "OnTimer") t.OnTimer = published.Handler(value);
    else throw EStoredLayoutError("TTimer has no setting " + key);
  }
}

void ApplyImage(TImage& image, const LayoutNode& node) {
  std::string picture;
  for (const auto& [key, value] : node.settings) {
    if (key == "Left") image.Left = ToInt(key, value);
    else if (key == "Top") image.Top = ToInt(key, value);
    else if (key == "Width") image.Width = ToInt(key, value);
    else if (key == "Height") image.Height = ToInt(key, value);
    else if (key == "AutoSize") image.AutoSize = ToBool(key, value);
    else if (key == "Picture") picture = value;
    else throw EStoredLayoutError("TImage has no setting " + key);
  }
  // The picture comes last so that AutoSize, wherever it stands, takes its size.
  if (picture.empty()) return;
  const Resource& png = FindResource(Application.Resources(), picture);
  // SetPicture throws when the resource's bytes are not a PNG.
  image.SetPicture(png.data, png.size);
  // Its 2x variant, when the program holds one, is named as on macOS:
  // "NAME@2x.png" beside "NAME.png".
  std::string::size_type dot = picture.rfind('.');
  std::string name2x = dot == std::string::npos ? picture + "@2x" : picture.substr(0, dot) + "@2x" + picture.substr(dot);
  // Every resource with that name is applied in turn, so the last one wins. With no match, the 2x
  // picture stays null.
  for (const Resource& r : Application.Resources()) {
    if (name2x == r.name) image.SetPicture2x(r.data, r.size);
  }
}

}  // namespace

TForm::TForm(TComponent* owner) : TComponent(owner) {}

TForm::~TForm() = default;

void TForm::LoadFromStoredLayout() {
  const Resource* stored = nullptr;
  // A missing resource is rethrown only when RequireDerivedFormResource is set. Otherwise the form
  // keeps its defaults, and only OnCreate can run.
  try {
    stored = &FindResource(Application.Resources(), ClassName());
  } catch (const EResNotFound&) {
    if (RequireDerivedFormResource) throw;
  }
  Published published;
  // Published is filled before anything is applied, because settings and children name handlers as
  // they are read.
  Publish(published);
  if (stored) {
    LayoutNode root = ParseStoredLayout(std::string_view(reinterpret_cast<const char*>(stored->data), stored->size));
    // This rejects a layout whose root is for a different class than the one it was looked up by.
    if (root.className != ClassName())
      throw EStoredLayoutError("stored layout of " + std::string(ClassName()) + " is for " + root.className);
    SetName(root.name);
    for (const auto& [key, value] : root.settings) {
      if (key == "Left") bounds_.left = ToInt(key, value);
      else if (key == "Top") bounds_.top = ToInt(key, value);
      else if (key == "Width") bounds_.width = ToInt(key, value);
      else if (key == "Height") bounds_.height = ToInt(key, value);
      else if (key == "Caption") Caption = value;
      else if (key == "BorderStyle") BorderStyle = ToEnum<TFormBorderStyle>(key, value, kBorderStyles);
      else if (key == "FormStyle") FormStyle = ToEnum<TFormStyle>(key, value, kFormStyles);
      else if (key == "Position") Position = ToEnum<TPosition>(key, value, kPositions);
      else if (key == "AutoSize") AutoSize = ToBool(key, value);
      else if (key == "ShowInTaskBar") ShowInTaskBar = ToEnum<TShowInTaskbar>(key, value, kTaskbar);
      else if (key == "DoubleBuffered") DoubleBuffered = ToBool(key, value);
      else if (key == "DesignTimePPI") DesignTimePPI = ToInt(key, value);
      else if (key == "OnCreate") OnCreate = published.Handler(value);
      else throw EStoredLayoutError(std::string(ClassName()) + " has no setting " + key);
    }
    // Each child is owned by the form from its constructor on, so if a later child throws, the
    // children made so far stay in Components() and are destroyed with the form.
    for (const LayoutNode& child : root.children) {
      TComponent* component = nullptr;
      if (child.className == "TButton") {
        auto* b = new TButton(this);
        b->SetName(child.name);
        ApplyButton(*b, child, published);
        component = b;
      } else if (child.className == "TTimer") {
        auto* t = new TTimer(this);
        t->SetName(child.name);
        ApplyTimer(*t, child, published);
        component = t;
      } else if (child.className == "TImage") {
        auto* image = new TImage(this);
        image->SetName(child.name);
        ApplyImage(*image, child);
        component = image;
      } else {
        throw EStoredLayoutError("unknown component class " + child.className);
      }
      // The field check comes after the child's settings, so a mismatch is reported for a fully
      // built component.
      if (!published.Assign(child.name, component))
        throw EStoredLayoutError("field " + child.name + " of " + ClassName() + " is not a " + child.className);
    }
    // Scaling runs after every setting, so it sees the final DesignTimePPI, Width and Height.
    ApplyScaling();
  }
  // This runs last, once children and bounds are in place, and also when no stored layout was
  // found.
  if (OnCreate) OnCreate(this);
}

void TForm::ApplyScaling() {
  if (!Application.Scaled) return;
  int ppi = Application.Native().ScreenPixelsPerInch();
  // Nothing changes when either resolution is unknown (zero or less) or when the two match.
  if (ppi <= 0 || ppi == DesignTimePPI || DesignTimePPI <= 0) return;
  // The product is taken in long long before dividing: a width of 400 designed at 96 and shown at
  // 144 becomes 400*144/96 = 600. Left and top stay as stored.
  auto scale = [&](int v) { return static_cast<int>(static_cast<long long>(v) * ppi / DesignTimePPI); };
  bounds_ = Rect{bounds_.left, bounds_.top, scale(bounds_.width), scale(bounds_.height)};
}

void TForm::FitToContent() {
  int w = 0, h = 0;
  // The size is the furthest right and bottom edge of the images, measured from the form's origin.
  // Buttons and timers do not count, and a form without images gets 0x0, which keeps it unmapped.
  for (const auto& c : Components()) {
    if (auto* image = dynamic_cast<TImage*>(c.get())) {
      w = std::max(w, image->Left + image->Width);
      h = std::max(h, image->Top + image->Height);
    }
  }
  bounds_.width = w;
  bounds_.height = h;
}

void TForm::Show() {
  // Autosize and centring happen only on the first Show, and later shows keep whatever bounds were
  // set since then.
  if (!shownBefore_) {
    shownBefore_ = true;
    if (AutoSize) FitToContent();
    if (Position == TPosition::poScreenCenter || Position == TPosition::poDesktopCenter) {
      Rect screen = Application.Native().MainScreen();
      // On a screen at 0 that is 1920 wide, a form 600 wide gets left = 0 + (1920 - 600) / 2 =
      // 660.
      bounds_.left = screen.left + (screen.width - bounds_.width) / 2;
      bounds_.top = screen.top + (screen.height - bounds_.height) / 2;
    }
  }
  visible_ = true;
  UpdateNative();
}

void TForm::Hide() {
  visible_ = false;
  if (native_) native_->Hide();
}

void TForm::Close() {
  // Closing the main form also asks the application to terminate, while any other form is only
  // hidden.
  if (Application.MainForm() == this) Application.Terminate();
  Hide();
}

void TForm::Repaint() {
  // This uses the same test as UpdateNative's mappable, so no paint is asked of an unmapped
  // window.
  if (native_ && visible_ && bounds_.width > 0 && bounds_.height > 0) native_->PaintNow();
}

// Each setter passes the change to the native window at once, and creates that window if the form
// has just become mappable.
void TForm::SetLeft(int v) {
  bounds_.left = v;
  UpdateNative();
}
void TForm::SetTop(int v) {
  bounds_.top = v;
  UpdateNative();
}
void TForm::SetWidth(int v) {
  bounds_.width = v;
  UpdateNative();
}
void TForm::SetHeight(int v) {
  bounds_.height = v;
  UpdateNative();
}

void TForm::UpdateNative() {
  // X11 has no windows of zero size, and nothing of a form that has none may
  // show: such a form stays unmapped, though it counts as visible.
  bool mappable = visible_ && bounds_.width > 0 && bounds_.height > 0;
  // The native window is created at the form's first mappable moment, after loading and first-Show
  // sizing, so the form's settings and images are final as CreateWindow expects.
  if (!native_) {
    if (!mappable) return;
    native_ = Application.Native().CreateWindow(*this);
    native_->SetBounds(bounds_);
    native_->Show();
    return;
  }
  if (mappable) {
    native_->SetBounds(bounds_);
    native_->Show();
  } else {
    // A visible form whose size drops to zero is unmapped but keeps its native window for a later
    // size.
    native_->Hide();
  }
}

}  // namespace toolkit
