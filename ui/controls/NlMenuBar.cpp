// The menu bar as tool buttons.
#include "ui/controls/NlMenuBar.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

namespace velto::ui {

TNlMenuBar::TNlMenuBar(QWidget* parent) : QToolBar(parent) {
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TNlMenuBar::SetMenu(QMenuBar* menu) {
    if (menu == menu_) return;
    clear();
    buttons_.clear();
    menu_ = menu;
    if (!menu_) return;
    for (QAction* item : menu_->actions()) {
        if (item->isSeparator() || !item->menu()) continue;
        auto* button = new QToolButton(this);
        button->setObjectName(item->menu()->objectName().isEmpty() ? QString() : item->menu()->objectName() + "Button");
        // The button follows its menu item's caption (the translator changes the item's text).
        button->setText(item->text());
        button->setAccessibleName(item->text().remove('&'));
        connect(item, &QAction::changed, button, [button, item] {
            button->setText(item->text());
            button->setAccessibleName(item->text().remove('&'));
        });
        button->setMenu(item->menu());
        item->menu()->installEventFilter(this);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        addWidget(button);
        buttons_.push_back(button);
    }
}

bool TNlMenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QToolBar::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* menu = qobject_cast<QMenu*>(watched);
    int index = -1;
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (menu && buttons_[i]->menu() == menu) index = static_cast<int>(i);
    if (index < 0 || (key != Qt::Key_Left && key != Qt::Key_Right)) return QToolBar::eventFilter(watched, event);
    // Right on an item with a submenu opens the submenu.
    if (key == Qt::Key_Right && menu->activeAction() && menu->activeAction()->menu()) return false;
    const int count = static_cast<int>(buttons_.size());
    const int next = (index + (key == Qt::Key_Right ? 1 : count - 1)) % count;
    menu->close();
    // The neighbour opens once this menu's own loop has ended.
    QTimer::singleShot(0, this, [this, next] { Popup(next); });
    return true;
}

bool TNlMenuBar::Popup(int index) {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return false;
    QToolButton* button = buttons_[static_cast<size_t>(index)];
    if (!button->isEnabled() || !button->menu()) return false;
    button->showMenu();
    return true;
}

}  // namespace velto::ui
