/*
 * Links each component into its owner's list when it is made, and destroys the owned ones newest
 * first.
 */
#include "toolkit/component.h"

namespace toolkit {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.emplace_back(this);
}

TComponent::~TComponent() { DestroyComponents(); }

void TComponent::DestroyComponents() {
  while (!components_.empty()) components_.pop_back();
}

}  // namespace toolkit
