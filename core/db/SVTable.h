// The table layer: TSVTable loads a whole database table into memory and writes every post and
// delete straight back to it, each in its own transaction, finding the row by the values it had
// when read so that a row someone else changed meanwhile is a conflict the user settles, never a
// silent overwrite. TSVSwitch picks, for all diabetes-dependent model tables at once, the
// non-diabetic or the diabetic physical table; each table keeps the records of both variants in
// memory once read, so switching back and forth does not read the database again. The small
// descendants give typed access to particular model tables.
#pragma once

#include "core/data/ClientDataSet.h"
#include "core/db/Database.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto {

class TSVTable;
struct TTableSchema;

class TSVSwitch : public TComponent {
public:
    explicit TSVSwitch(TComponent* owner = nullptr);
    ~TSVSwitch() override;

    // Table-name suffixes of the non-diabetic and the diabetic variant ("_P", "_D").
    std::string Suffix1;
    std::string Suffix2;
    // Stored reference, not used at run time.
    TDatabase* Database = nullptr;

    bool Diabetes() const { return diabetes_; }
    // Stores the value, then hands it to every registered table in registration order.
    void SetDiabetes(bool diabetes);
    bool Frozen() const { return frozen_; }
    void SetFrozen(bool frozen);
    // Suffix2 while Diabetes is true, else Suffix1.
    const std::string& CurrentSuffix() const { return diabetes_ ? Suffix2 : Suffix1; }
    // Number of tables registered with the switch.
    int VisibleTables() const { return static_cast<int>(tables_.size()); }

private:
    friend class TSVTable;
    std::vector<TSVTable*> tables_;  // not owned
    bool diabetes_ = false;
    bool frozen_ = false;
};

class TSVTable : public TClientDataSet {
public:
    explicit TSVTable(TComponent* owner = nullptr);
    ~TSVTable() override;

    // The table exists twice in the database, as a non-diabetic and a diabetic variant.
    bool DiabetesDependant = false;
    // Stored flags.
    bool Frozen = false;
    bool Freezable = false;
    bool FrozenInActive = false;
    // The table's own after-post event. It takes the place of the data set's AfterPost and fires
    // once the record is written through (and a new auto-increment key is known).
    TDataSetNotify AfterPost;

    // Database name of a connection ("ApplicationAlias", "PatientAlias").
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);
    // Logical table name; the physical name adds the variant's suffix when the table is switched.
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& name);
    TSVSwitch* Switch() const { return switch_; }
    // Registers with the new switch and takes on its current variant.
    void SetSwitch(TSVSwitch* sw);
    bool Diabetes() const { return diabetes_; }
    void SetDiabetes(bool diabetes);

    // DiabetesDependant, a switch, and suffixes that are not both empty.
    bool Switched() const;
    // The database table the records come from and go to.
    std::string PhysicalTableName() const;
    // Whether the cache slot of a variant holds that variant's records.
    bool Cached(bool diabetes) const { return !cache_[diabetes ? 1 : 0].Empty(); }

    // Opening a switched table takes its records from the variant's cache slot when that holds
    // them; closing it stores them there.
    void SetActive(bool active) override;
    // Posts into memory, writes the pending changes through, then calls AfterPost.
    void Post() override;
    // Never raises: any error counts as not found.
    bool Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options = 0) override;
    using TClientDataSet::Locate;

    // "Country id" and "Risk id" of the current record.
    int CountryId() const;
    int RiskId() const;

protected:
    bool HasProvider() const override { return true; }
    TDataPacket ProvidePacket() override;
    bool HasResolver() const override { return true; }
    void ResolveUpdate(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues) override;
    // Asks the user through the prompt's reconcile question (or OnReconcileError, when set).
    TReconcileAction ReconcileError(const Exception& error, TUpdateKind kind, const TVariants& oldValues,
                                    TVariants& newValues) override;
    void InternalDelete() override;
    void InternalOpen() override;
    // Re-reads the table, unless the records in memory are still exactly the table's: read from
    // it, changed since only by writes of this table that went through unaltered, and the
    // database changed by nothing else meanwhile (another connection, another statement on
    // this one, a schema change).
    void InternalRefresh() override;

