// Every modal dialog of the program runs through ExecModal, so that whatever must know that a
// dialog is about to take the user's attention hears of it first: the on-top splash closes (it
// must never hide a question), and the support snapshot is written with the dialog in it.
#pragma once

#include <functional>

class QDialog;

namespace velto::gui {

using TModalHook = std::function<void(QDialog& dialog)>;

// Registers a hook called with each dialog just before it runs modally; returns its id.
int AddModalHook(TModalHook hook);
void RemoveModalHook(int id);

// Calls the hooks, then runs the dialog modally; returns its result. Hooks that raise are not
// allowed to keep the dialog from the user: their errors are swallowed.
int ExecModal(QDialog& dialog);

// The dialog that runs modally right now (the innermost), or null.
QDialog* CurrentModalDialog();

}  // namespace velto::gui
