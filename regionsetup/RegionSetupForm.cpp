// Placewise's window.
#include "regionsetup/RegionSetupForm.h"

#include "core/base/Prompt.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/central/InstMediatorDM.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::regionsetup {

using gui::Q;

TMainForm::TMainForm(TInstMediatorDataModule& mediator, QWidget* parent) : QDialog(parent), mediator_(mediator) {
    // A plain window of its own: not translated, as it is shown before any language is chosen.
    setObjectName("MainForm");
    setWindowTitle("Placewise");
    auto* label2 = new QLabel("To customize language, default units of measurement, decimal separator and other "
                              "settings to your local standards, please select your present region:",
                              this);
    label2->setObjectName("Label2");
    label2->setWordWrap(true);
    auto* label1 = new QLabel("Region:", this);
    label1->setObjectName("Label1");
    languageComboBox_ = new QComboBox(this);
    languageComboBox_->setObjectName("LanguageComboBox");
    languageComboBox_->setAccessibleName("Region");
    label1->setBuddy(languageComboBox_);
    for (const std::string& name : mediator_.RegionNames()) languageComboBox_->addItem(Q(name));
    // No item is chosen when the stored language is no enabled region's.
    languageComboBox_->setCurrentIndex(mediator_.StoredRegionIndex());

    okButton_ = new QPushButton("&OK", this);
    okButton_->setObjectName("OKButton");
    okButton_->setAccessibleName("OK");
    okButton_->setDefault(true);
    auto* cancelButton = new QPushButton("&Cancel", this);
    cancelButton->setObjectName("CancelButton");
    cancelButton->setAccessibleName("Cancel");
    // OK needs a region to store.
    okButton_->setEnabled(languageComboBox_->currentIndex() >= 0);
    connect(languageComboBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { okButton_->setEnabled(index >= 0); });
    connect(okButton_, &QPushButton::clicked, this, [this] {
        if (StoreSelection()) accept();
    });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(label1);
    row->addWidget(languageComboBox_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label2);
    layout->addLayout(row);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

bool TMainForm::StoreSelection() {
    const int index = languageComboBox_->currentIndex();
    if (index < 0) return false;
    return gui::Guarded([this, index] { mediator_.ChooseRegion(index); });
}

}  // namespace velto::regionsetup
