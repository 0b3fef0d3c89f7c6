// Patient export and import: patients with their base values, examinations, notes and
// medication travel between installations in flex files of the category "PATIENT". The export
// writes a chosen set of patients (all, marked, from a query, selected, the current one); the
// import creates or changes patients as the user allows. Both are exchange runs (see
// StandardExchange.h) over their own TPatientExchangeDataModule; the dialogs set the options,
// run Execute and show the counts and messages. The import writes each patient whole or not at
// all; a patient the file does not describe soundly (a value its field or its risk factor's
// limits do not allow, a key that does not tell it apart, lines out of their place) is refused
// with its line, and a write the archive refuses ends the run, saying what was written.
#pragma once

#include "exchange/run/PatientExchangeDM.h"
#include "exchange/run/StandardExchange.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velto {

inline constexpr const char* SNoPatients = "The file %s holds no patients.";
inline constexpr const char* SPatientsCutShort = "The file %s is cut short: it announces %d patients and holds %d.";
inline constexpr const char* SMorePatients =
    "The file %s does not agree with itself: it announces %d patients and holds %d.";
inline constexpr const char* SCodePageLoss =
    "%s: characters the file's code page cannot hold were written as \"?\" in %s.";
inline constexpr const char* STextCut = "%s: %s was cut to %d characters.";
inline constexpr const char* SUnknownRisk = "Unknown risk factor \"%s\": %d values not imported.";
inline constexpr const char* SUnknownGroup = "Unknown medication group \"%s\": %d items not imported.";
inline constexpr const char* SUnknownItem = "Unknown medication item \"%s\": %d items not imported.";
// A patient the import refuses, and why: the line, the record, the field and the text.
inline constexpr const char* SPatientRefused = "The patient on line %d (%s) was not imported: %s";
inline constexpr const char* SNotNumber = "line %d, record %s, field %s: \"%s\" is not a number";
inline constexpr const char* SNotDate = "line %d, record %s, field %s: \"%s\" is not a date";
inline constexpr const char* SNotLogical = "line %d, record %s, field %s: \"%s\" is not T or F";
inline constexpr const char* SOutOfRange = "line %d, record %s, field %s: %s lies outside %s to %s, the range of %s";
inline constexpr const char* SFutureBirth = "line %d, record P, field Birth date: \"%s\" lies in the future";
inline constexpr const char* SNoBirthDate = "line %d: the patient has no birth date";
inline constexpr const char* SNoSequenceId =
    "line %d: the patient has no sequence id, so it cannot be told apart from others born the same day";
inline constexpr const char* SRepeatedKey = "line %d: the file holds this birth date and sequence id %d times (lines %s)";
inline constexpr const char* SNoJournalDate = "line %d: the examination has no date";
inline constexpr const char* SOutOfOrder = "line %d: a line of record type \"%s\" cannot follow one of record type \"%s\"";
// What the import changed of a patient that the user should know.
inline constexpr const char* SNameChanged = "Line %d: the patient %s was named \"%s\" and is now named \"%s\".";
// A write to the archive failed: the run ends, saying what was written and what was not (the
// second text when one patient was imported before).
inline constexpr const char* SImportStopped =
    "Nothing of the patient on line %d or of the patients after it was written; the %d patients before it were imported.";
inline constexpr const char* SImportStoppedOne =
    "Nothing of the patient on line %d or of the patients after it was written; the %d patient before it was imported.";
inline constexpr const char* SDatabaseDiskFull = "The disk is full: the database %s could not be written.";
inline constexpr const char* SDatabaseFolderLocked =
    "The database %s cannot be written: the folder %s does not allow it (%s).";
inline constexpr const char* SDatabaseFileLocked = "The database %s cannot be written: %s.";
inline constexpr const char* SDatabaseBusy = "The database %s is being changed by another program: %s.";
inline constexpr const char* SDatabaseWriteFailed = "The database %s could not be written: %s";

// A patient of an import file that is not imported (nothing of it is written): the message names
// the line and why.
class EPatientRefused : public Exception {
    using Exception::Exception;
};

// A write to the archive failed during an import; the message says why in the user's words.
class EImportWriteFailed : public Exception {
    using Exception::Exception;
};

enum class TPatientExportChoice { AllPatients, MarkedPatients, QueryPatients, SelectedPatients, CurrentPatient };

class TPatientExport : public TStandardExport {
public:
    explicit TPatientExport(TComponent* owner = nullptr);
    ~TPatientExport() override;

    // The data module, then the base steps.
    void DoCreate() override;
    // Category "PATIENT", section "ExportPatient".
    void InitNames() override;

    // ---- options ----
    // The patients of the query, the selected rows and the current patient, as the work window
    // knows them (patient ids; CurrentPatientId 0 for none).
    std::vector<int> QueryPatients;
    std::vector<int> SelectedPatients;
    int CurrentPatientId = 0;
    // Clears the export mark of every patient written, once the file is in place.
    bool RemoveExportMark = true;
    TPatientExportChoice Choice() const { return choice_; }
    // Sets the choice and recomputes the default file name (as the dialog does on every change).
    void SetChoice(TPatientExportChoice choice);
    // Patients a choice would write; a choice is offered only when it has some.
    int CountOf(TPatientExportChoice choice);
    bool ChoiceEnabled(TPatientExportChoice choice) { return CountOf(choice) > 0; }
    // The count label: the number of patients, or "First Last" of a single patient.
    std::string CountText();
    // The folder of the current name (the user's home without one), then the initials and birth
    // date (DDMMYY) of a single patient or "sv" and today (YYMMDD), then ".svx".
    std::string DefaultFileName();

