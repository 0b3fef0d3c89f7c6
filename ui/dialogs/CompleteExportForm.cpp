// The "Complete export" dialog over the Qt-free complete export.
#include "ui/dialogs/CompleteExportForm.h"

#include "exchange/run/CompleteExport.h"
#include "gui/GuiTexts.h"
#include "gui/SelectFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::S;

TCompleteExportForm::TCompleteExportForm(QWidget* parent)
    : TStandardExchangeForm(std::make_unique<TCompleteExport>(), SCompleteCaption, parent),
      export_(static_cast<TCompleteExport*>(&Exchange())) {
    setObjectName("PatientCompleteExportForm");
    if (auto* label = findChild<QLabel*>("FileLabel")) label->setText("Path");
    if (auto* browse = findChild<QToolButton*>("FileButton")) {
        browse->setToolTip("Select path");
        browse->setAccessibleName("Select path");
    }
    ok_->setText("Export");
    ok_->setStatusTip("Serves out data to the current path");
    cancel_->setToolTip("Close without exporting");
    GeneralLayout()->addStretch(1);
    export_->Visible = true;
    export_->DoCreate();
    FormCreate();
    SetFileName(Q(export_->GetFileName()));
}

TCompleteExportForm::~TCompleteExportForm() {
    // The folder is remembered when the dialog closes, whether or not it was used.
    export_->FileNameSetting(false);
    FormDestroy();
}

QString TCompleteExportForm::ChooseFile() {
    std::string folder = S(FileName());
    if (!gui::SelectFolder("Select target path", folder, this)) return QString();
    return Q(folder);
}

}  // namespace velto::ui
