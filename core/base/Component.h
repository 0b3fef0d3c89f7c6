// TComponent: the owner tree of forms and data modules. A component registers with its owner
// when created and leaves the owner's list when destroyed; the owner does not free it (C++
// members and smart pointers do), but it can walk what it owns in creation order, which is what
// the routines that open, close, post or refresh all data sets of a module rely on.
// Also here: free notification, through which a holder of a pointer to a component or field it
// does not own learns that the object is going away (TWeakRef clears itself that way).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velto {

class TFreeNotifier;

// A holder of a pointer to an object it does not own; told when that object is destroyed.
class IFreeNotification {
public:
    // `destroyed` is being destroyed; the holder must forget every pointer into it.
    virtual void FreeNotify(TFreeNotifier& destroyed) = 0;

protected:
    ~IFreeNotification() = default;
};

// An object others may hold pointers to. Registered holders are told when it is destroyed, so
// that none of them keeps a dangling pointer. Holders remove themselves when they go first.
class TFreeNotifier {
public:
    TFreeNotifier() = default;
    TFreeNotifier(const TFreeNotifier&) = delete;
    TFreeNotifier& operator=(const TFreeNotifier&) = delete;

    // Registers a holder (registering it again changes nothing).
    void FreeNotification(IFreeNotification* holder);
    void RemoveFreeNotification(IFreeNotification* holder);

protected:
    ~TFreeNotifier() { NotifyFree(); }
    // Tells the registered holders now and forgets them. Destructors of classes that holders
    // point at call it first, while the whole object is still intact.
    void NotifyFree();

private:
    std::vector<IFreeNotification*> holders_;
};

// A pointer to an object it does not own that becomes null when the object is destroyed.
// T derives from TFreeNotifier.
template <class T>
class TWeakRef final : private IFreeNotification {
public:
    TWeakRef() = default;
    ~TWeakRef() { Unlink(); }
    TWeakRef(const TWeakRef&) = delete;
    TWeakRef& operator=(const TWeakRef&) = delete;

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void Set(T* object) {
        if (object == object_) return;
        Unlink();
        object_ = object;
        notifier_ = object;
        if (notifier_) notifier_->FreeNotification(this);
    }

private:
    void Unlink() {
        if (notifier_) notifier_->RemoveFreeNotification(this);
        object_ = nullptr;
        notifier_ = nullptr;
    }
    void FreeNotify(TFreeNotifier&) override {
        object_ = nullptr;
        notifier_ = nullptr;
    }
    T* object_ = nullptr;
    TFreeNotifier* notifier_ = nullptr;  // taken while the object was alive
};

enum TComponentStateFlag : unsigned { csLoading = 1, csDestroying = 2 };

class TComponent : public TFreeNotifier {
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

// Calls procedure(context, component, data) for every component root owns, each followed at
// once by the components it owns itself (depth first, in creation order).
using TComponentProc = std::function<void(void* context, TComponent& component, const std::string& data)>;
void ForEachComponent(TComponent& root, const std::string& data, const TComponentProc& procedure,
                      void* context);

}  // namespace velto
