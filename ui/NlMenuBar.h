// A tool bar that shows a menu bar's menus as a row of flat buttons, each dropping down its
// menu: the work window's menu sits in its tool bar area this way.
#pragma once

#include <QToolBar>

class QMenuBar;

namespace velto::ui {

class TNlMenuBar : public QToolBar {
    Q_OBJECT
public:
    explicit TNlMenuBar(QWidget* parent = nullptr);

    QMenuBar* Menu() const { return menu_; }
    // Removes every button, then adds one per top-level menu of menu (none: the bar stays empty).
    void SetMenu(QMenuBar* menu);

private:
    QMenuBar* menu_ = nullptr;
};

}  // namespace velto::ui
