// Patient export and import: patients with their base values, examinations, notes and
// medication travel between installations in flex files of the category "PATIENT". The export
// writes a chosen set of patients (all, marked, from a query, selected, the current one); the
// import creates or changes patients as the user allows. Both are exchange runs (see
// StandardExchange.h) over their own TPatientExchangeDataModule; the dialogs set the options,
// run Execute and show the counts and messages.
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
inline constexpr const char* SCodePageLoss =
    "%s: characters the file's code page cannot hold were written as \"?\" in %s.";
inline constexpr const char* STextCut = "%s: %s was cut to %d characters.";
inline constexpr const char* SUnknownRisk = "Unknown risk factor \"%s\": %d values not imported.";
inline constexpr const char* SUnknownGroup = "Unknown medication group \"%s\": %d items not imported.";
inline constexpr const char* SUnknownItem = "Unknown medication item \"%s\": %d items not imported.";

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
    // Keeps the "1" line's values.
    void BeforeExchange() override;
    // One patient and its lines; a line of another kind is skipped.
    void ProcessRecord() override;
    // Ends writes left open, then the base handling.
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
    // Edit or append as the options allow; raises ESkipRecord when they do not.
    void Decide(TDataSet& ds, bool found, bool change);
    bool LocateJournal(int patientId, double day);
    void DefaultInitBase(TDataSet& base, bool diabetic);
    void ImportPatient();

    std::unique_ptr<TPatientExchangeDataModule> data_;
    std::map<TKey, int> patientKeys_;
    bool retryWithoutKey_ = false;
    bool baseInitialised_ = false;
    std::string password_;
    int totalCount_ = 0;
};

}  // namespace velto
