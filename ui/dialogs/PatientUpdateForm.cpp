// The "Update medical system" dialog over the Qt-free update run.
#include "ui/dialogs/PatientUpdateForm.h"

#include "exchange/run/MedicalUpdate.h"
#include "gui/GuiTexts.h"

#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::Tr;

TPatientUpdateForm::TPatientUpdateForm(int patientId, QWidget* parent)
    : TStandardExchangeForm(std::make_unique<TMedicalUpdate>(), SUpdateCaption, parent),
      update_(static_cast<TMedicalUpdate*>(&Exchange())) {
    setObjectName("PatientUpdateForm");
    ok_->setText(SUpdateButton);
    GeneralLayout()->addStretch(1);
    update_->Visible = true;
    update_->PatientId = patientId;
    update_->DoCreate();
    FormCreate();
    SetFileName(Q(update_->GetFileName()));
}

TPatientUpdateForm::~TPatientUpdateForm() { FormDestroy(); }

QString TPatientUpdateForm::ChooseFile() {
    QFileDialog dialog(this, Tr(SUpdateCaption), StartPath(), QtFilter(SUpdateFileFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("exp");
    // The run asks about an existing file itself (it offers to keep it).
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
}

}  // namespace velto::ui
