// Clean-up that belongs to a scope: TScopeExit runs an action when the scope ends, however it
// ends; TScopeFail runs it only when an exception leaves the scope (undoing a half-done step).
// They replace try/catch blocks that write the same clean-up once for the error and once for
// success.
//
// A clean-up may raise. When the scope ends normally its exception propagates to the caller, as
// the same code after a try block would. When the scope is already being left by an exception,
// a second one cannot propagate (the program would end): the clean-up's error is dropped and the
// first error goes on.
#pragma once

#include <exception>
#include <utility>

namespace velto {

namespace detail {

// Runs `cleanup` for a guard made while `uncaughtAtStart` exceptions were in flight; see above
// for what happens to an error of the clean-up.
template <class F>
void RunScopeCleanup(int uncaughtAtStart, F&& cleanup) {
    if (std::uncaught_exceptions() > uncaughtAtStart) {
        try {
            cleanup();
        } catch (...) {
            // The error that is unwinding the scope is the one the caller needs to see.
        }
        return;
    }
    cleanup();
}

}  // namespace detail

// Runs the action when the scope ends (normally or by an exception), unless dismissed.
template <class F>
class [[nodiscard]] TScopeExit {
public:
    explicit TScopeExit(F action) : action_(std::move(action)), uncaught_(std::uncaught_exceptions()) {}
    ~TScopeExit() noexcept(false) {
        if (active_) detail::RunScopeCleanup(uncaught_, action_);
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    // The action will not run.
    void Dismiss() noexcept { active_ = false; }

private:
    F action_;
    int uncaught_;
    bool active_ = true;
};

// Runs the action only when an exception leaves the scope.
template <class F>
class [[nodiscard]] TScopeFail {
public:
    explicit TScopeFail(F action) : action_(std::move(action)), uncaught_(std::uncaught_exceptions()) {}
    // The action only runs while unwinding, so no error leaves it.
    ~TScopeFail() {
        if (std::uncaught_exceptions() > uncaught_) detail::RunScopeCleanup(uncaught_, action_);
    }
    TScopeFail(const TScopeFail&) = delete;
    TScopeFail& operator=(const TScopeFail&) = delete;

private:
    F action_;
    int uncaught_;
};

// Raises a flag for the scope and gives it back its earlier value however the scope ends (so
// that nested scopes of the same flag leave it raised until the outermost ends).
class [[nodiscard]] TScopeFlag {
public:
    explicit TScopeFlag(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~TScopeFlag() { flag_ = before_; }
    TScopeFlag(const TScopeFlag&) = delete;
    TScopeFlag& operator=(const TScopeFlag&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace velto
