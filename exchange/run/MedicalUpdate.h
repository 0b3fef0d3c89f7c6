// The update file for the older, text-based medical record system: one text file of name=value
// lines with the current patient's identity, four base values and every examination with its
// values and note, in WINDOWS-1252 with CR LF line ends, the keys with their Danish letters. The
// other system reads the file while it may be written, so it only ever sees a complete one: the
// file is written beside the target and renamed into place. Each run is also logged, entry by
// entry, in two logs of the user's data folder (a run log and an error log), private to the user
// since they name patients.
//
// The engine holds no window: the dialog sets the patient and the file name; counts and messages
// come out as with every exchange run. The date formats are the run's own, never switched for the
// process.
#pragma once

#include "exchange/run/PatientExchangeDM.h"
#include "exchange/run/StandardExchange.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

inline constexpr const char* SUpdateCaption = "Update medical system";
inline constexpr const char* SUpdateButton = "Update";
inline constexpr const char* SUpdateFileFilter = "Solvane dos-interface filer (*.exp)|*.exp";
inline constexpr const char* SUpdateFileExists = "File already exists. Rename old file to %s?";
inline constexpr const char* SUpdateRenamed = "File exists! Existing file renamed.";
inline constexpr const char* SUpdateOverwritten = "File exists! Existing file overwritten.";
inline constexpr const char* SUpdateStarted = "Patient export startet. Data is being exported to %s...";
inline constexpr const char* SUpdatePatients = "Numbers of patients exported: %d with %d returning errors.";
inline constexpr const char* SUpdateJournals = "Numbers of journals exported: %d with %d returning errors.";
inline constexpr const char* SUpdateWithErrors = "Patient export completed with errors.";
inline constexpr const char* SUpdateSucceeded = "Patient export completed succesfully.";
inline constexpr const char* SUpdatingPatient = "Exporting patient: %s %s";
inline constexpr const char* SUpdatingJournal = "Exporting journal: %s";
// The two logs, in the user's data folder.
inline constexpr const char* kUpdateLogName = "SOLVANEP.LOG";
inline constexpr const char* kUpdateErrorLogName = "SOLERROR.LOG";

class TMedicalUpdate : public TStandardExchange {
public:
    explicit TMedicalUpdate(TComponent* owner = nullptr);
    ~TMedicalUpdate() override;

    // The patient data module (read only), then the base steps.
    void DoCreate() override;
    // No category (there is no file object), section "DosInterface".
    void InitNames() override;

    // ---- options ----
    // The "Patient id" of the patient to hand over.
    int PatientId = 0;
    // Where the two logs are kept; the user's data folder unless set.
    std::string LogFolder;
    // The answer to the question about an existing target when nothing may be asked (Visible
    // off): mrYes keeps the old file under the proposed name, mrIgnore replaces it.
    TModalResult ExistingAnswer = mrYes;

    // ---- results ----
    int PatientsExported = 0, PatientsFailed = 0;
    int JournalsExported = 0, JournalsFailed = 0;
    // The name the old file was kept under by the last run ("" when none was kept).
    const std::string& KeptAs() const { return keptAs_; }
    // The lines of the last run, in the order written.
    const std::vector<std::string>& Lines() const { return lines_; }
    TPatientExchangeDataModule& Data() { return *data_; }

    // The name an existing target is kept under: its extension replaced by ".ex1"; when that is
    // the target itself, ".ex2", ".ex3" ... the first that does not exist.
    static std::string KeptName(const std::string& target);
    // The whole file's bytes for these lines: each encoded in WINDOWS-1252, CR LF after each.
    static std::string FileBytes(const std::vector<std::string>& lines);

    // An empty name aborts silently; a name that exists and is not a regular file is refused
    // ("Cannot override %s").
    void CheckFile() override;
    // The question about an existing target, the log's opening entries, then the run; an error
    // of the run is logged as a failure instead of raised; the summary entries last.
    void RunExchange() override;
    // "DATO", "VER", "SOLVER" and the empty line.
    void BeforeExchange() override;
    // The patient's identity and base values, then each examination; a failure of the patient or
    // of one examination is counted and logged, and the run goes on.
    void DoExchange() override;
    // "ANTALPT" and "ANTALUS".
    void AfterExchange() override;
    // The two count lines in one information box.
    void ShowResult() override;

protected:
    // Writes the file beside the target, syncs it and renames it into place. Raises Exception
    // "Cannot override %s" when it cannot.
    void CompleteRun() override;

private:
    // Adds "name=value" unless the value is empty.
    void Add(const std::string& name, const std::string& value);
    // The value of a risk factor's row in a base or examination table, in the program's number
    // format; "" without one.
    std::string RiskValue(TSVTable& table, int riskId) const;
    // Starts a log entry for a step; Succeeded/Failed end it with its mark.
    void Begin(const std::string& message);
    void Succeeded();
    // Marks the open entry failed (or writes one for the message), sets the error flag and
    // copies the entry and the message to the error log.
    void Failed(const std::string& message);
    // Appends one entry ("[date time] text") to a log, created private to the user.
    void AppendLog(const char* name, const std::string& text);
    std::string LogStamp() const;

    std::unique_ptr<TPatientExchangeDataModule> data_;
    std::vector<std::string> lines_;
    std::string keptAs_;
    std::string openEntry_;
    bool entryOpen_ = false;
    bool failed_ = false;
    bool placed_ = false;
    std::vector<std::string> failures_;
    int journalsOfPatient_ = 0;
};

}  // namespace velto
