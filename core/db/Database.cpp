// Database connections: opening an existing (usually encrypted) database file without ever
// creating one by accident, telling a wrong password apart from other failures, the process-wide
// registry of database names, creating new database files, and the column-type conventions.
#include "core/db/Database.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/db/Password.h"
#include "core/settings/Aliases.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <unistd.h>

namespace velto {

namespace {

// Connected databases with a name, in the order they connected (main thread only).
std::vector<TDatabase*>& Registry() {
    static std::vector<TDatabase*> registry;
    return registry;
}

uint64_t NextGeneration() {
    static uint64_t generation = 0;
    return ++generation;
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace

void ConnectAliasOrFile(TDatabase& database, const std::string& aliasName, const std::string& path) {
    if (path.empty()) {
        database.FileName.clear();
        database.AliasName = aliasName;
        database.SetParamValue("PASSWORD", DatabasePassword());
        database.Open();
        return;
    }
    database.FileName = path;
    // Only a regular file with content can be a database under any key: anything else gets the
    // connection's own reason, not a question about the password that could not help.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) {
        database.SetParamValue("READONLY", "TRUE");
        database.Open();  // raises "file not found", "not a regular file", "the file is empty ..."
        return;
    }
    try {
        // Installation templates are plain databases; try that first so that checking a
        // template needs no password file, and read it only, so that it stays as built.
        database.SetParamValue("PASSWORD", "");
        database.SetParamValue("READONLY", "TRUE");
        database.Open();
    } catch (const EDatabaseError&) {
        database.SetParamValue("READONLY", "");
        database.SetParamValue("PASSWORD", DatabasePassword());
        database.Open();
    }
}

void RemoveDatabaseFiles(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ec);
}

// Row changes of a connection, counted per table (by upper-case name) as the engine reports them.
struct TDatabase::TRowChanges {
    std::unordered_map<std::string, uint64_t> PerTable;
    uint32_t Counted = 0;  // all rows reported, to compare with the engine's own total
    uint32_t Rollbacks = 0;
    // The table of the last report: a transaction changes many rows of one table in a row.
    std::string LastName;
    uint64_t* LastCount = nullptr;
};

void TDatabase::RolledBack(void* changes) { ++static_cast<TRowChanges*>(changes)->Rollbacks; }

void TDatabase::RowChanged(void* changes, int, const char* database, const char* table, long long) {
    auto& c = *static_cast<TRowChanges*>(changes);
    ++c.Counted;
    if (!database || std::strcmp(database, "main") != 0 || !table) return;
    if (!c.LastCount || c.LastName != table) {
        c.LastName = table;
        c.LastCount = &c.PerTable[AnsiUpperCase(table)];
    }
    ++*c.LastCount;
}

TDatabase::TChangeStamp TDatabase::ChangeStamp(std::string_view table) {
    if (!handle_) DatabaseError("Database is not connected");
    sqlite3* db = handle_.Get();
    auto pragma = [&](std::unique_ptr<TStatement>& statement, const char* sql) {
        if (!statement) {
            statement = std::make_unique<TStatement>();
            statement->Prepare(db, sql);
        }
        TStatementUse use(statement->Get());
        if (sqlite3_step(statement->Get()) != SQLITE_ROW) DatabaseError(EngineError(db));
        return static_cast<int64_t>(sqlite3_column_int64(statement->Get(), 0));
    };
    TChangeStamp stamp;
    stamp.DataVersion = pragma(dataVersion_, "PRAGMA data_version");
    stamp.SchemaVersion = pragma(schemaVersion_, "PRAGMA schema_version");
    const auto it = changes_->PerTable.find(AnsiUpperCase(table));
    stamp.TableChanges = it == changes_->PerTable.end() ? 0 : it->second;
    stamp.Unattributed =
        static_cast<uint32_t>(sqlite3_total_changes(db)) - changes_->Counted + changes_->Rollbacks;
    return stamp;
}

int64_t TDatabase::KeySequence(std::string_view table) {
    if (!handle_) DatabaseError("Database is not connected");
    sqlite3* db = handle_.Get();
    const std::string name(table);
    TStatement st;
    st.Prepare(db, "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?1), 0), "
                   "coalesce((SELECT max(rowid) FROM " + QuoteIdentifier(name) + "), 0))");
    sqlite3_bind_text(st.Get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.Get()) != SQLITE_ROW) throw EEngineError(EngineError(db), sqlite3_extended_errcode(db));
    return sqlite3_column_int64(st.Get(), 0);
}

