// Controls whose Tab and Shift+Tab the window leads.
#include "ui/controls/FocusLead.h"

#include <QEvent>
#include <QKeyEvent>

#include <utility>

namespace velto::ui {

TBacktabLead::TBacktabLead(QObject* parent, std::function<bool()> lead) : QObject(parent), lead_(std::move(lead)) {}

bool TBacktabLead::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backtab && lead_())
        return true;
    return QObject::eventFilter(watched, event);
}

bool TLeadingCheckBox::focusNextPrevChild(bool next) {
    if (Lead && Lead(next)) return true;
    return QCheckBox::focusNextPrevChild(next);
}

}  // namespace velto::ui
