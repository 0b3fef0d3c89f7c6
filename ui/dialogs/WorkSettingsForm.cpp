// The settings dialog.
#include "ui/dialogs/WorkSettingsForm.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/base/Translate.h"
#include "core/data/DataSetUtils.h"
#include "core/db/SVTable.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/central/MediatorDM.h"
#include "ui/controls/NlDBGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;

namespace {

QCheckBox* Check(const char* name, const char* text, QWidget* parent, QVBoxLayout* layout) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setAccessibleName(text);
    layout->addWidget(box);
    return box;
}

QGroupBox* Group(const char* name, const char* title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(name);
    return group;
}

}  // namespace

TVTWorkSettingsForm::TVTWorkSettingsForm(QWidget* parent) : QDialog(parent), TBuildForm(static_cast<QWidget&>(*this)) {
    setObjectName("VTWorkSettingsForm");
    setWindowTitle("Settings");
    doctors_ = NewSVTable(nullptr, "Doctors", "PatientAlias", "Doctors");
    AddDataSet(*doctors_);
    doctors_->Open();  // the grid below shows it at once

    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl");
    auto* general = new QWidget;
    general->setObjectName("GeneralSheet");
    pages->addTab(general, "General");

    // Doctors: a one-column grid typed into, and a navigator.
    auto* doctorsGroup = Group("DoctorsGroup", "Doctors", general);
    doctorsGrid_ = new TNlDBGrid(doctorsGroup);
    doctorsGrid_->setObjectName("DoctorsGrid");
    doctorsGrid_->setAccessibleName("Doctors");
    doctorsGrid_->ReadOnly = false;
    doctorsGrid_->SetDataSet(doctors_.get(), {TGridColumn::Of("Name", "Name", 170)});
    auto* navigator = new QHBoxLayout;
    navigator->setSpacing(1);
    struct TNavButton {
        const char* name;
        const char* text;
        const char* hint;
    };
    const TNavButton buttons[] = {{"First", "|<", "First record"}, {"Prior", "<", "Prior record"},
                                  {"Next", ">", "Next record"},    {"Last", ">|", "Last record"},
                                  {"Insert", "+", "Insert record"}, {"Delete", "-", "Delete record"},
                                  {"Edit", "^", "Edit record"},    {"Post", "\u2713", "Post edit"},
                                  {"Cancel", "x", "Cancel edit"}};
    for (const TNavButton& b : buttons) {
        auto* button = new QToolButton(doctorsGroup);
        button->setObjectName(QString("DoctorsNavigator") + b.name);
        button->setText(b.text);
        button->setToolTip(b.hint);
        button->setAccessibleName(b.hint);
        button->setProperty("untranslated", QStringList{"text"});  // symbols, not words
        navigator->addWidget(button);
        const std::string which = b.name;
        connect(button, &QToolButton::clicked, this, [this, which] {
            gui::Guarded([&] {
                TSVTable& d = *doctors_;
                if (which == "First") d.First();
                else if (which == "Prior") d.Prior();
                else if (which == "Next") d.Next();
                else if (which == "Last") d.Last();
                else if (which == "Insert") {
                    doctorsGrid_->InsertRecord();
                    doctorsGrid_->setFocus();
                    doctorsGrid_->edit(doctorsGrid_->currentIndex());
                } else if (which == "Delete") {
                    if (!d.IsEmpty()) d.Delete();  // no question: the row goes at once
                } else if (which == "Edit") {
                    doctorsGrid_->edit(doctorsGrid_->currentIndex());
                } else if (which == "Post") {
                    PostIfEditing(d);
                } else if (which == "Cancel") {
                    d.Cancel();
                }
            });
        });
    }
    navigator->addStretch();
    auto* doctorsLayout = new QVBoxLayout(doctorsGroup);
    doctorsLayout->addWidget(doctorsGrid_);
    doctorsLayout->addLayout(navigator);

    auto* confirmGroup = Group("ConfirmGroup", "Confirm", general);
    auto* confirmLayout = new QVBoxLayout(confirmGroup);
    confirmPatientDelete_ = Check("ConfirmPatientDeleteCheck", "Delete patient(s)", confirmGroup, confirmLayout);
    confirmDateChange_ = Check("ConfirmDateChangeCheck", "Date change", confirmGroup, confirmLayout);
    confirmJournalDelete_ = Check("ConfirmJournalDeleteCheck", "Delete journal", confirmGroup, confirmLayout);

    auto* warningsGroup = Group("WarningsGroup", "Warnings", general);
    auto* warningsLayout = new QVBoxLayout(warningsGroup);
    riskWarning_ = Check("RiskWarningCheck", "Risk out of range", warningsGroup, warningsLayout);
    absoluteWarning_ = Check("AbsoluteWarningCheck", "Absolute risk out of range", warningsGroup, warningsLayout);
    notUsedWarning_ = Check("NotUsedWarningCheck", "Risk not used in calculation", warningsGroup, warningsLayout);

    auto* miscGroup = Group("MiscGroup", "Misc", general);
    auto* miscLayout = new QVBoxLayout(miscGroup);
    savePosition_ = Check("SavePositionCheck", "Save window position", miscGroup, miscLayout);
    flatButtons_ = Check("FlatButtonsCheck", "Use flat buttons", miscGroup, miscLayout);

    auto* regionGroup = Group("RegionGroup", "Region", general);
    auto* regionLayout = new QVBoxLayout(regionGroup);
    regionCombo_ = new QComboBox(regionGroup);
    regionCombo_->setObjectName("RegionComboBox");
    regionCombo_->setAccessibleName("Region");
    regionLayout->addWidget(regionCombo_);

    auto* grid = new QGridLayout(general);
    grid->addWidget(doctorsGroup, 0, 0, 3, 1);
    grid->addWidget(confirmGroup, 0, 1);
    grid->addWidget(warningsGroup, 1, 1);
    grid->addWidget(miscGroup, 2, 1);
    grid->addWidget(regionGroup, 3, 0, 1, 2);

    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    QPushButton* cancel = box->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("CancelButton");
    connect(ok, &QPushButton::clicked, this, [this] {
        // On an error the dialog stays open with what was chosen.
        if (!gui::Guarded([this] { ApplyBoxes(); })) return;
        // A region that cannot be stored is told; what was written above still counts, so the
        // dialog closes and the window applies it.
        gui::Guarded([this] { ApplyRegion(); });
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(box);
    FormCreate();
}

TVTWorkSettingsForm::~TVTWorkSettingsForm() {
    FormDestroy();
    // The grid lets go of the table before the table goes (members go before child widgets).
    doctorsGrid_->SetDataSet(nullptr, {});
}

void TVTWorkSettingsForm::LoadSettings() {
    std::vector<std::string> regions;
    const int current = FillRegionList(regions);
    regionCombo_->clear();
    for (const std::string& name : regions) regionCombo_->addItem(Q(name));
    regionCombo_->setCurrentIndex(current);
    TSVSettings& s = Settings();
    confirmPatientDelete_->setChecked(s.GetConfirmPatientDelete());
    confirmDateChange_->setChecked(s.GetConfirmDateChange());
    confirmJournalDelete_->setChecked(s.GetConfirmJournalDelete());
    riskWarning_->setChecked(s.GetShowRiskWarning());
    absoluteWarning_->setChecked(s.GetShowAbsoluteWarning());
    notUsedWarning_->setChecked(s.GetShowRiskNotUsedWarning());
    savePosition_->setChecked(s.GetSavePosition());
    flatButtons_->setChecked(s.GetUseFlatButtons());
}

void TVTWorkSettingsForm::Apply() {
    ApplyBoxes();
    ApplyRegion();
}

void TVTWorkSettingsForm::ApplyBoxes() {
    // A doctor's name still being typed is posted first: closing must not lose it.
    doctorsGrid_->setFocus();
    PostIfEditing(*doctors_);
    TSVSettings& s = Settings();
    s.SetConfirmPatientDelete(confirmPatientDelete_->isChecked());
    s.SetConfirmDateChange(confirmDateChange_->isChecked());
    s.SetConfirmJournalDelete(confirmJournalDelete_->isChecked());
    s.SetShowRiskWarning(riskWarning_->isChecked());
    s.SetShowAbsoluteWarning(absoluteWarning_->isChecked());
    s.SetShowRiskNotUsedWarning(notUsedWarning_->isChecked());
    s.SetSavePosition(savePosition_->isChecked());
    s.SetUseFlatButtons(flatButtons_->isChecked());
}

void TVTWorkSettingsForm::ApplyRegion() {
    // Without a chosen region the language stays; the settings are written all the same.
    const int region = regionCombo_->currentIndex();
    TMediatorDataModule& mediator = Mediator();
    if (region < 0 || region >= static_cast<int>(mediator.LanguageMap().size())) return;
    const std::string& line = mediator.LanguageMap()[static_cast<size_t>(region)];
    // Regions sharing a code are one region to the store: choosing either changes nothing.
    if (mediator.IndexOfLanguage(line.substr(0, line.find('='))) == mediator.CurrentLanguageIndex()) return;
    mediator.ChooseRegion(region);
}

}  // namespace velto::ui
