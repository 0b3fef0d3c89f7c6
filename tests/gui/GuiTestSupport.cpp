// Support of the widget tests.
#include "GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace velto::test {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "velto-gui-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down among the exit-time destructors of Qt's own statics
    // crashes; it stays reachable, so it is not a leak.
    static QApplication* app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform says this of every window it shows.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (!message.contains("propagateSizeHints")) fprintf(stderr, "%s\n", qPrintable(message));
        });
        app = new QApplication(argc, argv);
    }
}

void WhenModal(std::function<void(QWidget& dialog)> answer) {
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, answer = std::move(answer)] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(*modal);
            return;
        }
        if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog opened";
        }
    });
    timer->start(10);
}

QWidget* FindVisible(QWidget& parent, const QString& name) {
    for (QWidget* w : parent.findChildren<QWidget*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

}  // namespace velto::test
