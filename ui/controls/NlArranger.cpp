// The arranger.
#include "ui/controls/NlArranger.h"

#include <QChildEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace velto::ui {

TNlArranger::TNlArranger(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidgetResizable(false);
    setWidget(content_);
    content_->installEventFilter(this);
    data_.OnChange = [this] { Arrange(); };
}

int TNlArranger::ColumnCount() const {
    const int scrollBar = verticalScrollBar()->isVisible() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    return ArrangeColumnCount(data_, width(), scrollBar);
}

void TNlArranger::Arrange() {
    if (arranging_) return;
    arranging_ = true;
    const int columns = ColumnCount();
    int index = 0, right = 0, bottom = 0;
    for (QObject* child : content_->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || control->isWindow()) continue;
        const TCellPosition cell = ArrangeCell(data_, index++, columns);
        control->move(cell.Left, cell.Top);
        right = std::max(right, cell.Left + control->width());
        bottom = std::max(bottom, cell.Top + control->height());
    }
    content_->resize(std::max(right, 1), std::max(bottom, 1));
    arranging_ = false;
}

void TNlArranger::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    Arrange();
}

bool TNlArranger::eventFilter(QObject* watched, QEvent* event) {
    // A control added is placed at the next free cell, one removed closes the gap: both are a
    // full arrangement, which is cheap for the few buttons of a panel.
    if (watched == content_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved ||
                                event->type() == QEvent::ChildPolished))
        Arrange();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace velto::ui
