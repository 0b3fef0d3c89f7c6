// The "Settings" dialog of the work window: the doctors (written to their table as each row is
// posted), the region (which also sets the user's language), the confirmation questions, the
// warnings and two window options. OK posts what is still being typed, writes the settings and,
// when another region was chosen, stores it and switches the language; Cancel writes no setting.
#pragma once

#include "ui/controls/BuildForm.h"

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
    // OK: posts a doctor still being typed and writes the check boxes, then ApplyRegion. Errors
    // are raised; one of the region comes after everything else was written.
    void Apply();
    // When another region than the current one is chosen: stores it as the machine-wide default
    // language and makes it current (ChooseRegion). The same region, or none, writes nothing, so a
    // user who may not write the machine's settings can still press OK. A region that cannot be
    // stored raises "The machine-wide settings file %s could not be written." and leaves the
    // region and the language as they were.
    void ApplyRegion();

    TNlDBGrid* DoctorsGrid() const { return doctorsGrid_; }

private:
    // Posts a doctor still being typed and writes the check boxes.
    void ApplyBoxes();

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