void TDatabase::SetKeySequence(std::string_view table, int64_t value) {
    if (!handle_) DatabaseError("Database is not connected");
    sqlite3* db = handle_.Get();
    const std::string name(table);
    auto run = [&](const char* sql) {
        TStatement st;
        st.Prepare(db, sql);
        sqlite3_bind_int64(st.Get(), 1, value);
        sqlite3_bind_text(st.Get(), 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st.Get()) != SQLITE_DONE) throw EEngineError(EngineError(db), sqlite3_extended_errcode(db));
        // The engine's own counter table is no table of the program: its rows count for nobody.
        changes_->Counted += static_cast<uint32_t>(sqlite3_changes(db));
        return sqlite3_changes(db);
    };
    if (run("UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2") == 0)
        run("INSERT INTO sqlite_sequence (seq, name) VALUES (?1, ?2)");
}

int64_t TDatabase::ReserveKeys(std::string_view table, int64_t count) {
    TTransaction transaction(*this);
    const int64_t before = KeySequence(table);
    SetKeySequence(table, before + count);
    transaction.Commit();
    return before;
}

size_t TDatabase::PrepareReaders(size_t n) {
    if (!handle_ || !sqlite3_threadsafe() || !Trim(ParamValue("VFS")).empty()) return 0;
    const char* file = sqlite3_db_filename(handle_.Get(), "main");
    if (!file || !*file) return 0;
    readerPath_ = file;
    while (readers_.size() < n) readers_.push_back(std::make_unique<TConnection>());
    return n;
}

sqlite3* TDatabase::OpenReader(size_t i) {
    if (i >= readers_.size()) return nullptr;
    TConnection& reader = *readers_[i];
    if (reader) return reader.Get();
    TConnection db;
    if (db.Open(readerPath_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) != SQLITE_OK) return nullptr;
    std::string password = ParamValue("PASSWORD");
    const int rc = password.empty() ? SQLITE_OK : sqlite3_key(db.Get(), password.data(), static_cast<int>(password.size()));
    Wipe(password);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db.Get(), 5000);
    // A reader only scans, reading every page once: a few pages of cache are all it uses.
    if (sqlite3_exec(db.Get(), "PRAGMA cache_size = 16", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.Get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    reader = std::move(db);
    return reader.Get();
}

TDatabase::TDatabase(TComponent* owner) : TComponent(owner) {}

TDatabase::~TDatabase() {
    MarkDestroying();
    Disconnect();
}

void TDatabase::SetDatabaseName(const std::string& name) {
    if (name == databaseName_) return;
    if (Connected()) DatabaseError("Cannot perform this operation on an open database");
    databaseName_ = name;
}

void TDatabase::SetConnected(bool connected) {
    if (connected == Connected()) return;
    if (connected)
        Connect();
    else
        Disconnect();
}

std::string TDatabase::ParamValue(std::string_view name) const {
    for (const std::string& line : Params) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && AnsiSameText(Trim(std::string_view(line).substr(0, eq)), name))
            return line.substr(eq + 1);
    }
    return std::string();
}

void TDatabase::SetParamValue(std::string_view name, const std::string& value) {
    std::string line = std::string(name) + "=" + value;
    for (std::string& p : Params) {
        size_t eq = p.find('=');
        if (eq != std::string::npos && AnsiSameText(Trim(std::string_view(p).substr(0, eq)), name)) {
            Wipe(p);  // the old line may have held a password
            p = std::move(line);
            return;
        }
    }
    Params.push_back(std::move(line));
}

std::string TDatabase::FilePath() const { return FileName.empty() ? AliasPath(AliasName) : FileName; }

std::string TDatabase::DisplayName() const {
    if (FileName.empty() && !AliasName.empty()) return AliasName;
    return databaseName_.empty() ? AliasName : databaseName_;
}

