// The owner tree of components: registration in creation order and the loading state.
#include "core/Component.h"

#include <algorithm>

namespace velto {

TComponent::TComponent(TComponent* owner) { SetOwner(owner); }

TComponent::~TComponent() {
    state_ |= csDestroying;
    SetOwner(nullptr);
    // Owned components outlive the owner only when their holder frees them later; they must not
    // point at a dead owner then.
    for (TComponent* c : components_) c->owner_ = nullptr;
}

void TComponent::SetOwner(TComponent* owner) {
    if (owner_) {
        auto& list = owner_->components_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    owner_ = owner;
    if (owner_) owner_->components_.push_back(this);
}

void TComponent::SetLoading(bool loading) {
    if (loading) {
        state_ |= csLoading;
        for (TComponent* c : components_) c->SetLoading(true);
        return;
    }
    for (TComponent* c : components_) c->SetLoading(false);
    if (state_ & csLoading) {
        state_ &= ~static_cast<unsigned>(csLoading);
        Loaded();
    }
}

}  // namespace velto
