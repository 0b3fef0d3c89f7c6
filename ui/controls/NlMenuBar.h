// A tool bar that shows a menu bar's menus as a row of flat buttons, each dropping down its
// menu: the work window's menu sits in its tool bar area this way. A menu caption's accelerator
// ("&Files") opens its menu with Alt and the letter, and Left and Right in an open menu go on to
// the menu beside it, as in a menu bar.
#pragma once

#include <QToolBar>

#include <vector>

class QMenuBar;
class QToolButton;

namespace velto::ui {

class TNlMenuBar : public QToolBar {
    Q_OBJECT
public:
    explicit TNlMenuBar(QWidget* parent = nullptr);

    QMenuBar* Menu() const { return menu_; }
    // Removes every button, then adds one per top-level menu of menu (none: the bar stays empty).
    void SetMenu(QMenuBar* menu);
    // Drops down the menu of the button at index (0 the first), as a click on it does, and
    // returns once the menu is closed; false when there is no such button.
    bool Popup(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenuBar* menu_ = nullptr;
    std::vector<QToolButton*> buttons_;
};

}  // namespace velto::ui
