// The quit signals through a socket pair: a signal handler may only write(), the event loop reads
// and calls the program's quit.
#include "gui/QuitSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace velto::gui {

namespace {

int quitPipe[2] = {-1, -1};

std::function<void()>& Quit() {
    static std::function<void()> quit;
    return quit;
}

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[0], &byte, 1);
    errno = saved;
}

// A modal dialog's own event loop ends only after this call returns: each one is cancelled and
// the quit tried again from the loop underneath, until none is left.
void QuitWhenNoDialog(int attempts) {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && attempts > 0) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        QTimer::singleShot(0, qApp, [attempts] { QuitWhenNoDialog(attempts - 1); });
        return;
    }
    if (Quit()) Quit()();
}

}  // namespace

void InstallQuitSignals(std::function<void()> quit) {
    Quit() = std::move(quit);
    if (!qApp || quitPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitPipe) != 0) return;
    auto* notifier = new QSocketNotifier(quitPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buffer[64];
        // Signals that came together ask once.
        while (::read(quitPipe[1], buffer, sizeof buffer) > 0) {
        }
        QuitWhenNoDialog(20);
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace velto::gui
