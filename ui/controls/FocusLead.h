// Controls whose Tab and Shift+Tab the window may lead elsewhere than along Qt's focus chain (which
// runs through every control in the order they were made): the window says where the focus goes
// and whether it moved it.
#pragma once

#include <QCheckBox>
#include <QObject>

#include <functional>

namespace velto::ui {

// Put on a control as an event filter: Shift+Tab in it calls Lead, which answers whether it moved
// the focus (then the key goes no further).
class TBacktabLead : public QObject {
public:
    TBacktabLead(QObject* parent, std::function<bool()> lead);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> lead_;
};

// A check box whose Tab and Shift+Tab go through Lead first: it gets whether the focus goes forward
// and answers whether it moved it; otherwise the focus moves along Qt's chain.
class TLeadingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    std::function<bool(bool next)> Lead;

protected:
    bool focusNextPrevChild(bool next) override;
};

}  // namespace velto::ui
