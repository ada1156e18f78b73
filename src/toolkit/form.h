// The form: a top-level window built from its stored layout.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/component.h"
#include "toolkit/controls.h"

namespace toolkit {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop, fsSplash, fsSystemStayOnTop };
enum class TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum class TShowInTaskbar { stDefault, stAlways, stNever };

/// What a form class offers its stored layout: fields that receive the
/// components of the same name, and handlers bound by method name.
class Published {
 public:
  template <class C>
  void Field(const std::string& name, C*& field) {
    fields_[name] = [&field](TComponent* c) {
      auto* typed = dynamic_cast<C*>(c);
      if (!typed) return false;
      field = typed;
      return true;
    };
  }
  template <class F>
  void Method(const std::string& name, F* form, void (F::*method)(TObject*)) {
    methods_[name] = [form, method](TObject* sender) { (form->*method)(sender); };
  }

  /// Stores the component in the field of its name; false when the field has
  /// another type. A component without a field is kept all the same.
  bool Assign(const std::string& name, TComponent* component) const;
  /// The handler of that name; throws when the class has none.
  TNotifyEvent Handler(const std::string& name) const;

 private:
  std::map<std::string, std::function<bool(TComponent*)>> fields_;
  std::map<std::string, TNotifyEvent> methods_;
};

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  int Left() const { return bounds_.left; }
  int Top() const { return bounds_.top; }
  int Width() const { return bounds_.width; }
  int Height() const { return bounds_.height; }
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  Rect Bounds() const { return bounds_; }

  bool Visible() const { return visible_; }
  /// Shows the window. The first time, AutoSize fits it to its content and
  /// Position places it.
  void Show();
  void Hide();
  /// Closing the application's main form ends the event loop; closing any
  /// other form only hides it.
  void Close();
  /// Paints the window now, if it is on screen.
  void Repaint();

  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  TPosition Position = TPosition::poDesigned;
  bool AutoSize = false;
  TShowInTaskbar ShowInTaskBar = TShowInTaskbar::stDefault;
  bool DoubleBuffered = false;
  std::string Caption;
  int DesignTimePPI = 96;
  TNotifyEvent OnCreate;

  /// Builds the form from its stored layout and runs OnCreate: the second
  /// half of creation, once the form can be reached through its variable.
  void LoadFromStoredLayout();

 protected:
  /// Derived forms list their fields and handlers here.
  virtual void Publish(Published&) {}

 private:
  void ApplyScaling();
  void FitToContent();
  void UpdateNative();

  Rect bounds_{0, 0, 320, 240};
  bool visible_ = false;
  bool shownBefore_ = false;
  std::unique_ptr<NativeWindow> native_;
};

/// Creates a form of class F owned by owner, from its stored layout, storing
/// it in ref before its creation handler runs; args follow the owner in the
/// call of its constructor.
template <class F, class... Args>
F* CreateFormOwnedBy(TComponent* owner, F*& ref, Args&&... args) {
  ref = new F(owner, std::forward<Args>(args)...);
  ref->LoadFromStoredLayout();
  return ref;
}

}  // namespace toolkit
