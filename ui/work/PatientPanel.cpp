// The work window's patient panel: the identity boxes of the journal page, their checks on
// leaving, the age, the test-patient mode, and what is kept when the session ends.
#include "ui/work/PatientPanel.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetUtils.h"
#include "core/data/DataSource.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "ui/controls/DBEdit.h"
#include "ui/work/WorkPage.h"

#include <QApplication>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include <cstdio>

namespace velto::ui {

using gui::Q;
using gui::S;

TPatientPanel::TPatientPanel(IWorkFrame& frame, TJournalModule& journal, TCountryModule& country,
                             TPatientArchive& archive, QWidget* parent)
    : frame_(frame), journal_(journal), country_(country), archive_(archive) {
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
    QWidget::setTabOrder(birthDateEdit_, sequenceIdEdit_);
    QWidget::setTabOrder(sequenceIdEdit_, firstNameEdit_);
    QWidget::setTabOrder(firstNameEdit_, lastNameEdit_);

    connect(birthDateEdit_, &TDBEdit::Exited, this,
            [this](QWidget* next) { gui::Guarded([this, next] { BirthDateEditExit(next); }); });
    connect(sequenceIdEdit_, &TDBEdit::Exited, this,
            [this](QWidget* next) { gui::Guarded([this, next] { SequenceIdEditExit(next); }); });
    // Enter in a box moves on as Tab does, so the identity is checked and saved on the way.
    for (TDBEdit* box : {birthDateEdit_, sequenceIdEdit_})
        connect(box, &QLineEdit::returnPressed, this, [this] { frame_.FocusNext(); });
    // In a name box it saves with the same checks; without a birth date it goes to that box, as
    // Tab does.
    for (TDBEdit* box : {firstNameEdit_, lastNameEdit_})
        connect(box, &QLineEdit::returnPressed, this, [this, box] {
            gui::Guarded([this, box] {
                box->UpdateRecord();
                if (journal_.Patient().State() == TDataSetState::dsBrowse) return;
                if (journal_.Patient().FieldByName("Birth date").IsNull()) birthDateEdit_->setFocus();
                else Leave();
            });
        });
    connect(ageEdit_, &QLineEdit::textEdited, this, [this] { ageModified_ = true; });
    connect(ageEdit_, &QLineEdit::editingFinished, this, [this] { gui::Guarded([this] { AgeEditDone(); }); });

    patientSource_ = std::make_unique<TDataSource>(&patient);
    patientSource_->OnDataChange = [this](TDataSource&, TField* field) {
        if (!field) gui::Guarded([this] { frame_.PatientShown(); });  // a record change, not a typed field
    };
}

TPatientPanel::~TPatientPanel() = default;

void TPatientPanel::WithoutRecordEvents(const std::function<void()>& work) {
    auto handler = std::move(patientSource_->OnDataChange);
    patientSource_->OnDataChange = nullptr;
    TScopeExit reattach([&] { patientSource_->OnDataChange = std::move(handler); });
    work();
}

void TPatientPanel::ApplyCountry() {
    // Numbers the program assigns are not typed: read-only, no tab stop, drawn as a button face.
    const bool autoNumber = country_.PatientIdAutoNumber();
    sequenceIdEdit_->SetAlwaysReadOnly(autoNumber);
    sequenceIdEdit_->setFocusPolicy(autoNumber ? Qt::ClickFocus : Qt::StrongFocus);
    // A line edit fills itself with the palette's base colour, whatever its background role.
    QPalette idPalette = QApplication::palette(sequenceIdEdit_);
    if (autoNumber) idPalette.setColor(QPalette::Base, idPalette.color(QPalette::Button));
    sequenceIdEdit_->setPalette(idPalette);
}

void TPatientPanel::SetDateWidth(int width) {
    birthDateEdit_->setMinimumWidth(width);
    birthDateEdit_->RefreshState();
}

void TPatientPanel::FocusBirthDate() { birthDateEdit_->setFocus(); }

void TPatientPanel::FocusLastName() { lastNameEdit_->setFocus(Qt::BacktabFocusReason); }

void TPatientPanel::FixBirthCentury() {
    if (birthDateEdit_->Modified()) archive_.FixBirthCentury(S(birthDateEdit_->WrittenText()));
}

void TPatientPanel::BirthDateEditExit(QWidget* next) {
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

void TPatientPanel::SequenceIdEditExit(QWidget* next) {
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

std::optional<TPatientSaveOutcome> TPatientPanel::Leave() {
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
        frame_.PatientChanged();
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
        frame_.PatientChanged();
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

void TPatientPanel::SaveAtSessionEnd() {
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

TPatientSaveOutcome TPatientPanel::SavePatient() {
    const TPatientSaveOutcome outcome = archive_.SavePatient();
    birthDateEdit_->SetModified(false);
    sequenceIdEdit_->SetModified(false);
    if (outcome != TPatientSaveOutcome::Saved) frame_.PatientChanged();
    return outcome;
}

void TPatientPanel::AgeEditDone() {
    if (!ageModified_) return;
    ageModified_ = false;
    int age = 0;
    if (!TryStrToInt(Trim(S(ageEdit_->text())), age) || age < 0) age = 0;
    journal_.AgeOverride = age;
    ShowAge();
    journal_.Changed(journal_.Patient());
}

void TPatientPanel::UpdateAge() {
    journal_.AgeOverride = 0;
    ShowAge();
    if (!journal_.Inserting()) journal_.Changed(journal_.Patient());
}

void TPatientPanel::ShowAge() {
    const TSVTable& patient = journal_.Patient();
    const bool born = patient.Active() && !patient.FieldByName("Birth date").IsNull();
    ageEdit_->setText(born ? QString::number(journal_.PatientAge()) : QString());
    ageModified_ = false;
}

void TPatientPanel::SetTestPatientMode(bool on) {
    TSVTable& patient = journal_.Patient();
    for (const char* name : {"Birth date", "Sequence id", "Identity"}) patient.FieldByName(name).ReadOnly = on;
    for (TDBEdit* box : {birthDateEdit_, sequenceIdEdit_}) box->RefreshState();
}

void TPatientPanel::Describe(QJsonObject& state) const {
    const TSVTable& patient = journal_.Patient();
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
