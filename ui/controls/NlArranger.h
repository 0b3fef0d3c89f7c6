// A scroll box that lays its controls out in a grid of equal cells, as many columns as fit (or a
// fixed number), re-arranging when it is resized, when a control comes or goes and when its cell
// data changes. The journal page's button panels are arrangers.
#pragma once

#include "ui/controls/LayoutArithmetic.h"

#include <QScrollArea>

namespace velto::ui {

class TNlArranger : public QScrollArea {
    Q_OBJECT
public:
    explicit TNlArranger(QWidget* parent = nullptr);

    TArrangeData& Data() { return data_; }
    // The widget that holds the arranged controls: create them with it as parent.
    QWidget* Content() const { return content_; }
    int ColumnCount() const;
    // Places every control of Content() in its cell, in creation order.
    void Arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TArrangeData data_;
    QWidget* content_;
    bool arranging_ = false;
};

}  // namespace velto::ui