private:
    friend class TSVSwitch;
    struct TSource;
    // The source table for writing: the physical table of the current variant on the current
    // connection, with its statements prepared.
    TSource& Source();
    void CloseSource();
    // ApplyUpdates(0), then the re-read a reconcile "refresh" asked for. `mirrored`: the records
    // were the table's just before the change being written.
    void WriteThrough(bool mirrored = false);
    // What the records in memory are known to equal: the table as of a stamp of its database.
    struct TMirror {
        bool Valid = false;
        sqlite3* Db = nullptr;
        uint64_t Generation = 0;
        std::string Physical;
        TDatabase::TChangeStamp Stamp;  // with the rows written since counted in
        uint64_t Version = 0;           // DataVersion of the records that equal the table
        std::vector<TVariants> Written;  // rows inserted or changed since, not yet read back
    };
    // The stamp of the table a read is about to start from.
    TMirror StampBeforeRead(TDatabase& db, const std::string& physical) const;
    // The records are still those that equal the table (no change in memory since).
    bool MirrorCurrent() const { return mirror_.Valid && mirror_.Version == DataVersion(); }
    // ... and the table has not changed since either; never raises.
    bool MirrorsDatabase();
    // Reads the table's rows into the writer in parts on several connections at once; false
    // (the writer left empty) when the table is not read that way.
    bool ReadInParts(TDatabase& db, const std::string& physical, const TTableSchema& schema, const TMirror& stamp,
                     TDataPacketWriter& writer);
    // The records just read from the provider equal the table as of the stamp taken before.
    void TakeProvidedMirror();
    // Counts a row written while the mirror is kept, and keeps it to be read back.
    void TrackWrite(const TSource& s, const TVariants& written);
    // Writes the user's changed fields onto the database row found by primary key and reads
    // the row back into newValues; false when that fails too.
    bool MergeIntoDatabase(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues);

    std::string databaseName_;
    std::string tableName_;
    TSVSwitch* switch_ = nullptr;
    bool diabetes_ = false;
    TDataPacket cache_[2];  // records of the non-diabetic [0] and diabetic [1] variant
    std::unique_ptr<TSource> source_;
    std::vector<std::string> schemaIndexes_;  // IndexDefs that came from the database
    bool refreshWanted_ = false;
    TMirror mirror_;
    std::unique_ptr<TMirror> provided_;  // the stamp of the last read, until the records take it
    // While a write-through keeps the mirror: rows written and whether each went through as sent.
    bool tracking_ = false;
    bool trackedClean_ = true;
    uint64_t trackedRows_ = 0;
    std::vector<TVariants> trackedWritten_;
};

// A table component named `name`, owned by `owner`, on the logical table `tableName` of the
// connection registered as `databaseName`: how modules declare their tables.
template <class T = TSVTable>
std::unique_ptr<T> NewSVTable(TComponent* owner, const std::string& name, const std::string& databaseName,
                              const std::string& tableName) {
    auto table = std::make_unique<T>(owner);
    table->Name = name;
    table->SetDatabaseName(databaseName);
    table->SetTableName(tableName);
    return table;
}

// Risk-factor rows ("Risks").
class TSVRiskTable : public TSVTable {
public:
    using TSVTable::TSVTable;
    // "Risk id" of the row whose "Name" equals the name ignoring case, or -1.
    int FindRiskByName(const std::string& name);
    // The current row is a visible, not obsolete patient-level factor (group 2) ...
    bool IsVisibleBaseRisk() const;
    // ... or one recorded per examination (group 1).
    bool IsVisibleExamRisk() const;
};

// Countries.
class TSVCountryTable : public TSVTable {
public:
    using TSVTable::TSVTable;
    // Goes to the row whose "ISOLanguage" equals the code ignoring case.
    bool LocateLanguage(const std::string& code);
};

// A table whose rows have a type: SelectType filters on it and presets it in new rows.
class TSVTypeTable : public TSVTable {
public:
    using TSVTable::TSVTable;
    const std::string& SelectName() const { return selectName_; }
    void SetSelectName(const std::string& name) { selectName_ = name; }
    int SelectType() const { return selectType_; }
    // -1 switches filtering off (whoever set the filter); another value filters on it.
    void SetSelectType(int type);

protected:
    void DoOnNewRecord() override;

private:
    std::string selectName_ = "Type";
    int selectType_ = -1;
};

// Compose texts: the lines of the current row's "Expression".
class TSVComposeTable : public TSVTypeTable {
public:
    using TSVTypeTable::TSVTypeTable;
    // The owned list, refilled from the current row on every call; CR, LF and CR LF end a line.
    const std::vector<std::string>& ExpressionLines();

private:
    std::vector<std::string> lines_;
};

class TSVNameTable : public TSVTypeTable {
public:
    using TSVTypeTable::TSVTypeTable;
    std::string NameValue() const;
};

class TSVValueTable : public TSVTypeTable {
public:
    using TSVTypeTable::TSVTypeTable;
    double ValueValue() const;
};

// Baseline survival by group and age; the rows are ordered by "Group;Age".
class TSVBaselineTable : public TSVTable {
public:
    explicit TSVBaselineTable(TComponent* owner = nullptr);
    // "Value" of the first row whose (group, age) is not less than the arguments.
    double BaselineValue(int group, double age);
    // Whether that row exists and has at least the age asked for.
    bool HasBaseline(int group, double age);
    // "Age" of the first row, and "Age" of the last row minus the offset, both truncated.
    std::pair<int, int> AgeRange(double offset);
};

}  // namespace velto
