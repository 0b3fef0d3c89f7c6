// TSignal: a notification a module raises and any number of listeners hear. Connect hands back a
// TSignalConnection, and the listener stays connected exactly as long as that object lives, so a window
// that keeps its connections as members is heard no more once it is gone, without undoing anything
// by hand. A listener may connect or disconnect listeners (itself included) while the signal is
// being raised, and a signal may go before the connections made to it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velto {

namespace detail {

// What a signal and its connections share: the listeners in connection order. A listener that
// disconnects while the signal is raised is only marked, and leaves the list when the raising ends,
// so the loop over the list never loses its place.
struct TSignalCore {
    struct TSlot {
        virtual ~TSlot() = default;
        bool Connected = true;
    };
    std::vector<std::shared_ptr<TSlot>> Slots;
    int Raising = 0;

    void Remove(TSlot& slot) {
        slot.Connected = false;
        if (Raising == 0) Compact();
    }
    void Compact() {
        std::erase_if(Slots, [](const std::shared_ptr<TSlot>& s) { return !s->Connected; });
    }
};

}  // namespace detail

// One listener's hold on a signal; disconnects when destroyed. Move-only; an empty connection
// (made by default, moved from, or disconnected) holds nothing.
class [[nodiscard]] TSignalConnection {
public:
    TSignalConnection() = default;
    TSignalConnection(std::weak_ptr<detail::TSignalCore> core, std::weak_ptr<detail::TSignalCore::TSlot> slot)
        : core_(std::move(core)), slot_(std::move(slot)) {}
    ~TSignalConnection() { Disconnect(); }
    TSignalConnection(TSignalConnection&& other) noexcept
        : core_(std::move(other.core_)), slot_(std::move(other.slot_)) {}
    TSignalConnection& operator=(TSignalConnection&& other) noexcept {
        if (this != &other) {
            Disconnect();
            core_ = std::move(other.core_);
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    TSignalConnection(const TSignalConnection&) = delete;
    TSignalConnection& operator=(const TSignalConnection&) = delete;

    // The listener is not called again, also when the signal is being raised right now; the
    // listener itself is released once no raising runs it any more. Nothing happens when the
    // signal is gone or the connection is already ended.
    void Disconnect() noexcept {
        const std::shared_ptr<detail::TSignalCore> core = core_.lock();
        const std::shared_ptr<detail::TSignalCore::TSlot> slot = slot_.lock();
        if (core && slot) core->Remove(*slot);
        core_.reset();
        slot_.reset();
    }
    // Whether the listener would be called when the signal is raised now.
    bool Connected() const {
        const std::shared_ptr<detail::TSignalCore::TSlot> slot = slot_.lock();
        return slot && slot->Connected && !core_.expired();
    }

private:
    std::weak_ptr<detail::TSignalCore> core_;
    std::weak_ptr<detail::TSignalCore::TSlot> slot_;
};

template <class... Args>
class TSignal {
public:
    using TListener = std::function<void(Args...)>;

    TSignal() = default;
    // The connections still held are ended: they report not connected and disconnect nothing.
    ~TSignal() {
        for (const auto& slot : core_->Slots) slot->Connected = false;
    }
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    // Adds a listener after those already connected; it is heard from the next raising on (one
    // connected while the signal is raised is not called by that raising).
    TSignalConnection Connect(TListener listener) {
        auto slot = std::make_shared<TSlot>();
        slot->Listener = std::move(listener);
        core_->Slots.push_back(slot);
        return TSignalConnection(core_, slot);
    }

    // Calls every connected listener in connection order. A listener's exception ends the raising
    // and reaches the caller; the listeners after it are not called.
    void operator()(Args... args) const {
        // The signal may go while a listener runs (its module destroyed by the listener): the
        // list and the running listener stay alive until the raising ends.
        const std::shared_ptr<detail::TSignalCore> core = core_;
        ++core->Raising;
        struct TEnd {
            detail::TSignalCore& Core;
            ~TEnd() {
                if (--Core.Raising == 0) Core.Compact();
            }
        } end{*core};
        const size_t count = core->Slots.size();
        for (size_t i = 0; i < count; ++i) {
            const std::shared_ptr<detail::TSignalCore::TSlot> slot = core->Slots[i];
            if (slot->Connected) static_cast<TSlot&>(*slot).Listener(args...);
        }
    }

    // Whether any listener is connected.
    bool Connected() const {
        for (const auto& slot : core_->Slots)
            if (slot->Connected) return true;
        return false;
    }

private:
    struct TSlot : detail::TSignalCore::TSlot {
        TListener Listener;
    };
    std::shared_ptr<detail::TSignalCore> core_ = std::make_shared<detail::TSignalCore>();
};

}  // namespace velto
