// The patient archive's rules for a patient's identity, apart from any window: a new patient, the
// century of a typed birth date, automatic sequence numbers, the country's identity rule, saving
// with the duplicate question, deleting a patient with everything that belongs to it, the
// test-patient test and whether the archive may be left. The work window calls these and keeps
// only focus and display to itself.
#pragma once

#include "core/base/Formats.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

class TJournalModule;

// What became of the current patient when it was saved.
enum class TPatientSaveOutcome {
    Saved,           // posted (or nothing to post)
    WentToExisting,  // a duplicate: the new record was dropped and the existing patient is current
    Discarded        // a duplicate: the new record (or the changes) were dropped
};

// Whether the window may close with the archive as it is.
enum class TArchiveCloseCheck { MayClose, Stay };

class TPatientArchive {
public:
    explicit TPatientArchive(TJournalModule& journal) : journal_(journal) {}

    // Diabetes off, then a new patient record (the journal module's Inserting is set).
    void NewPatient();

    // The birth date to store for a typed one whose two-digit year was read into the future
    // (100 years earlier); nothing when the text is not a date in the short date format, when its
    // year has more than two digits, or when the date is not after `now` (a birth today stays).
    static std::optional<TDateTime> CenturyCorrection(std::string_view typed, TDateTime now);
    // Applies CenturyCorrection to the current patient (putting it into edit state); any error
    // is ignored: the field reports a date it cannot take when the record is posted.
    void FixBirthCentury(std::string_view typed);

    // The sequence id of the next patient born on `birthDate`: the highest in use plus one
    // (1 for a blank one), "0001" when nobody is born that day, four digits zero-padded.
    // Raises EConvertError "'%s' is not a valid integer value" for a sequence id that is not a
    // number, and Exception "No free sequence id for the birth date %s." past "9999".
    std::string NextSequenceId(TDateTime birthDate);
    // Writes NextSequenceId of the current patient's birth date into its "Sequence id".
    void AssignSequenceId();
    // Raises Exception "Invalid patient id" (translated) when the country's identity rule refuses
    // the current patient; expression errors of the rule propagate.
    void CheckPatientId();
    // Posts the current patient. A duplicate birth date and sequence id asks "Patient ID already
    // exists.\r\nGo to patient?": Yes drops the record and goes to the existing patient, No
    // raises EAbort with the record still in edit state, Cancel drops the record. Any other error
    // propagates with the record kept in edit state.
    TPatientSaveOutcome SavePatient();

    // SavePatient where nobody can answer (the session is ending): the checks of the identity
    // boxes, then the post. Raises Exception "Date of birth missing." (translated) without a birth
    // date, "Invalid patient id" when the identity rule refuses the patient, EKeyViolation for a
    // duplicate, and whatever else stops the post; the record stays as it was typed.
    void SaveUnattended(bool autoNumber);
    // Keeps what was typed for a patient that could not be saved: the lines "NAME=TEXT" of typed,
    // after a first line with the reason, in a new file "unsaved-patient-YYYYMMDD-HHMMSS-NNN.txt"
    // (the first number free) in folder, readable by its owner only (as the database
    // password beside it). Returns the file's path; raises Exception "Cannot create file "%s". %s"
    // with the path and the system's reason.
    static std::string KeepTypedPatient(const std::string& folder, const std::string& reason,
                                        const std::vector<std::pair<std::string, std::string>>& typed);
    // The files KeepTypedPatient left in folder, oldest first.
    static std::vector<std::string> KeptPatientFiles(const std::string& folder);

    // Asks the delete question (unless the user switched it off) and deletes the current patient
    // with its base values, examinations and medication; false when nothing was deleted.
    bool DeletePatient();

    // The current patient is the test patient, unless the user chose to ignore test patients.
    bool IsTestPatient();
    // The number of stored patients.
    int Count();

    // The closing rule: a patient without a birth date keeps the window open, except that a new
    // record, or changes, without one may be discarded when the user agrees; an empty archive
    // may always close.
    TArchiveCloseCheck CheckClose();

private:
    TJournalModule& journal_;
};

}  // namespace velto
