// The work window's archive half on the journal page: the patient panel with its identity boxes
// (birth date, sequence id, names, age), new and deleted patients, the test-patient mode, and the
// archive's part of the support snapshot.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetUtils.h"
#include "core/data/DataSource.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"
#include "model/journal/VTWorkJournalDM.h"
#include "ui/controls/DBEdit.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/work/WorkForm.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace velto::ui {

using gui::Q;
using gui::S;
using gui::Tr;

void TVTWorkForm::CreatePatientPanel(QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName("PatientPanel");
    auto* grid = new QGridLayout(panel);
    auto addBox = [&](int row, int column, const char* name, const char* label, QLineEdit* box) {
        auto* caption = new QLabel(label, panel);
        caption->setObjectName(QString(name) + "Label");
        caption->setBuddy(box);
        box->setObjectName(name);
        box->setAccessibleName(label);
        grid->addWidget(caption, row, column);
        grid->addWidget(box, row, column + 1);
        return caption;
    };
    birthDateEdit_ = new TDBEdit(panel);
    sequenceIdEdit_ = new TDBEdit(panel);
    sequenceIdEdit_->SetUpperCase(true);
    ageEdit_ = new QLineEdit(panel);
    firstNameEdit_ = new TDBEdit(panel);
    lastNameEdit_ = new TDBEdit(panel);
    addBox(0, 0, "BirthDateEdit", "Date of birth", birthDateEdit_);
    addBox(0, 2, "SequenceIdEdit", "Id", sequenceIdEdit_);
    QLabel* age = addBox(1, 0, "AgeEdit", "Age", ageEdit_);
    age->setToolTip("Age has to be between 30 and 70 years");
    age->setStatusTip("Age has to be between 30 and 70 years");
    addBox(2, 0, "FirstNameEdit", "First name", firstNameEdit_);
    addBox(3, 0, "LastNameEdit", "Last name", lastNameEdit_);
    grid->addWidget(firstNameEdit_, 2, 1, 1, 3);
    grid->addWidget(lastNameEdit_, 3, 1, 1, 3);
    parent->layout()->addWidget(panel);

    TSVTable& patient = journal_.Patient();
    birthDateEdit_->SetField(&patient, "Birth date");
    sequenceIdEdit_->SetField(&patient, "Sequence id");
    firstNameEdit_->SetField(&patient, "First name");
    lastNameEdit_->SetField(&patient, "Last name");
    // The age is the patient's unless the doctor types one: no tab stop.
    ageEdit_->setFocusPolicy(Qt::ClickFocus);
    setTabOrder(birthDateEdit_, sequenceIdEdit_);
    setTabOrder(sequenceIdEdit_, firstNameEdit_);
    setTabOrder(firstNameEdit_, lastNameEdit_);

    connect(birthDateEdit_, &TDBEdit::Exited, this,
            [this](QWidget* next) { gui::Guarded([this, next] { BirthDateEditExit(next); }); });
    connect(sequenceIdEdit_, &TDBEdit::Exited, this,
            [this](QWidget* next) { gui::Guarded([this, next] { SequenceIdEditExit(next); }); });
    // Enter in a box moves on as Tab does, so the identity is checked and saved on the way.
    for (TDBEdit* box : {birthDateEdit_, sequenceIdEdit_})
        connect(box, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    // In a name box it saves with the same checks; without a birth date it goes to that box, as
    // Tab does.
    for (TDBEdit* box : {firstNameEdit_, lastNameEdit_})
        connect(box, &QLineEdit::returnPressed, this, [this, box] {
            gui::Guarded([this, box] {
                box->UpdateRecord();
                if (journal_.Patient().State() == TDataSetState::dsBrowse) return;
                if (journal_.Patient().FieldByName("Birth date").IsNull()) birthDateEdit_->setFocus();
                else LeavePatientPanel();
            });
        });
    connect(ageEdit_, &QLineEdit::textEdited, this, [this] { ageModified_ = true; });
    connect(ageEdit_, &QLineEdit::editingFinished, this, [this] { gui::Guarded([this] { AgeEditDone(); }); });

    patientSource_ = std::make_unique<TDataSource>(&patient);
    patientSource_->OnDataChange = [this](TDataSource&, TField* field) {
        gui::Guarded([this, field] { PatientSourceDataChange(field); });
    };
}

void TVTWorkForm::FixBirthCentury() {
    if (birthDateEdit_->Modified()) archive_.FixBirthCentury(S(birthDateEdit_->WrittenText()));
}

void TVTWorkForm::BirthDateEditExit(QWidget* next) {
    // The focus taken away from every box, or the box hidden, is the panel being left (another
    // page, closing): that way out runs the same checks once, with its own answer when they fail.
    if (!next || !birthDateEdit_->isVisible()) return;
    // The century correction shows the corrected date in the box: what was typed still counts.
    const bool birthTyped = birthDateEdit_->Modified();
    const bool sequenceTyped = sequenceIdEdit_->Modified();
    FixBirthCentury();
    if (journal_.Patient().FieldByName("Birth date").IsNull()) {
        birthDateEdit_->setFocus();
        return;
    }
    if (birthTyped) {
        TScopeFail back([this] { birthDateEdit_->setFocus(); });
        journal_.CheckBirthDate();
    }
    if (next == sequenceIdEdit_ || !(birthTyped || sequenceTyped)) return;
    try {
        if (birthTyped) UpdateAge();
        if (country_.PatientIdAutoNumber() && Trim(journal_.Patient().FieldByName("Sequence id").AsString()).empty()) {
            archive_.AssignSequenceId();
        } else {
            archive_.CheckPatientId();
        }
        SavePatient();
        // The age and the risk of the date now stored.
        if (birthTyped) UpdateAge();
    } catch (...) {
        birthDateEdit_->setFocus();
        throw;
    }
}

void TVTWorkForm::SequenceIdEditExit(QWidget* next) {
    if (!next || !sequenceIdEdit_->isVisible()) return;  // the panel is being left: that way out checks
    if (next == birthDateEdit_ || !(birthDateEdit_->Modified() || sequenceIdEdit_->Modified())) return;
    try {
        FixBirthCentury();
        archive_.CheckPatientId();
        SavePatient();
        UpdateAge();
    } catch (...) {
        sequenceIdEdit_->setFocus();
        throw;
    }
}

std::optional<TPatientSaveOutcome> TVTWorkForm::LeavePatientPanel() {
    TSVTable& patient = journal_.Patient();
    for (TDBEdit* box : {birthDateEdit_, sequenceIdEdit_, firstNameEdit_, lastNameEdit_}) {
        try {
            box->UpdateRecord();
        } catch (...) {
            box->setFocus();
            throw;
        }
    }
    const TDataSetState state = patient.State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert) return TPatientSaveOutcome::Saved;
    if (state == TDataSetState::dsInsert && !patient.Modified()) {
        patient.Cancel();  // nothing typed, nothing to lose
        PatientChanged();
        return TPatientSaveOutcome::Discarded;
    }
    const bool birthTyped = birthDateEdit_->Modified();
    FixBirthCentury();
    if (patient.FieldByName("Birth date").IsNull()) {
        // Without a birth date the patient cannot be stored: dropped only when the user says so.
        if (archive_.CheckClose() == TArchiveCloseCheck::Stay) {
            birthDateEdit_->setFocus();
            return std::nullopt;
        }
        PatientChanged();
        return TPatientSaveOutcome::Discarded;
    }
    const bool autoNumber = country_.PatientIdAutoNumber();
    try {
        if (birthTyped) UpdateAge();
        if (autoNumber && Trim(patient.FieldByName("Sequence id").AsString()).empty())
            archive_.AssignSequenceId();
        else
            archive_.CheckPatientId();
        return SavePatient();
    } catch (...) {
        (autoNumber ? birthDateEdit_ : sequenceIdEdit_)->setFocus();
        throw;
    }
}

