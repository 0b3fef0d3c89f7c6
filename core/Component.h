// TComponent: the owner tree of forms and data modules. A component registers with its owner
// when created and leaves the owner's list when destroyed; the owner does not free it (C++
// members and smart pointers do), but it can walk what it owns in creation order, which is what
// the routines that open, close, post or refresh all data sets of a module rely on.
#pragma once

#include <string>
#include <vector>

namespace velto {

enum TComponentStateFlag : unsigned { csLoading = 1, csDestroying = 2 };

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
    int Tag = 0;

    TComponent* Owner() const { return owner_; }
    // Moves the component to another owner (nullptr: no owner), at the end of its list.
    void SetOwner(TComponent* owner);
    // The owned components in creation order.
    const std::vector<TComponent*>& Components() const { return components_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }

    unsigned ComponentState() const { return state_; }
    bool Loading() const { return (state_ & csLoading) != 0; }
    // Marks the component and everything it owns as being loaded (properties are set without
    // their side effects) and, with false, as loaded again; Loaded() runs on each on the way out.
    void SetLoading(bool loading);

protected:
    virtual void Loaded() {}
    void MarkDestroying() { state_ |= csDestroying; }

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    unsigned state_ = 0;
};

}  // namespace velto
