// The adjusting control grid.
#include "ui/controls/NlAdjustGrid.h"

#include "core/base/ScopeGuard.h"
#include "ui/controls/LayoutArithmetic.h"

#include <QApplication>
#include <QKeyEvent>
#include <QGridLayout>

#include <algorithm>

namespace velto::ui {

namespace {

// One fit at a time in the whole program: a fit resizes panels, which may ask for another.
bool fitting = false;

}  // namespace

TNlAdjustGrid::TNlAdjustGrid(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidgetResizable(true);
    // Tab stopping on the grid itself would leave the keys typed then with no box to go to.
    setFocusPolicy(Qt::NoFocus);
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
    ChainControls();
}

std::vector<QWidget*> TNlAdjustGrid::Controls() const {
    std::vector<QWidget*> controls;
    for (QWidget* panel : panels_)
        // Parents come before their children here, so a control's own parts find it counted.
        for (QWidget* widget : panel->findChildren<QWidget*>()) {
            bool part = false;
            for (QWidget* above = widget; above && above != panel && !part; above = above->parentWidget())
                part = above->isWindow() || (above != widget && std::find(controls.begin(), controls.end(), above) != controls.end());
            if (!part && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) controls.push_back(widget);
        }
    return controls;
}

void TNlAdjustGrid::ChainControls() {
    const std::vector<QWidget*> controls = Controls();
    if (controls.empty()) return;
    // New controls join the window's tab order at its end; they belong where the grid stands,
    // after the nearest control before it.
    QWidget* before = previousInFocusChain();
    while (before && before != this && (isAncestorOf(before) || before->focusPolicy() == Qt::NoFocus))
        before = before->previousInFocusChain();
    if (before == this || (before && before->window() != window())) before = nullptr;
    for (QWidget* control : controls) {
        if (before) setTabOrder(before, control);
        before = control;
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
        // A control reached by Tab from outside the grid is scrolled into view too.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && content_->isAncestorOf(widget))
            ensureWidgetVisible(widget, 0, 0);
        if (const int row = RowOf(watched); row >= 0) {
            currentRow_ = row;
            emit RowFocused(row);
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace velto::ui