void TVTWorkForm::EndSession() {
    sessionEnding_ = true;
    const TScopeExit over([this] { sessionEnding_ = false; });
    close();
}

void TVTWorkForm::SavePatientAtSessionEnd() {
    TSVTable& patient = journal_.Patient();
    std::vector<std::pair<std::string, std::string>> typed;
    std::string problem;
    for (const auto& [box, field] : {std::pair{birthDateEdit_, "Birth date"}, std::pair{sequenceIdEdit_, "Sequence id"},
                                     std::pair{firstNameEdit_, "First name"}, std::pair{lastNameEdit_, "Last name"}}) {
        typed.emplace_back(field, S(box->text()));
        try {
            box->UpdateRecord();
        } catch (const std::exception& e) {
            if (problem.empty()) problem = e.what();
        }
    }
    // A text a box could not write (an impossible date) is kept too, whatever the record's state.
    const TDataSetState state = patient.State();
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    if (!editing && problem.empty()) return;
    if (state == TDataSetState::dsInsert && !patient.Modified() && problem.empty()) {
        patient.Cancel();
        return;
    }
    try {
        if (!problem.empty()) throw Exception(problem);
        FixBirthCentury();
        archive_.SaveUnattended(country_.PatientIdAutoNumber());
        return;
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // Nobody is there to answer: what was typed goes into a file instead of being lost.
    try {
        const std::string kept = TPatientArchive::KeepTypedPatient(PlatformPaths().UserDataDir, problem, typed);
        keptPatients_.push_back(kept);
        std::fprintf(stderr, "velto: the patient being entered could not be saved (%s); what was typed is kept in %s\n",
                     problem.c_str(), kept.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velto: the patient being entered could not be saved (%s) nor kept: %s\n", problem.c_str(),
                     e.what());
    }
    if (editing) patient.Cancel();
}

TPatientSaveOutcome TVTWorkForm::SavePatient() {
    const TPatientSaveOutcome outcome = archive_.SavePatient();
    birthDateEdit_->SetModified(false);
    sequenceIdEdit_->SetModified(false);
    if (outcome != TPatientSaveOutcome::Saved) PatientChanged();
    return outcome;
}

void TVTWorkForm::AgeEditDone() {
    if (!ageModified_) return;
    ageModified_ = false;
    int age = 0;
    if (!TryStrToInt(Trim(S(ageEdit_->text())), age) || age < 0) age = 0;
    journal_.AgeOverride = age;
    ShowAge();
    journal_.Changed(journal_.Patient());
}

void TVTWorkForm::UpdateAge() {
    journal_.AgeOverride = 0;
    ShowAge();
    if (!journal_.Inserting()) journal_.Changed(journal_.Patient());
}

void TVTWorkForm::ShowAge() {
    const TSVTable& patient = journal_.Patient();
    const bool born = patient.Active() && !patient.FieldByName("Birth date").IsNull();
    ageEdit_->setText(born ? QString::number(journal_.PatientAge()) : QString());
    ageModified_ = false;
}

void TVTWorkForm::SetTestPatientMode(bool on) {
    TSVTable& patient = journal_.Patient();
    for (const char* name : {"Birth date", "Sequence id", "Identity"}) patient.FieldByName(name).ReadOnly = on;
    for (TDBEdit* box : {birthDateEdit_, sequenceIdEdit_}) box->RefreshState();
    testPatientLabel_->setVisible(on);
}

void TVTWorkForm::PatientSourceDataChange(TField* field) {
    if (field) return;  // a record change, not a typed field
    SetTestPatientMode(archive_.IsTestPatient());
    ShowAge();
    ShowDiabetes();
}

void TVTWorkForm::PatientChanged() {
    ShowLatestExamination();
    UpdateAge();
    UpdateNotUsedWarning();
    deletePatientAction_->setEnabled(!archive_.IsTestPatient() && archive_.Count() > 0);
}

void TVTWorkForm::NewPatient() {
    // A patient being entered is checked and saved first, as on leaving its boxes.
    if (!LeavePatientPanel()) return;
    mainPageControl_->setCurrentWidget(journalSheet_);
    UpdateActions();
    SetJournalVisible(true);
    birthDateEdit_->setFocus();
    {
        // The mode goes off now, before the record exists to tell the handler about it.
        auto handler = std::move(patientSource_->OnDataChange);
        patientSource_->OnDataChange = nullptr;
        TScopeExit reattach([&] { patientSource_->OnDataChange = std::move(handler); });
        SetTestPatientMode(false);
    }
    archive_.NewPatient();
    CalculationImpossible();
}

void TVTWorkForm::DeletePatient() {
    if (archive_.DeletePatient()) PatientChanged();
}

void TVTWorkForm::DescribeArchive(QJsonObject& state) {
    TSVTable& patient = journal_.Patient();
    state["archive"] = archive_.Count();
    // What is typed into the patient list to find a name, as the list shows it.
    state["search"] = patientGrid_->SearchText();
    if (!patient.Active() || (patient.IsEmpty() && patient.State() != TDataSetState::dsInsert)) {
        state["patient"] = QJsonValue::Null;
        return;
    }
    QJsonObject shown;
    for (const char* name : {"Last name", "First name", "Birth date", "Sequence id", "Identity"})
        shown[name] = Q(patient.FieldByName(name).DisplayText());
    shown["Age"] = ageEdit_->text();
    const TField& test = patient.FieldByName("Test");
    shown["Test"] = !test.IsNull() && test.AsBoolean();
    state["patient"] = shown;
}

}  // namespace velto::ui