void TDatabase::Connect() {
    if (!databaseName_.empty() && FindDatabase(databaseName_))
        DatabaseError(Format("Duplicate database name: %s", databaseName_));
    const std::string path = FilePath();
    const std::string name = DisplayName();
    if (path.empty()) DatabaseError(Format("Unknown alias: %s", AliasName));
    // The engine takes an empty file for a new database and would write one into it, and it
    // would wait on a pipe: only a regular file with content is opened, and never changed into
    // something else.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        std::string reason = "file not found";
        // A default place was used because the user's alias file could not be read: say which.
        if (FileName.empty() && AliasIsBuiltIn(AliasName))
            for (const std::string& problem : AliasFileProblems()) reason += " (" + problem + ")";
        DatabaseError(Format("cannot open database %s (%s): %s", name, path, reason));
    }
    if (!std::filesystem::is_regular_file(status))
        DatabaseError(Format("cannot open database %s (%s): not a regular file", name, path));
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        DatabaseError(Format("cannot open database %s (%s): the file is empty, not a database", name, path));

    TConnection db;
    // Without SQLITE_OPEN_CREATE a missing file is an error, never a new empty database. A
    // connection is used by the one thread that opened it: no mutex around every call.
    const std::string readOnlyParam = AnsiUpperCase(Trim(ParamValue("READONLY")));
    const bool readOnly = readOnlyParam == "TRUE" || readOnlyParam == "1";
    int rc = db.Open(path, (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX,
                     Trim(ParamValue("VFS")));
    // The connection closes with `db` as the error leaves.
    auto fail = [&](std::string reason) {
        // The engine says only that it cannot open the file, where the folder (for the files it
        // keeps beside the database) or the file itself may not be written: say which, and why.
        const int code = db ? (sqlite3_extended_errcode(db.Get()) & 0xFF) : 0;
        if (!readOnly && (code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_PERM)) {
            const std::string folder = std::filesystem::path(path).parent_path().string();
            if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0)
                reason += Format(": the folder %s does not allow writing (%s)", folder, std::strerror(errno));
            else if (::access(path.c_str(), W_OK) != 0)
                reason += Format(": the file does not allow writing (%s)", std::strerror(errno));
        }
        DatabaseError(Format("cannot open database %s (%s): %s", name, path, reason));
    };
    if (rc != SQLITE_OK) fail(db.Error());

    std::string password = ParamValue("PASSWORD");
    if (!password.empty()) rc = sqlite3_key(db.Get(), password.data(), static_cast<int>(password.size()));
    Wipe(password);
    if (rc != SQLITE_OK) fail(db.Error());

    // Write-ahead logging and a busy timeout let two connections (or two processes) share the
    // file: readers never block the writer, and a writer waits for another's commit. The timeout
    // is set before the first read, which waits out another connection's lock (or its switch to
    // write-ahead logging) like every later statement.
    sqlite3_busy_timeout(db.Get(), 5000);
    // The key is only tried by the first read: do it now, so that a wrong password is reported
    // here and not by whichever table happens to read first.
    rc = sqlite3_exec(db.Get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_NOTADB) fail("wrong password or not a Velto database");
    if (rc != SQLITE_OK) fail(db.Error());

    // The journal mode is stored in the file, so a reader leaves it alone. Files made by the
    // program are in write-ahead mode already; older ones switch on their first open.
    if (!readOnly) {
        rc = sqlite3_exec(db.Get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db.Error());
    }
    const std::string sync = AnsiUpperCase(Trim(ParamValue("SYNCHRONOUS")));
    if (!sync.empty()) {
        static const char* const kModes[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
        if (std::find(std::begin(kModes), std::end(kModes), sync) == std::end(kModes))
            fail(Format("invalid SYNCHRONOUS parameter '%s'", sync));
        rc = sqlite3_exec(db.Get(), ("PRAGMA synchronous=" + sync).c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db.Error());
    }

    changes_ = std::make_unique<TRowChanges>();
    sqlite3_update_hook(db.Get(), &TDatabase::RowChanged, changes_.get());
    sqlite3_rollback_hook(db.Get(), &TDatabase::RolledBack, changes_.get());
    handle_ = std::move(db);
    generation_ = NextGeneration();
    if (!databaseName_.empty()) Registry().push_back(this);
}

void TDatabase::Disconnect() {
    auto& reg = Registry();
    reg.erase(std::remove(reg.begin(), reg.end(), this), reg.end());
    // Tables may still hold statements prepared on this connection; the connection lingers
    // until they finalize them (they notice the new generation at their next write), and no
    // longer reports its row changes here.
    dataVersion_.reset();
    schemaVersion_.reset();
    readers_.clear();
    if (handle_) {
        sqlite3_update_hook(handle_.Get(), nullptr, nullptr);
        sqlite3_rollback_hook(handle_.Get(), nullptr, nullptr);
    }
    handle_ = TConnection();
    changes_.reset();
}

TDatabase* TDatabase::FindDatabase(std::string_view name) {
    for (TDatabase* db : Registry())
        if (AnsiSameText(db->databaseName_, name)) return db;
    return nullptr;
}

TDatabase& TDatabase::DatabaseByName(std::string_view name) {
    TDatabase* db = FindDatabase(name);
    if (!db) DatabaseError(Format("Unknown database: %s", std::string(name)));
    return *db;
}

