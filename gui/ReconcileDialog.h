// The reconcile question as a dialog: which table and kind of change failed, the error text, the
// conflicting field values side by side (typed, read, now in the database), and the choices.
#pragma once

#include "core/base/Prompt.h"

#include <QDialog>

class QButtonGroup;

namespace velto::gui {

class TReconcileDialog : public QDialog {
    Q_OBJECT
public:
    explicit TReconcileDialog(const TReconcileQuestion& question, QWidget* parent = nullptr);
    // Runs the dialog modally: the chosen action on OK (Skip unless the user chose another),
    // Abort when cancelled or closed.
    TReconcileAction Run();

private:
    QButtonGroup* actions_;
};

}  // namespace velto::gui
