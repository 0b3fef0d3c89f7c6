// The owner tree of components: registration in creation order and the loading state.
#include "core/base/Component.h"

#include <algorithm>

namespace velto {

TComponent::TComponent(TComponent* owner) { SetOwner(owner); }

void TFreeNotifier::FreeNotification(IFreeNotification* holder) {
    if (!holder) return;
    for (IFreeNotification* h : holders_)
        if (h == holder) return;
    holders_.push_back(holder);
}

void TFreeNotifier::RemoveFreeNotification(IFreeNotification* holder) {
    std::erase(holders_, holder);
}

void TFreeNotifier::NotifyFree() {
    // One at a time off the list: a holder told here may destroy or unregister other holders,
    // which then leave the list before their turn.
    while (!holders_.empty()) {
        IFreeNotification* holder = holders_.front();
        holders_.erase(holders_.begin());
        holder->FreeNotify(*this);
    }
}

TComponent::~TComponent() {
    NotifyFree();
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

void ForEachComponent(TComponent& root, const std::string& data, const TComponentProc& procedure, void* context) {
    // By index, re-reading the list, so a procedure that adds components does not invalidate
    // the walk.
    for (size_t i = 0; i < root.Components().size(); ++i) {
        TComponent& c = *root.Components()[i];
        procedure(context, c, data);
        ForEachComponent(c, data, procedure, context);
    }
}

}  // namespace velto