void TDatabase::CreateDatabaseFile(const std::string& path, const std::string& password, const std::string& sqlText) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) throw ECannotCreateDatabase(Format("cannot create database %s: the file exists", path));
    std::string error;
    {
        TConnection db;
        if (db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK) error = db.Error();
        if (error.empty() && !password.empty() &&
            sqlite3_key(db.Get(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
            error = db.Error();
        if (error.empty()) {
            char* message = nullptr;
            // An encrypted database is made in write-ahead mode, so that processes opening the
            // new file at once never race to switch it; a plain one (a template) stays a single
            // file that read-only readers can open and copy.
            const std::string mode = password.empty() ? "" : "PRAGMA journal_mode=WAL;\n";
            const int rc = sqlite3_exec(db.Get(), (mode + "BEGIN;\n" + sqlText + "\n;COMMIT;").c_str(), nullptr,
                                        nullptr, &message);
            if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
        }
    }
    if (!error.empty()) {
        RemoveDatabaseFiles(path);
        throw ECannotCreateDatabase(Format("cannot create database %s: %s", path, error));
    }
}

// ---- column types -----------------------------------------------------------------------------

TFieldType FieldTypeOfDeclaredType(std::string_view declared, int& size) {
    size = 0;
    std::string text = AnsiUpperCase(Trim(declared));
    std::string base = text;
    size_t paren = text.find('(');
    if (paren != std::string::npos) {
        base = Trim(std::string_view(text).substr(0, paren));
        int32_t n = 0;
        size_t close = text.find_first_of(",)", paren);
        if (close != std::string::npos && TryStrToInt(Trim(std::string_view(text).substr(paren + 1, close - paren - 1)), n))
            size = n;
    }
    if (base == "VARCHAR" || base == "CHAR" || base == "CHARACTER" || base == "NVARCHAR" || base == "NCHAR") {
        if (size <= 0) size = 255;
        return TFieldType::ftString;
    }
    size = 0;
    if (base == "INTEGER" || base == "INT") return TFieldType::ftInteger;
    if (base == "SMALLINT") return TFieldType::ftSmallint;
    if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION") return TFieldType::ftFloat;
    if (base == "BOOLEAN" || base == "BOOL") return TFieldType::ftBoolean;
    if (base == "DATE") return TFieldType::ftDate;
    if (base == "DATETIME" || base == "TIMESTAMP") return TFieldType::ftDateTime;
    if (base == "MEMO" || base == "TEXT") return TFieldType::ftMemo;
    return TFieldType::ftUnknown;
}

std::string DateToIsoText(double day, bool withTime) {
    int y, m, d;
    DecodeDate(day, y, m, d);
    char buf[40];
    if (!withTime) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        return buf;
    }
    int h, n, s, ms;
    DecodeTime(day, h, n, s, ms);
    if (ms != 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    return buf;
}

bool IsoTextToDate(std::string_view text, double& day) {
    size_t i = 0;
    auto number = [&](size_t digits, int& out) {
        if (i + digits > text.size()) return false;
        out = 0;
        for (size_t k = 0; k < digits; ++k) {
            char c = text[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += digits;
        return true;
    };
    auto expect = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y, m, d, h = 0, n = 0, s = 0, ms = 0;
    if (!number(4, y) || !expect('-') || !number(2, m) || !expect('-') || !number(2, d)) return false;
    if (i < text.size()) {
        if (!expect(' ') && !expect('T')) return false;
        if (!number(2, h) || !expect(':') || !number(2, n)) return false;
        if (expect(':')) {
            if (!number(2, s)) return false;
            if (expect('.')) {
                int scale = 100;
                size_t start = i;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    if (scale > 0) ms += (text[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                }
                if (i == start) return false;
            }
        }
        if (i != text.size()) return false;
    }
    TDateTime date, time;
    if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, ms, time)) return false;
    // Before the zero date the time of day still counts forward from midnight.
    day = date >= 0 ? date + time : date - time;
    return true;
}

// ---- connections and statements --------------------------------------------------------------

TConnection::~TConnection() { sqlite3_close_v2(db_); }

TConnection& TConnection::operator=(TConnection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

namespace {

// fold_case(text): the text with its letters small as the program folds them, so that searches
// and orders ignore case for "Ø" and "å" as the engine's own LIKE does for ASCII only.
void FoldCaseFunction(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const int bytes = sqlite3_value_bytes(values[0]);
    try {
        const std::string folded = AnsiLowerCase(std::string_view(text ? text : "", static_cast<size_t>(bytes)));
        sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    } catch (const std::exception&) {
        sqlite3_result_error_nomem(context);
    }
}

}  // namespace

int TConnection::Open(const std::string& fileName, int flags, const std::string& vfs) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    const int rc = sqlite3_open_v2(fileName.c_str(), &db_, flags, vfs.empty() ? nullptr : vfs.c_str());
    if (rc == SQLITE_OK)
        sqlite3_create_function_v2(db_, "fold_case", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   FoldCaseFunction, nullptr, nullptr, nullptr);
    return rc;
}

void TConnection::OpenOrRaise(const std::string& fileName, int flags, const std::string& vfs) {
    if (Open(fileName, flags, vfs) == SQLITE_OK) return;
    const std::string error = Error();
    Close();
    DatabaseError(error);
}

bool TConnection::Close() {
    if (sqlite3_close(db_) != SQLITE_OK) return false;
    db_ = nullptr;
    return true;
}

std::string TConnection::Error() const { return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_NOMEM); }

void TConnection::Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = rc == SQLITE_OK ? std::string() : (message ? message : Error()) + DamagedFileSuffix(db_, rc);
    sqlite3_free(message);
    if (rc != SQLITE_OK) DatabaseError(error);
}

std::string DatabaseFileSuffix(sqlite3* db) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return file && *file ? Format(" (database %s)", std::string(file)) : std::string();
}