    TPatientExchangeDataModule& Data() { return *data_; }
    int SourceCount() override { return static_cast<int>(ids_.size()); }
    // The patient ids of the last run, in the order written.
    const std::vector<int>& Written() const { return written_; }

    void RunExchange() override;
    // The header, then the "1" line with the number of patients.
    void BeforeExchange() override;
    // One patient with its base values, journals, notes, values and medication.
    void ProcessRecord() override;
    // The header's count; then the "1" line's count when fewer patients were written than
    // chosen (one removed meanwhile), so that the file agrees with itself.
    void AfterExchange() override;
    // The result and the losses of texts per patient.
    void ShowResult() override;

protected:
    // The file in place, then the marks of the patients written cleared.
    void CompleteRun() override;
    virtual std::unique_ptr<TPatientExchangeDataModule> CreateDataModule();

private:
    std::vector<int> IdsOf(TPatientExportChoice choice);
    void PutText(TField& field, const std::string& value, const std::string& what);
    std::string PatientLabel();

    std::unique_ptr<TPatientExchangeDataModule> data_;
    TPatientExportChoice choice_ = TPatientExportChoice::AllPatients;
    std::vector<int> ids_;
    std::vector<int> written_;
    std::vector<std::string> warnings_;
    std::string patientLabel_;
};

class TPatientImport : public TStandardImport {
public:
    explicit TPatientImport(TComponent* owner = nullptr);
    ~TPatientImport() override;

    // The data module, then the base steps.
    void DoCreate() override;
    // Category "PATIENT", section "Import\Patient".
    void InitNames() override;

    // ---- options ----
    bool CreateNew = true;
    bool ChangeExisting = true;
    // Shown by the dialog; it does not change what is imported.
    bool AdjustSpaces = true;
    // Fills a new patient's base values with their defaults (the work window's journal module
    // does it where there is one); the default takes every patient-level risk factor that is
    // not obsolete with its "Default", risk 7 set to 1 for a diabetic.
    std::function<void(TDataSet& base, bool diabetic)> InitBase;
    // Called after a new patient row received its key fields.
    std::function<void(TDataSet& patient)> OnInsertPatient;

    // ---- results ----
    // The "1" line of the file checked or read last.
    const std::string& Password() const { return password_; }
    int TotalCount() const { return totalCount_; }
    int PatientsCreated = 0;
    int PatientsChanged = 0;
    // What the file names and this installation does not have: name -> lines passed over.
    std::map<std::string, int> UnknownRisks, UnknownGroups, UnknownItems;

    TPatientExchangeDataModule& Data() { return *data_; }
    TDataSet* TargetDataSet() override { return &data_->Patient(); }

    // While a retry without key runs, the key stays empty (files written unscrambled pass).
    void ApplyFormat() override;
    // The standard check, again without a key when it fails; then the "1" line must give the
    // patients' count, the third line must be a patient, and the file must hold that many.
    void CheckFile() override;
    void RunExchange() override;
    // Keeps the "1" line's values and finds the patients the file holds more than once.
    void BeforeExchange() override;
    // One patient and its lines; a line of another kind is skipped.
    void ProcessRecord() override;
    // A refused patient is reported and the import goes on with the next one; a failed write
    // to the archive ends the run, saying what was and was not written.
    void HandleError(const Exception& error) override;
    // The result, then what could not be placed.
    void ShowResult() override;

protected:
    virtual std::unique_ptr<TPatientExchangeDataModule> CreateDataModule();

private:
    struct TKey {
        long long Day;
        std::string Sequence;
        friend bool operator<(const TKey& a, const TKey& b) {
            return a.Day != b.Day ? a.Day < b.Day : a.Sequence < b.Sequence;
        }
    };
    static TKey KeyOf(const Variant& birthDate, const std::string& sequence);
    void BuildPatientKeys();
    // The lines of every birth date and sequence id of the file's patients.
    void CollectFileKeys();
    // Edit or append as the options allow; raises ESkipRecord when they do not.
    void Decide(TDataSet& ds, bool found, bool change);
    bool LocateJournal(int patientId, double day);
    void DefaultInitBase(TDataSet& base, bool diabetic);
    // One patient in one transaction of each database it writes: all of it or nothing.
    void ImportPatient();
    void ImportPatientLines(int line);
    // The value of a field of the current line read strictly (blank: null); anything the field
    // cannot hold refuses the patient naming the line, the record, the field and the text.
    Variant LineValue(const char* name);
    // A value of a risk factor outside its limits refuses the patient.
    void CheckRange(int riskId, const std::string& riskName, const char* field, const Variant& value);
    [[noreturn]] void RefusePatient(const std::string& reason) const;

    std::unique_ptr<TPatientExchangeDataModule> data_;
    std::map<TKey, int> patientKeys_;
    std::map<std::string, std::vector<int>> fileKeys_;  // "birth text|sequence id" -> lines
    std::vector<std::string> notes_;                     // what the result tells besides
    int patientLine_ = 0;                                // the line of the patient being read
    std::map<int, int> journalLines_;                    // patient line -> its "J" lines
    std::string patientLabel_;
    bool retryWithoutKey_ = false;
    bool baseInitialised_ = false;
    std::string password_;
    int totalCount_ = 0;
};

}  // namespace velto
