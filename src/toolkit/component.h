// The owner tree every toolkit object lives in.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace toolkit {

class TComponent;

/// The sender argument of every event handler.
using TObject = TComponent;

/// A named object owned by another. Owned components are destroyed with their
/// owner, in reverse order of insertion; the application object is the root.
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const { return owner_; }
  const std::vector<std::unique_ptr<TComponent>>& Components() const { return components_; }

  /// The class name a stored layout is looked up by.
  virtual const char* ClassName() const = 0;

 protected:
  /// Destroys the owned components now, newest first.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

}  // namespace toolkit
