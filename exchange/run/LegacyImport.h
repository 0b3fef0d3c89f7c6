// The import of older versions' data: their patient databases, reachable through aliases of the
// alias file, are found at start-up and their patients, examinations and doctors copied into the
// patient archive. An old database is a folder of Paradox tables or an SQLite file of the same
// layout; either is only read. The copy goes by keys (patients by birth date and sequence id,
// examinations by date, values by risk factor, doctors by name), so importing the same old
// database again changes nothing. Each patient lands whole, with its base values, examinations and
// their values, or not at all; what cannot be copied is counted and said, and a failing write to
// the archive ends the import with earlier patients kept. Qt-free: the dialog and veltotool both
// run it.
#pragma once

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velto {

class TNlSettings;

inline constexpr const char* SLegacyCaption = "Legacy data import";
inline constexpr const char* SLegacyLabel = "Import legacy data from:";
inline constexpr const char* SLegacyImportButton = "&Import";
inline constexpr const char* SLegacyNeverButton = "&Don't bother me again";
inline constexpr const char* SLegacyLaterButton = "&Remind me later";
inline constexpr const char* SLegacyImported = "Old data was succesfully imported.";
// The import's error; the carriage return at its end is part of the text, so that what the
// dialog adds stands on a line of its own.
inline constexpr const char* SLegacyFailed = "Import of old data failed with the error: \"%s\"\r";
inline constexpr const char* SLegacyGauge = "Importing...";
inline constexpr const char* SLegacyProgramLevel = "Program:";
inline constexpr const char* SLegacyPatientLevel = "Patient:";
// What one old database gave.
inline constexpr const char* SLegacyCounts =
    "%s: %d patients copied (%d new), %d new examinations, %d new doctors.";
inline constexpr const char* SLegacyNotCopied = "%d records could not be copied:";
inline constexpr const char* SLegacyPartly = "Old data was imported, but not all of it.";
inline constexpr const char* SLegacyStopped = "The import of old data was stopped; the patients copied so far are kept.";
// Why an old database or one of its patients was not read or copied.
inline constexpr const char* SLegacyNotFound = "The alias %s names %s, which is neither a folder of tables nor a database file.";
inline constexpr const char* SLegacyNoTable = "The table %s is missing in %s.";
inline constexpr const char* SLegacyNoBirthDate = "The patient %s has no birth date and was not copied.";
inline constexpr const char* SLegacySameKey =
    "The patient %s has the birth date and sequence id of another patient of the old database and was not copied.";
inline constexpr const char* SLegacyTestKey =
    "The patient %s has the birth date and sequence id of this installation's test patient and was not copied.";
inline constexpr const char* SLegacyPatientRefused = "The patient %s was not copied: %s";
inline constexpr const char* SLegacyDoctorRefused = "The doctor %s was not copied: %s";

// A failure of the import, with the text above filled in.
class ELegacyImportError : public Exception {
    using Exception::Exception;
};

// One alias the earlier programs used, and the name shown for it.
struct TLegacyAlias {
    const char* Alias;
    const char* ShownAs;
};
// The aliases in the order they are probed.
const std::vector<TLegacyAlias>& LegacyAliases();

// "ReadOldData" (section "Settings", the machine's hive, true by default): offer the import at the
// next start.
bool ReadOldData(const TNlSettings& settings);
void SetReadOldData(TNlSettings& settings, bool value);

// One old table in memory: its field names and rows, as read.
struct TLegacyTable {
    std::string Name;
    std::vector<std::string> FieldNames;
    std::vector<std::vector<Variant>> Rows;
    // The fields of each row that could not be read (read as null, never copied), by row.
    std::map<size_t, std::set<size_t>> Unreadable;
    // The field of that name (without regard to case); -1 when the table has none.
    int FieldIndex(const std::string& name) const;
    // The row's value of that field; null when the table has no such field.
    Variant Value(size_t row, const std::string& name) const;
};

// The tables of one old database, read whole.
struct TLegacyData {
    TLegacyTable Patient, Base, Journal, Exam, Doctors;
    // Fields of records that could not be read (each read as null), one text each.
    std::vector<std::string> Unreadable;
};

// Reads the old database at `path`: a folder of Paradox tables ("Patient", "Base", "Journal",
// "Exam", "Doctors"), or an SQLite file of the same tables (plain, else keyed with the
// installation's password). With patientsOnly only "Patient" is read. "Patient" must be there;
// a table of the others that is missing is read as empty. Raises EDatabaseError naming the alias
// and place when neither a folder nor a file is there, the table or the engine's reason when a
// table cannot be read.
TLegacyData ReadLegacyData(const std::string& alias, const std::string& path, bool patientsOnly = false);

// A legacy database found by the probe.
struct TLegacySource {
    std::string Alias;
    std::string ShownAs;
    std::string Path;
};

// The aliases of LegacyAliases that the alias registry knows and whose database opens and holds
// at least one patient that is not a test patient, in their order. Any error counts as not found.
std::vector<TLegacySource> ProbeLegacyData();

// What the import of one old database did.
struct TLegacyResult {
    std::string ShownAs;
    int PatientsCopied = 0;  // new and changed
    int PatientsNew = 0;
    int JournalsNew = 0;
    int DoctorsNew = 0;
    bool OldSmokingCoding = false;
    // One text per patient, doctor or field that could not be copied.
    std::vector<std::string> NotCopied;
};

// The import into the patient archive of the central module ("PatientAlias" connected, the model
// database as "ApplicationAlias").
class TLegacyImport {
public:
    TLegacyImport();
    ~TLegacyImport();

    // Called with each patient's position and count and the name shown; true stops the import
    // after the patient at hand. Without it the import shows the progress gauge "Importing..."
    // (whose Stop button stops it).
    std::function<bool(int position, int count, const std::string& name)> OnProgress;

    // Imports the sources in order: the patients, then the doctors of each. Raises
    // ELegacyImportError with SLegacyFailed filled with the failing error's message on any error
    // (patients written before it stay); EAbort when stopped.
    void Execute(const std::vector<TLegacySource>& sources);
    // One result per source imported (also those before an error or a stop).
    const std::vector<TLegacyResult>& Results() const { return results_; }
    // Something could not be copied.
    bool Incomplete() const;
    // The counts of every source and what could not be copied, one line each.
    std::vector<std::string> Report() const;

private:
    struct TState;
    void ImportSource(const TLegacySource& source, TLegacyData& data);
    std::vector<TLegacyResult> results_;
};

}  // namespace velto
