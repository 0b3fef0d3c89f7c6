// The "Update medical system" dialog: the exchange dialog without formats that writes the current
// patient's update file for the older medical record system. It only sets the run's patient and
// file name and shows its result; the run itself is Qt-free (TMedicalUpdate).
#pragma once

#include "ui/dialogs/ExchangeForms.h"

namespace velto {
class TMedicalUpdate;
}

namespace velto::ui {

class TPatientUpdateForm : public TStandardExchangeForm {
    Q_OBJECT
public:
    // The patient with that "Patient id" is handed over.
    explicit TPatientUpdateForm(int patientId, QWidget* parent = nullptr);
    ~TPatientUpdateForm() override;
    TMedicalUpdate& Update() { return *update_; }

protected:
    QString ChooseFile() override;

private:
    TMedicalUpdate* update_;
};

}  // namespace velto::ui
