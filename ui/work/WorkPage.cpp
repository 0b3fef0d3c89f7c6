// Sizes of the work window's parts on screens of any density.
#include "ui/work/WorkPage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace velto::ui {

int ScaledPixels(int designed, const QWidget* widget) {
    const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(designed * dpi / 96.0));
}

}  // namespace velto::ui
