// The complete export: each table copied through the program's own connections into a plain
// database file attached beside the final name, then placed by a rename.
#include "exchange/run/CompleteExport.h"

#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/db/Database.h"
#include "model/central/MediatorDM.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace velto {

namespace {

namespace fs = std::filesystem;

std::string Tr(const char* text) { return TranslateText(text); }

constexpr const char* kPatientAlias = "PatientAlias";
constexpr const char* kApplicationAlias = "ApplicationAlias";
constexpr const char* kSchema = "velto_export";

std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// A statement of one connection; raises Exception with the engine's message when it fails.
class TStatement {
public:
    TStatement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
    }
    ~TStatement() { sqlite3_finalize(statement_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    void Bind(int index, const std::string& text) {
        if (sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            Fail();
    }
    // True while a row is there.
    bool Step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Fail();
        return false;
    }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? reinterpret_cast<const char*>(text) : std::string();
    }
    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    [[noreturn]] void Fail() const { throw Exception(sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void Exec(sqlite3* db, const std::string& sql) {
    TStatement statement(db, sql);
    while (statement.Step()) {
    }
}

// A column of a table as the engine describes it.
struct TColumn {
    std::string Name, Type, Default;
    bool NotNull = false, HasDefault = false;
    int64_t Key = 0;  // its place in the primary key, 0 when not part of it
};

// The columns of a table of one schema of the connection ("main" or the export).
std::vector<TColumn> Columns(sqlite3* db, const char* schema, const std::string& table) {
    TStatement info(db, "PRAGMA " + std::string(schema) + ".table_info(" + Quoted(table) + ")");
    std::vector<TColumn> columns;
    while (info.Step())
        columns.push_back({info.Text(1), info.Text(2), info.Text(4), info.Int(3) != 0, !info.IsNull(4), info.Int(5)});
    return columns;
}

// The target table made from the source table's columns (names, declared types, NOT NULL,
// defaults and primary key), so that it takes exactly its rows.
std::string CreateStatement(const std::vector<TColumn>& source, const std::string& target) {
    std::string columns;
    std::vector<std::pair<int64_t, std::string>> keys;
    for (const TColumn& c : source) {
        if (!columns.empty()) columns += ", ";
        columns += Quoted(c.Name);
        if (!c.Type.empty()) columns += " " + c.Type;
        if (c.NotNull) columns += " NOT NULL";
        if (c.HasDefault) columns += " DEFAULT " + c.Default;
        if (c.Key > 0) keys.emplace_back(c.Key, Quoted(c.Name));
    }
    std::sort(keys.begin(), keys.end());
    if (!keys.empty()) {
        columns += ", PRIMARY KEY (";
        for (size_t i = 0; i < keys.size(); ++i) columns += (i ? ", " : "") + keys[i].second;
        columns += ")";
    }
    return "CREATE TABLE " + std::string(kSchema) + "." + Quoted(target) + " (" + columns + ")";
}

// The columns of the target that the source also has, by name, for INSERT ... SELECT.
std::string CommonColumns(const std::vector<TColumn>& source, const std::vector<TColumn>& target) {
    std::string columns;
    for (const TColumn& t : target)
        for (const TColumn& s : source)
            if (AnsiSameText(s.Name, t.Name)) {
                columns += (columns.empty() ? "" : ", ") + Quoted(t.Name);
                break;
            }
    return columns;
}

// The export file attached to one connection while it lives.
class TAttached {
public:
    TAttached(TDatabase& database, const std::string& file) : db_(database.Handle()) {
        if (!db_) throw Exception(Format("Unknown database: %s", database.DatabaseName()));
        TStatement attach(db_, "ATTACH DATABASE ?1 AS velto_export KEY ''");
        attach.Bind(1, file);
        attach.Step();
        attached_ = true;
        // The file is synced once when complete and thrown away after any failure: no journal.
        Exec(db_, "PRAGMA velto_export.journal_mode = OFF");
        Exec(db_, "PRAGMA velto_export.synchronous = OFF");
    }
    ~TAttached() { Detach(); }
    TAttached(const TAttached&) = delete;
    TAttached& operator=(const TAttached&) = delete;
    sqlite3* Handle() const { return db_; }
    void Detach() {
        if (attached_) sqlite3_exec(db_, "DETACH DATABASE velto_export", nullptr, nullptr, nullptr);
        attached_ = false;
    }

private:
    sqlite3* db_;
    bool attached_ = false;
};

// Copies one table in a transaction of its own; returns the rows copied.
int64_t CopyTable(sqlite3* db, const TCompleteExportTable& table, const std::string& suffix) {
    const std::string source = std::string(table.Name) + (table.Variant ? suffix : "");
    Exec(db, "BEGIN");
    TScopeFail rollback([db] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
    const std::vector<TColumn> from = Columns(db, "main", source);
    if (from.empty()) throw Exception(Format("no such table: %s", source));
    Exec(db, CreateStatement(from, table.Name));
    const std::string columns = CommonColumns(from, Columns(db, kSchema, table.Name));
    std::string sql = "INSERT INTO " + std::string(kSchema) + "." + Quoted(table.Name) + " (" + columns + ") SELECT " +
                      columns + " FROM main." + Quoted(source);
    if (*table.Where) sql += std::string(" WHERE ") + table.Where;
    Exec(db, sql);
    const int64_t rows = sqlite3_changes(db);
    Exec(db, "COMMIT");
    return rows;
}

}  // namespace

const std::vector<TCompleteExportTable>& CompleteExportTables() {
    static const std::vector<TCompleteExportTable> tables = {
        {"Patient", true, false, ""},     {"Base", true, false, ""},
        {"Journal", true, false, ""},     {"Exam", true, false, ""},
        {"Risks", false, false, ""},      {"Baseline", false, true, ""},
        {"Country", false, false, ""},    {"Doctors", true, false, ""},
        {"Group", false, true, ""},       {"Names", false, false, ""},
        {"Values", false, true, ""},      {"Colors", false, false, ""},
        {"Id", false, false, ""},         {"General", false, false, ""},
        {"Compose", false, true, ""},     {"ItemGroup", false, false, "\"ID\" > 2"},
        {"ItemLink", false, false, "\"JournalID\" <> 1"}, {"Item", false, false, "\"ID\" > 1"},
    };
    return tables;
}

TCompleteExport::TCompleteExport(TComponent* owner) : TStandardExchange(owner) {}

TCompleteExport::~TCompleteExport() = default;

void TCompleteExport::InitNames() {
    TStandardExchange::InitNames();
    section_ = "Export\\Complete";
}

std::vector<std::string> TCompleteExport::DatabaseFolders() {
    std::vector<std::string> folders;
    for (const char* name : {kApplicationAlias, kPatientAlias})
        if (TDatabase* db = TDatabase::FindDatabase(name))
            folders.push_back(fs::path(db->FilePath()).parent_path().string());
    return folders;
}

std::string TCompleteExport::Folder() const { return Trim(fileName_); }

void TCompleteExport::CheckFile() {
    if (Folder().empty()) Refuse(Tr(SCompleteNoPath));
}

void TCompleteExport::RunExchange() {
    placed_ = false;
    rows_.clear();
    const std::string folder = Folder();
    target_ = (fs::path(folder) / kCompleteExportFile).string();
    // What the dialog shows as information boxes is a refusal for a caller without one.
    const TMsgDlgType refusal = Visible ? TMsgDlgType::mtInformation : TMsgDlgType::mtError;
    if (folder.empty()) return Report(refusal, Tr(SCompleteNoPath));
    for (const std::string& databaseFolder : DatabaseFolders()) {
        std::error_code ec;
        // Real paths, not spellings: a link or a relative name of the database folder is the same.
        if (fs::equivalent(folder, databaseFolder, ec)) return Report(refusal, Tr(SCompleteSamePath));
    }
    if (Visible && !ConfirmYesNo(Tr(SCompleteConfirm), true)) Abort();

    const std::string suffix =
        !Suffix.empty() || !MediatorDataModule ? Suffix : MediatorDataModule->DiabetesSwitch().CurrentSuffix();
    TDatabase& patients = TDatabase::DatabaseByName(kPatientAlias);
    TDatabase& model = TDatabase::DatabaseByName(kApplicationAlias);

    ownGauge_ = CreateGauge();
    gauge_ = ownGauge_.get();
    const TScopeExit gaugeClosed([this] {
        gauge_ = nullptr;
        ownGauge_.reset();
    });
    gauge_->BeginLevel("", 1);
    gauge_->Show();

    ForceFolders(folder, 0700);
    std::string temp = (fs::path(folder) / ("." + std::string(kCompleteExportFile) + ".XXXXXX")).string();
    const TFileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) throw Exception(Format(Tr(SCannotOverride), target_));
    bool kept = false;
    const TScopeExit removed([&] {
        if (!kept) ::unlink(temp.c_str());
    });

    gauge_->Step(1, Tr(SCompleteExporting));
    const auto& tables = CompleteExportTables();
    gauge_->BeginLevel("", static_cast<int>(tables.size()));
    {
        TAttached toPatients(patients, temp);
        TAttached toModel(model, temp);
        for (size_t i = 0; i < tables.size(); ++i) {
            Prompt().ProcessMessages();
            if (gauge_->Stopped()) {
                std::string missing;
                for (size_t j = i; j < tables.size(); ++j) missing += (missing.empty() ? "" : ", ") + std::string(tables[j].Name);
                stopped_ = true;
                Report(TMsgDlgType::mtError, Format(Tr(SCompleteStopped), missing, target_));
                return;
            }
            gauge_->Step(static_cast<int>(i) + 1, std::string(tables[i].Name) + "Batch");
            try {
                rows_.push_back(CopyTable((tables[i].Patient ? toPatients : toModel).Handle(), tables[i], suffix));
            } catch (const Exception& e) {
                throw Exception(Format(Tr(SCompleteTableFailed), tables[i].Name, e.Message()));
            }
        }
    }
    gauge_->EndLevel();
    if (::fsync(fd.Get()) != 0 || ::rename(temp.c_str(), target_.c_str()) != 0)
        throw Exception(Format(Tr(SCannotOverride), target_));
    kept = true;
    placed_ = true;
    const TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) (void)::fsync(dir.Get());
    gauge_->EndLevel();
    ReportResult(Format(Tr(SCompleteDone), static_cast<int>(tables.size()), target_), {});
}

}  // namespace velto
