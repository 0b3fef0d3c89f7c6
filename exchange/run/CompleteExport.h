// The complete export: the whole patient archive with the model tables that give it meaning, in
// one plain SQLite database that any analysis tool opens ("Velto Export.db" in a folder the user
// chooses). Eighteen tables are copied in a fixed order; the model's diabetes variant tables are
// read in the variant the program uses now and written under their plain names, and the
// medication catalogue's built-in rows are left out.
//
// The target tables are made from the live schemas of the tables copied, so the export can never
// drift from the databases. The file is written beside its final name, made private to the user
// (it is the whole archive unencrypted), synced and renamed into place only when every table is in
// it: a failed or stopped export leaves the earlier export as it was and nothing behind.
#pragma once

#include "exchange/run/StandardExchange.h"

#include <string>
#include <vector>

namespace velto {

inline constexpr const char* SCompleteCaption = "Complete export";
inline constexpr const char* SCompleteNoPath = "You must specify a target path.";
inline constexpr const char* SCompleteSamePath = "The target path is the same as the database path. Change the target path!";
inline constexpr const char* SCompleteConfirm =
    "This export will permanently override all previous exports. Continue anyway?";
inline constexpr const char* SCompleteExporting = "Exporting data...";
inline constexpr const char* SCompleteDone = "%d tables exported to %s.";
inline constexpr const char* SCompleteStopped =
    "The export was stopped before the tables %s were copied; %s was left as it was.";
inline constexpr const char* SCompleteTableFailed = "The table %s could not be exported: %s";
inline constexpr const char* kCompleteExportFile = "Velto Export.db";

// One table of the export: its name, whether it lives in the patient database (else the model
// database), whether the model keeps it in diabetes variants, and the rows left out.
struct TCompleteExportTable {
    const char* Name;
    bool Patient;
    bool Variant;
    const char* Where;  // "" for every row
};

// The tables in the order they are copied.
const std::vector<TCompleteExportTable>& CompleteExportTables();

class TCompleteExport : public TStandardExchange {
public:
    explicit TCompleteExport(TComponent* owner = nullptr);
    ~TCompleteExport() override;

    // No category (the folder is all the dialog asks for), section "Export\Complete".
    void InitNames() override;

    // ---- options ----
    // The diabetes variant to read ("_P", "_D"); the central module's current one unless set.
    std::string Suffix;

    // ---- results ----
    // The file the last run wrote or would have written.
    const std::string& Target() const { return target_; }
    // Rows copied per table by the last run, in the order of CompleteExportTables.
    const std::vector<int64_t>& Rows() const { return rows_; }
    // True when the last run placed its file.
    bool Placed() const { return placed_; }

    // The folder in the name box: refused with SCompleteNoPath when empty and with
    // SCompleteSamePath when it is the folder of either database (compared as real paths).
    void CheckFile() override;
    // The checks again (as a message), the confirmation while Visible, then every table copied
    // and the file placed. A stop or a failure leaves the earlier export and removes the new file;
    // both are reported as errors naming what was not copied.
    void RunExchange() override;
    std::string GetGaugeCaption() const override { return SCompleteCaption; }

private:
    // The databases' folders, for the check.
    static std::vector<std::string> DatabaseFolders();
    std::string Folder() const;

    std::string target_;
    std::vector<int64_t> rows_;
    bool placed_ = false;
};

}  // namespace velto
