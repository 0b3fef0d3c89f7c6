// The hooks around modal dialogs.
#include "gui/ModalDialogs.h"

#include "core/base/ScopeGuard.h"

#include <QDialog>
#include <QPointer>

#include <map>
#include <vector>

namespace velto::gui {

namespace {

std::map<int, TModalHook>& Hooks() {
    static std::map<int, TModalHook> hooks;
    return hooks;
}

std::vector<QPointer<QDialog>>& Running() {
    static std::vector<QPointer<QDialog>> running;
    return running;
}

}  // namespace

int AddModalHook(TModalHook hook) {
    static int next = 0;
    Hooks().emplace(++next, std::move(hook));
    return next;
}

void RemoveModalHook(int id) { Hooks().erase(id); }

int ExecModal(QDialog& dialog) {
    Running().emplace_back(&dialog);
    TScopeExit pop([] { Running().pop_back(); });
    // A copy: a hook may add or remove hooks.
    const std::map<int, TModalHook> hooks = Hooks();
    for (const auto& [id, hook] : hooks) {
        try {
            hook(dialog);
        } catch (...) {
            // The question itself matters more than any bookkeeping around it.
        }
    }
    return dialog.exec();
}

QDialog* CurrentModalDialog() {
    auto& running = Running();
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

}  // namespace velto::gui
