// Quitting asked by the system rather than by the user: SIGTERM (the desktop session or a service
// manager ending the program), SIGHUP (its terminal gone) and SIGINT (Ctrl+C). Each reaches the
// event loop as an ordinary call, so that the program closes through its own close path, posting
// what was typed, instead of dying with it.
#pragma once

#include <functional>

namespace velto::gui {

// From now on SIGTERM, SIGHUP and SIGINT call quit from the event loop (signals that come
// together call it once). Before quit runs, open modal dialogs are cancelled one by one
// (as Escape would), so that the program's own questions end and their callers carry on. A
// later call replaces quit. Without the application object nothing is installed.
void InstallQuitSignals(std::function<void()> quit);

}  // namespace velto::gui
