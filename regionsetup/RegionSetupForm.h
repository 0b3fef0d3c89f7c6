// Placewise's window: the enabled regions in a list, the stored one preselected; OK stores the
// chosen region's language as the machine-wide default and closes, Cancel closes and stores
// nothing. A setting that cannot be written is said so, and the window stays open.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace velto {
class TInstMediatorDataModule;
}

namespace velto::regionsetup {

class TMainForm : public QDialog {
    Q_OBJECT
public:
    explicit TMainForm(TInstMediatorDataModule& mediator, QWidget* parent = nullptr);

    // Stores the selected region (OK): true when it was stored; an error is shown and false
    // returned otherwise.
    bool StoreSelection();

private:
    TInstMediatorDataModule& mediator_;
    QComboBox* languageComboBox_;
    QPushButton* okButton_;
};

}  // namespace velto::regionsetup
