// The menu bar as tool buttons.
#include "ui/NlMenuBar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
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
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        addWidget(button);
        buttons_.push_back(button);
    }
}

bool TNlMenuBar::Popup(int index) {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return false;
    QToolButton* button = buttons_[static_cast<size_t>(index)];
    if (!button->isEnabled() || !button->menu()) return false;
    button->showMenu();
    return true;
}

}  // namespace velto::ui