std::string DamagedFileSuffix(sqlite3* db, int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? DatabaseFileSuffix(db) : std::string();
}

TTransaction::TTransaction(TDatabase& database) : db_(database.Handle()) {
    if (!db_) DatabaseError("Database is not connected");
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw EEngineError(EngineError(db_), sqlite3_extended_errcode(db_));
}

TTransaction::~TTransaction() {
    if (!done_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const EEngineError error(EngineError(db_), sqlite3_extended_errcode(db_));
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        done_ = true;
        throw error;
    }
    done_ = true;
}

std::string EngineError(sqlite3* db) {
    if (!db) return sqlite3_errstr(SQLITE_NOMEM);
    return sqlite3_errmsg(db) + DamagedFileSuffix(db, sqlite3_extended_errcode(db));
}

TStatement::~TStatement() { sqlite3_finalize(stmt_); }

void TStatement::Finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void TStatement::Prepare(sqlite3* db, const std::string& sql) {
    Finalize();
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        DatabaseError(EngineError(db));
    if (!stmt_) DatabaseError("Query has no statement");
}

bool TStatement::PrepareNext(sqlite3* db, const char*& tail) {
    Finalize();
    if (sqlite3_prepare_v2(db, tail, -1, &stmt_, &tail) != SQLITE_OK) DatabaseError(EngineError(db));
    return stmt_ != nullptr;
}

TStatementUse::~TStatementUse() { sqlite3_reset(stmt_); }

std::string ColumnList(const TFieldDefs& defs) {
    std::string list;
    for (const TFieldDef& d : defs) list += (list.empty() ? "" : ", ") + QuoteIdentifier(d.Name);
    return list;
}

void BindFieldValue(sqlite3_stmt* stmt, int index, TFieldType type, const Variant& v) {
    if (v.IsNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
        if (v.IsString()) {
            sqlite3_bind_text(stmt, index, v.StringRef().data(), static_cast<int>(v.StringRef().size()), SQLITE_TRANSIENT);
        } else {
            const std::string s = v.AsString();
            sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        break;
    case TFieldType::ftBoolean: sqlite3_bind_int(stmt, index, v.AsBoolean() ? 1 : 0); break;
    case TFieldType::ftFloat: sqlite3_bind_double(stmt, index, v.AsFloat()); break;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
        const std::string s = DateToIsoText(v.AsDateTime(), type == TFieldType::ftDateTime);
        sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    default: sqlite3_bind_int64(stmt, index, v.AsInteger()); break;
    }
}

Variant ColumnFieldValue(sqlite3_stmt* stmt, int col, TFieldType type, const std::string& field,
                         const std::string& source) {
    const int storage = sqlite3_column_type(stmt, col);
    if (storage == SQLITE_NULL) return Variant();
    auto text = [&] {
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
    };
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo: return Variant(text());
    case TFieldType::ftBoolean: return Variant(sqlite3_column_int64(stmt, col) != 0);
    case TFieldType::ftFloat: return Variant(sqlite3_column_double(stmt, col));
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
        if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) return Variant::DateTime(sqlite3_column_double(stmt, col));
        double day;
        if (!IsoTextToDate(text(), day))
            DatabaseError(Format("Invalid date '%s' in field '%s' of %s", std::string(text()), field, source));
        return Variant::DateTime(day);
    }
    default: return Variant(static_cast<long long>(sqlite3_column_int64(stmt, col)));
    }
}

std::string QuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace velto
