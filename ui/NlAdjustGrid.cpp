// The adjusting control grid.
#include "ui/NlAdjustGrid.h"

#include "core/base/ScopeGuard.h"
#include "ui/LayoutArithmetic.h"

#include <QApplication>
#include <QKeyEvent>
#include <QGridLayout>

namespace velto::ui {

namespace {

// One fit at a time in the whole program: a fit resizes panels, which may ask for another.
bool fitting = false;

}  // namespace

TNlAdjustGrid::TNlAdjustGrid(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidgetResizable(true);
    layout_ = new QGridLayout(content_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignTop);
    setWidget(content_);
}

void TNlAdjustGrid::SetFixed(bool fixed) {
    if (fixed == fixed_) return;
    if (fixed) savedHeight_ = panelHeight_;
    fixed_ = fixed;
    if (!fixed) SetPanelHeight(savedHeight_);
    FitRows();
}

void TNlAdjustGrid::SetFixedHeight(int height) {
    fixedHeight_ = height < 1 ? 1 : height;
    FitRows();
}

void TNlAdjustGrid::SetPanelHeight(int height) {
    panelHeight_ = height < 1 ? 1 : height;
    for (QWidget* panel : panels_) panel->setFixedHeight(panelHeight_);
}

QWidget* TNlAdjustGrid::Panel(int row) const {
    return row >= 0 && static_cast<size_t>(row) < panels_.size() ? panels_[static_cast<size_t>(row)] : nullptr;
}

void TNlAdjustGrid::Rebuild(int count, const TPanelFactory& factory) {
    for (QWidget* panel : panels_) delete panel;
    panels_.clear();
    for (int row = 0; row < count; ++row) {
        auto* panel = new QWidget(content_);
        panel->setObjectName(QString("Panel%1").arg(row));
        panel->setFixedHeight(panelHeight_);
        factory(*panel, row);
        layout_->addWidget(panel, row / columnCount_, row % columnCount_);
        panels_.push_back(panel);
        Watch(*panel);
        for (QWidget* child : panel->findChildren<QWidget*>()) Watch(*child);
    }
}

void TNlAdjustGrid::Watch(QWidget& widget) { widget.installEventFilter(this); }

int TNlAdjustGrid::RowOf(const QObject* object) const {
    for (; object; object = object->parent())
        for (size_t row = 0; row < panels_.size(); ++row)
            if (panels_[row] == object) return static_cast<int>(row);
    return -1;
}

void TNlAdjustGrid::FitRows() {
    if (fitting || !fixed_) return;
    fitting = true;
    TScopeExit done([] { fitting = false; });
    // The panels are stacked vertically: no horizontal scroll bar takes room from them.
    rowCount_ = FitRowCount(height(), fixedHeight_, 0);
    SetPanelHeight(fixedHeight_);
}

void TNlAdjustGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    FitRows();
}

bool TNlAdjustGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && OnChildKey) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->key();
        OnChildKey(*static_cast<QWidget*>(watched), code, QApplication::queryKeyboardModifiers());
        if (code == 0) return true;  // the handler swallowed it
        if (code != key->key()) {
            // The handler turned it into another key: that one goes to the control instead.
            QKeyEvent changed(QEvent::KeyPress, code, key->modifiers());
            QApplication::sendEvent(watched, &changed);
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        if (const int row = RowOf(watched); row >= 0) emit RowFocused(row);
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace velto::ui
