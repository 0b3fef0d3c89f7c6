// The work window's debug page, for whoever looks into a calculation: whether the test patient is
// ignored, whether exchange is allowed, and the current examination's values as stored. The frame
// shows it only where the settings allow debugging.
#pragma once

#include "ui/work/WorkPage.h"

#include <QObject>

namespace velto {
class TJournalModule;
}

namespace velto::ui {

class TDebugPage : public QObject, public TWorkPage {
public:
    TDebugPage(IWorkFrame& frame, TJournalModule& journal);

    QWidget& Sheet() override { return *sheet_; }
    // The page has nothing to make or delete.
    TPageSubject Subject() const override { return TPageSubject::None; }

private:
    IWorkFrame& frame_;
    QWidget* sheet_ = nullptr;
};

}  // namespace velto::ui
