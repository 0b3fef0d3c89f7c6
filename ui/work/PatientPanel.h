// The patient panel at the top of the journal page: the identity boxes (birth date, sequence id,
// names) and the age. Leaving a box checks what the identity needs as it is entered (century,
// numbering, the country's identity rule, the save with the duplicate question); every other way
// out of the panel runs the same checks through Leave.
#pragma once

#include "model/archive/PatientArchive.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QJsonObject;
class QLineEdit;
class QWidget;

namespace velto {
class TDataSource;
class TField;
class TCountryModule;
class TJournalModule;
}  // namespace velto

namespace velto::ui {

class TDBEdit;
class IWorkFrame;

class TPatientPanel : public QObject {
public:
    // The panel goes into the parent's layout.
    TPatientPanel(IWorkFrame& frame, TJournalModule& journal, TCountryModule& country,
                  TPatientArchive& archive, QWidget* parent);
    ~TPatientPanel() override;

    // Every way out of the panel (another page, a new patient, the exchange dialogs, closing) runs
    // the checks that Tab runs on leaving the identity boxes: what is typed goes into the record,
    // the century, a birth date (without one the question whether to drop the patient or the
    // changes), the automatic number or the country's identity rule, and the save with the
    // duplicate question. A new patient nothing was typed for is dropped. Nothing when the user
    // is to stay (the box to correct has the focus); errors are raised with the box to correct
    // focused, the record kept as typed.
    std::optional<TPatientSaveOutcome> Leave();
    // The patient part of ending the session: posted when the checks pass, else kept in a file
    // of the user's data folder (KeptPatients) and dropped from the record; failures are written
    // to standard error.
    void SaveAtSessionEnd();
    const std::vector<std::string>& KeptPatients() const { return keptPatients_; }

    // The age box from the birth date: the override is dropped and the patient recalculated
    // (not while a patient is being inserted).
    void UpdateAge();
    // The current patient's age in the age box, empty without a birth date.
    void ShowAge();
    // Birth date, sequence id and identity read-only for the test patient.
    void SetTestPatientMode(bool on);
    // Runs the work without the panel hearing of the record's change.
    void WithoutRecordEvents(const std::function<void()>& work);
    // The numbering of the country: a number the program assigns is not typed.
    void ApplyCountry();
    // The birth-date box as wide as a date of the country's format, showing its dates in it.
    void SetDateWidth(int width);
    void FocusBirthDate();
    // Shift+Tab from the first baseline value.
    void FocusLastName();
    // The current patient as the panel shows it, as "patient" (null without one).
    void Describe(QJsonObject& state) const;

private:
    // The identity boxes' exits: century, numbering, identity check and save, as the parts of the
    // identity are entered.
    void BirthDateEditExit(QWidget* next);
    void SequenceIdEditExit(QWidget* next);
    void AgeEditDone();
    // Reads the birth-date box for its century (only when it was typed in).
    void FixBirthCentury();
    // Saves the patient through the archive; the identity boxes count as not typed in afterwards.
    TPatientSaveOutcome SavePatient();

    IWorkFrame& frame_;
    TJournalModule& journal_;
    TCountryModule& country_;
    TPatientArchive& archive_;
    std::unique_ptr<TDataSource> patientSource_;
    std::vector<std::string> keptPatients_;
    TDBEdit* birthDateEdit_ = nullptr;
    TDBEdit* sequenceIdEdit_ = nullptr;
    TDBEdit* firstNameEdit_ = nullptr;
    TDBEdit* lastNameEdit_ = nullptr;
    QLineEdit* ageEdit_ = nullptr;
    bool ageModified_ = false;
};

}  // namespace velto::ui
