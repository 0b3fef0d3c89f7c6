// TDatabase: one connection to an encrypted database file. Tables and queries do not hold a
// connection themselves; they name one by its DatabaseName ("ApplicationAlias", "PatientAlias"),
// which a connected TDatabase registers process-wide. The file comes from the alias registry or
// is given outright; the "PASSWORD" parameter is the key that decrypts it. Also here: the owners
// of an engine connection and of a prepared statement that every user of the engine shares, and
// how the declared column types of a database table become field definitions, shared by tables
// and queries.
#pragma once

#include "core/base/Component.h"
#include "core/base/Exceptions.h"
#include "core/data/Fields.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velto {

// An engine connection, closed with its owner. The close waits for statements still prepared on
// the connection (they may outlive it in tables), so the handle may go before them.
class TConnection {
public:
    TConnection() = default;
    ~TConnection();
    TConnection(TConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    TConnection& operator=(TConnection&& other) noexcept;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Opens the file (closing a connection held before) with the engine's open flags, through the
    // named file-system layer (empty: the default one), with the SQL function fold_case(text). Returns
    // the engine's result code; on a failure the handle may tell why (Error); closed with the owner.
    int Open(const std::string& fileName, int flags, const std::string& vfs = std::string());
    // Opens like Open and raises EDatabaseError with the engine's message when that fails (the
    // handle is then closed).
    void OpenOrRaise(const std::string& fileName, int flags, const std::string& vfs = std::string());
    // Closes now. False, with the connection left open, while statements prepared on it are not
    // finalized: what a caller that wants to know the file is closed needs.
    bool Close();

    sqlite3* Get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // The engine's message about the last failure ("out of memory" when there is no handle).
    std::string Error() const;
    // Runs the statements of the text one after the other; raises EDatabaseError with the
    // engine's message when one fails (naming the file when it is damaged).
    void Exec(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

class TStatement;

// An error of the engine with its extended result code, so that a caller can tell a full disk or
// a file it may not write from other failures without reading the message.
class EEngineError : public EDatabaseError {
public:
    EEngineError(const std::string& message, int code) : EDatabaseError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

class TDatabase : public TComponent {
public:
    explicit TDatabase(TComponent* owner = nullptr);
    ~TDatabase() override;

    // Alias whose file is opened when FileName is empty.
    std::string AliasName;
    // An explicit database file; when set it wins over the alias.
    std::string FileName;
    // Lines "NAME=VALUE". "PASSWORD" keys the database (none: opened unencrypted);
    // "SYNCHRONOUS" (FULL, NORMAL ...) sets how hard each commit waits for the disk;
    // "READONLY=TRUE" opens the file for reading only and leaves it exactly as it is (an
    // installation template stays a plain single file that other readers can copy);
    // "VFS" names the engine's file-system layer to open the file through (tests put one there
    // that fails writes on purpose; absent: the default layer).
    std::vector<std::string> Params;
    // Stored only; the program never asks for a login.
    bool LoginPrompt = false;

    // The name tables use to find this connection; cannot change while connected.
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);

    bool Connected() const { return static_cast<bool>(handle_); }
    // Connecting opens an existing database and never creates or changes one by accident: it
    // raises EDatabaseError "cannot open database NAME (FILE): REASON" when the file is missing
    // ("file not found", followed by the reason of an alias file that could not be read when the
    // alias fell back to its built-in place), not a regular file, empty, not a database or
    // keyed otherwise. A lock held by another connection is waited out (5 seconds).
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // The value of a parameter line (name without regard to case); empty when absent.
    std::string ParamValue(std::string_view name) const;
    // Replaces the parameter line of that name, or adds one.
    void SetParamValue(std::string_view name, const std::string& value);

    // The database file a connection opens: FileName, or the alias's file.
    std::string FilePath() const;
    // The open connection (nullptr while disconnected).
    sqlite3* Handle() const { return handle_.Get(); }
    // Changes each time a connection is opened, so that clients can tell that statements they
    // prepared belong to an earlier connection.
    uint64_t Generation() const { return generation_; }

    // Where the database stands as far as one of its tables is concerned. Two stamps of the
    // same connection and table are equal only when, between them, no other connection (or
    // process) committed anything to the file, the schema did not change, and this connection
    // changed no row of the table: every row change made here is counted per table, and a
    // change the engine does not report row by row (a table emptied at once, a table without
    // row ids) makes every table's stamp differ. So a reader that knows how many rows it wrote
    // itself can tell that its copy of the table is still the table.
    struct TChangeStamp {
        int64_t DataVersion = 0;    // commits by other connections
        int64_t SchemaVersion = 0;  // schema changes
        uint64_t TableChanges = 0;  // rows of the table this connection inserted, changed or deleted
        // Row changes of this connection not counted per table, plus the transactions it rolled
        // back (a rollback undoes rows the table counts said were written).
        uint32_t Unattributed = 0;
        bool operator==(const TChangeStamp&) const = default;
    };
    // Further connections to the same file for reading parts of a large table in parallel.
    // PrepareReaders makes room for up to n of them and returns how many may be used: none for a
    // database the engine cannot share between threads, in memory, opened through another
    // file-system layer or not connected. OpenReader(i), for i below that count, gives reader i's
    // handle, opening it (read only, with the same key) on first use and keeping it while the
    // database stays connected; nullptr when it does not open. Different readers may be opened
    // and used from different threads at once, each by one thread at a time, while the
    // database itself is left alone. Neither raises.
    size_t PrepareReaders(size_t n);
    sqlite3* OpenReader(size_t i);
    // Closes the readers (they open again when next used).
    void CloseReaders() { readers_.clear(); }

    // The auto-increment counter of a table (the engine's sqlite_sequence), as the next key
    // counts it: the larger of the counter and the table's largest key. ReserveKeys raises it
    // by count in a transaction of its own, committed (so a key below it is never handed out
    // again, whatever is rolled back later), and returns the value before. SetKeySequence sets
    // it inside the caller's transaction. Neither counts as a change of any table's rows for the
    // change stamps. Both raise EEngineError when the engine refuses.
    int64_t KeySequence(std::string_view table);
    int64_t ReserveKeys(std::string_view table, int64_t count);
    void SetKeySequence(std::string_view table, int64_t value);

    // The stamp of a table (its name without regard to case) now. Raises EDatabaseError while
    // disconnected or when the engine cannot read the file.
    TChangeStamp ChangeStamp(std::string_view table);

    // The connected database registered under that name (without regard to case), or nullptr.
    static TDatabase* FindDatabase(std::string_view name);
    // The same, raising EDatabaseError "Unknown database: %s" when there is none.
    static TDatabase& DatabaseByName(std::string_view name);

    // Creates a new database file (encrypted and in write-ahead mode when password is not
    // empty; else a plain single file) and runs the schema SQL in it. An existing file is never overwritten; on failure no file is left behind and
    // ECannotCreateDatabase (an EDatabaseError) is raised.
    static void CreateDatabaseFile(const std::string& path, const std::string& password,
                                   const std::string& sqlText);

private:
    void Connect();
    void Disconnect();
    // The name connection errors show: the alias, or the database name when opened by file.
    std::string DisplayName() const;

    struct TRowChanges;
    // The engine's report of one changed row (the connection's update hook).
    static void RowChanged(void* changes, int operation, const char* database, const char* table, long long rowid);
    // The engine's report of a transaction rolled back (the connection's rollback hook).
    static void RolledBack(void* changes);

    std::string databaseName_;
    TConnection handle_;
    uint64_t generation_ = 0;
    std::unique_ptr<TRowChanges> changes_;  // of the current connection
    std::unique_ptr<TStatement> dataVersion_, schemaVersion_;
    std::vector<std::unique_ptr<TConnection>> readers_;
    std::string readerPath_;
};

// One transaction on a connected database, rolled back unless committed: what makes several
// writes (each table's post runs in a savepoint of it then) land together or not at all.
class TTransaction {
public:
    // Begins an immediate transaction, so that the write lock is taken now (a lock held by
    // another connection is waited out as the connection waits); raises EEngineError with the
    // engine's message when it cannot be begun.
    explicit TTransaction(TDatabase& database);
    // Rolls back what was not committed; never raises.
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    // Makes the writes durable; raises EEngineError when the engine refuses (everything is then
    // rolled back).
    void Commit();
    bool Committed() const { return done_; }

private:
    sqlite3* db_;
    bool done_ = false;
};

// Connects a database by its alias with the installation's password (path empty), or the file
// at path: a plain database (an installation template) read only and without a password, else
// with the installation's password. A path that is no regular file with content gets the
// connection's own reason. Raises the connection's error when neither opens it.
void ConnectAliasOrFile(TDatabase& database, const std::string& aliasName, const std::string& path);

// Deletes a database file together with the journal files a connection leaves beside it;
// files that are not there are no error.
void RemoveDatabaseFiles(const std::string& path);

// ---- Column types ---------------------------------------------------------------------------

// The field type a declared column type stands for ("VARCHAR(30)" -> ftString of 30, "FLOAT"
// -> ftFloat ...); ftUnknown for a type the program does not use. Size receives the string size.
TFieldType FieldTypeOfDeclaredType(std::string_view declared, int& size);

// Stored date text and day numbers: "YYYY-MM-DD" for dates, "YYYY-MM-DD HH:MM:SS" (with
// ".zzz" milliseconds when they are not 0) for date-times.
std::string DateToIsoText(double day, bool withTime);
// Reads such a text (a "T" between date and time is accepted too); false when it is not one.
bool IsoTextToDate(std::string_view text, double& day);

// The engine's message about the last failure on the connection. A damaged or foreign file
// ("database disk image is malformed") is named: " (database <file>)" follows the message.
std::string EngineError(sqlite3* db);
// " (database <file>)" for the connection's main file; empty for a database in memory.
std::string DatabaseFileSuffix(sqlite3* db);
// DatabaseFileSuffix when the result code says the file is damaged or no database; else empty.
std::string DamagedFileSuffix(sqlite3* db, int rc);

// Quotes an identifier for SQL ("Risk id" -> "\"Risk id\"").
std::string QuoteIdentifier(std::string_view name);

// A prepared statement, finalized with its owner.
class TStatement {
public:
    TStatement() = default;
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    bool Prepared() const { return stmt_ != nullptr; }
    sqlite3_stmt* Get() const { return stmt_; }
    // Replaces the statement; raises EDatabaseError with the engine's message (EngineError) when
    // the text does not prepare (or holds no statement).
    void Prepare(sqlite3* db, const std::string& sql);
    // Replaces the statement by the first one of the text at `tail` and moves `tail` past it;
    // false (nothing prepared) when only blanks and comments were left. Raises EDatabaseError
    // with the engine's message when the statement does not prepare.
    bool PrepareNext(sqlite3* db, const char*& tail);
    // Finalizes the statement now.
    void Finalize();

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when a use of it ends, also by an exception, so it can be used again.
class TStatementUse {
public:
    explicit TStatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~TStatementUse();
    TStatementUse(const TStatementUse&) = delete;
    TStatementUse& operator=(const TStatementUse&) = delete;

private:
    sqlite3_stmt* stmt_;
};

// The quoted field names joined by ", ": the column list of a SELECT of all fields.
std::string ColumnList(const TFieldDefs& defs);

// Binds a value as a column of that field type holds it: dates as ISO text, booleans as 0/1.
void BindFieldValue(sqlite3_stmt* stmt, int index, TFieldType type, const Variant& value);
// A column of a result row as the value of a field of that type. A date column whose text is
// not a date raises EDatabaseError "Invalid date '%s' in field '%s' of %s" (`source` names
// the table or query).
Variant ColumnFieldValue(sqlite3_stmt* stmt, int col, TFieldType type, const std::string& field,
                         const std::string& source);

}  // namespace velto
