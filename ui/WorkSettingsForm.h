// The "Settings" dialog of the work window: the doctors (written to their table as each row is
// posted), the region (which also sets the user's language), the confirmation questions, the
// warnings and two window options. OK posts what is still being typed, switches the language
// and writes the settings; Cancel writes no setting.
#pragma once

#include "ui/BuildForm.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;

namespace velto {
class TSVTable;
}

namespace velto::ui {

class TNlDBGrid;

class TVTWorkSettingsForm : public QDialog, public TBuildForm {
    Q_OBJECT
public:
    explicit TVTWorkSettingsForm(QWidget* parent = nullptr);
    ~TVTWorkSettingsForm() override;

    // Reads every control's value from the settings store and the region list.
    void LoadSettings() override;
    // OK: posts a doctor still being typed, makes the chosen region's language current and
    // stores it as the default language, and writes the check boxes. Without a chosen region the
    // language stays as it is and the other settings are still written. A default language that
    // cannot be written to the machine's settings is told to the user. Errors are raised.
    void Apply();

    TNlDBGrid* DoctorsGrid() const { return doctorsGrid_; }

private:
    std::unique_ptr<TSVTable> doctors_;
    TNlDBGrid* doctorsGrid_;
    QComboBox* regionCombo_;
    QCheckBox* confirmPatientDelete_;
    QCheckBox* confirmDateChange_;
    QCheckBox* confirmJournalDelete_;
    QCheckBox* riskWarning_;
    QCheckBox* absoluteWarning_;
    QCheckBox* notUsedWarning_;
    QCheckBox* savePosition_;
    QCheckBox* flatButtons_;
};

}  // namespace velto::ui
