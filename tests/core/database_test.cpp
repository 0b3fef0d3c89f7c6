// Database connections: opening by file with the key, the refusals (missing file, wrong key, a
// file that is no database, a duplicate name), the registry of database names, creating database
// files, and how declared column types become fields.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "core/db/Installation.h"
#include "core/db/Query.h"
#include "core/db/SVTable.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace velto;
using namespace velto::test;

namespace {

// The raw-connection check in NewFilesAreInWalModeAndTheOpenWaitsOutALock passes this key's length
// as a literal 6, so a password of another length needs that number changed too.
const char* const kPassword = "s3cr3t";

// A database file in a private folder, made from schema SQL; it goes with its folder at the end.
struct TTempDb {
    // Declared ahead of path because members are initialised in declaration order and path is
    // built from dir.path().
    TTempDir dir{"database"};
    std::string path;
    // Without a password argument the file is encrypted with kPassword; an empty password makes a
    // plain file, which then opens without any PASSWORD parameter.
    TTempDb(const std::string& name, const std::string& sql, const std::string& password = kPassword)
        : path((dir.path() / (name + ".db")).string()) {
        TDatabase::CreateDatabaseFile(path, password, sql);
    }
};

// Turns the outcome of an open into text, so that a table of cases can hold success ("opened") and
// the refusal messages in one column. Only EDatabaseError is caught; an exception of another type
// escapes and fails the calling test.
std::string OpenError(TDatabase& db) {
    try {
        db.Open();
    } catch (const EDatabaseError& e) {
        // A refused open has to leave the object disconnected, and checking it here covers every
        // refusal that goes through this helper.
        EXPECT_FALSE(db.Connected());
        return e.Message();
    }
    return "opened";
}

}  // namespace

TEST(Database, OpeningRefusesWhatItCannotRead) {
    TTempDb good("good", "CREATE TABLE \"Doctors\" (\"Name\" VARCHAR(30));");
    TTempDb plain("plain", "CREATE TABLE \"Doctors\" (\"Name\" VARCHAR(30));", "");
    const std::string missing = (good.dir.path() / "missing.db").string();
    const std::string garbage = (good.dir.path() / "garbage.db").string();
    // The file must have some content: an empty one is refused earlier with a different reason,
    // which OpeningNeverTurnsAFileThatIsNoDatabaseIntoOne covers.
    WriteFile(garbage, std::string(4096, 'x'));
    struct Case {
        std::string file;
        std::string password;
        std::string result;
    };
    // Each message is made of the database name, the path and a reason. A wrong key, no key for an
    // encrypted file and plain garbage share one reason, while a missing file has its own.
    const std::vector<Case> cases = {
        {good.path, kPassword, "opened"},
        {good.path, "wrong1", "cannot open database PatientAlias (" + good.path + "): wrong password or not a Velto database"},
        {good.path, "", "cannot open database PatientAlias (" + good.path + "): wrong password or not a Velto database"},
        {plain.path, "", "opened"},  // installation templates are not encrypted
        {garbage, kPassword, "cannot open database PatientAlias (" + garbage + "): wrong password or not a Velto database"},
        {missing, kPassword, "cannot open database PatientAlias (" + missing + "): file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " / " + c.password);
        TDatabase db;
        db.SetDatabaseName("PatientAlias");
        db.FileName = c.file;
        // For an empty password the parameter is not set at all, which is a different case from
        // setting it to an empty value.
        if (!c.password.empty()) db.SetParamValue("PASSWORD", c.password);
        const std::string result = OpenError(db);
        EXPECT_EQ(result, c.result);
        if (!c.password.empty()) {
            // The message may name the file but must not repeat the password. The check is skipped
            // for an empty password because find("") matches at position 0 of any string and would
            // always fail.
            EXPECT_EQ(result.find(c.password), std::string::npos);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a missing database must not be created";
}

TEST(Database, NamesAreRegisteredWhileConnected) {
    TTempDb file("names", "CREATE TABLE \"Doctors\" (\"Name\" VARCHAR(30));");
    EXPECT_EQ(TDatabase::FindDatabase("PatientAlias"), nullptr);
    auto db = OpenTestDatabase("PatientAlias", file.path, kPassword);
    // The lookup ignores case and returns the connected object itself, not a copy.
    EXPECT_EQ(TDatabase::FindDatabase("patientalias"), db.get());
    EXPECT_NE(db->Handle(), nullptr);

    TDatabase second;
    // Setting a name that is already taken raises nothing; the clash is found when Open tries to
    // register it. The names differ only in case, and the message quotes the spelling of the
    // second object.
    second.SetDatabaseName("PATIENTALIAS");
    second.FileName = file.path;
    second.SetParamValue("PASSWORD", kPassword);
    EXPECT_EQ(OpenError(second), "Duplicate database name: PATIENTALIAS");
    // Renaming is refused while connected, so the registered name and the object's own name cannot
    // drift apart.
    EXPECT_EQ(RaisedBy([&] { db->SetDatabaseName("Other"); }),
              Raise<EDatabaseError>("Cannot perform this operation on an open database"));

    db->Close();
    EXPECT_EQ(TDatabase::FindDatabase("PatientAlias"), nullptr);
    TSVTable table;
    // The table only stores the name here and looks the database up in its Open. That is why the
    // same table object fails while the database is closed and opens once it is connected again,
    // with no new setup.
    table.SetDatabaseName("PatientAlias");
    table.SetTableName("Doctors");
    EXPECT_EQ(RaisedBy([&] { table.Open(); }), Raise<EDatabaseError>("Unknown database: PatientAlias"));
    db->Open();  // reconnecting registers the name again
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
}

TEST(Database, ParamsKeepOneLinePerName) {
    TDatabase db;
    db.Params = {"USER NAME=x", "password=old"};
    // Names match without regard to case: "password=old" is replaced at its own position and takes
    // the new spelling "PASSWORD", while SYNCHRONOUS, not there before, goes to the end. Reading a
    // name that is absent gives an empty string.
    db.SetParamValue("PASSWORD", "new");
    db.SetParamValue("SYNCHRONOUS", "NORMAL");
    EXPECT_EQ(db.Params, (std::vector<std::string>{"USER NAME=x", "PASSWORD=new", "SYNCHRONOUS=NORMAL"}));
    EXPECT_EQ(db.ParamValue("Password"), "new");
    EXPECT_EQ(db.ParamValue("missing"), "");
}

TEST(Database, ReadOnlyLeavesTheFileAsItIs) {
    TTempDb file("readonly", "CREATE TABLE \"Doctors\" (\"Name\" VARCHAR(30));", "");
    // Returns the first column of the first row as text, or an empty string when there is no row.
    // The text is copied into a std::string because SQLite's pointer is valid only as long as the
    // statement is.
    auto scalar = [](sqlite3* h, const char* sql) {
        TStatement stmt;
        stmt.Prepare(h, sql);
        return sqlite3_step(stmt.Get()) == SQLITE_ROW ? std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt.Get(), 0))) : "";
    };
    {
        // This connection lives in its own block so that it is gone before the writing one below
        // opens the same file.
        TDatabase db;
        db.FileName = file.path;
        db.SetParamValue("READONLY", "TRUE");
        db.Open();
        // The plain file starts in rollback-journal mode, so "delete" shows that a read-only open
        // did not switch it to write-ahead logging, which would have written to the file.
        EXPECT_EQ(scalar(db.Handle(), "PRAGMA journal_mode"), "delete");
        // The insert goes straight to the SQLite handle, so the refusal comes from the connection
        // itself and not from a check in the classes above it.
        EXPECT_EQ(sqlite3_exec(db.Handle(), "INSERT INTO \"Doctors\" VALUES ('x')", nullptr, nullptr, nullptr), SQLITE_READONLY);
    }
    TDatabase db;
    db.FileName = file.path;
    db.Open();
    EXPECT_EQ(scalar(db.Handle(), "PRAGMA journal_mode"), "wal") << "a writer shares the file with write-ahead logging";
}

TEST(Database, CreateDatabaseFileEncryptsAndNeverOverwrites) {
    const TTempDir dir("database");
    const std::string path = (dir.path() / "create.db").string();
    TDatabase::CreateDatabaseFile(path, kPassword, "CREATE TABLE \"Patient\" (\"Last name\" VARCHAR(30));\n"
                                                   "INSERT INTO \"Patient\" VALUES ('Hansen');");
    // SQLite keeps text readable in an unencrypted file, so the inserted name would be found among
    // the bytes if the key had not been applied.
    EXPECT_EQ(ReadFile(path).find("Hansen"), std::string::npos);
    // The refused second call has an empty schema; reading "Hansen" back through the query below
    // then proves that the first file kept its contents.
    EXPECT_EQ(RaisedBy([&] { TDatabase::CreateDatabaseFile(path, kPassword, ""); }),
              Raise<ECannotCreateDatabase>("cannot create database " + path + ": the file exists"));
    auto db = OpenTestDatabase("PatientAlias", path, kPassword);
    TQuery q;
    q.DatabaseName = "PatientAlias";
    q.SetSQL("SELECT \"Last name\" FROM \"Patient\"");
    q.Open();
    EXPECT_EQ(q.FieldByName("Last name").AsString(), "Hansen");
    // The connection is closed before its files are removed, which frees the path for the failing
    // creation that follows.
    db.reset();
    RemoveDatabaseFiles(path);

    // The first CREATE TABLE succeeds and the second fails on the repeated name, so the error
    // comes in the middle of the schema. SQLite's own text becomes the reason in the message.
    EXPECT_EQ(RaisedBy([&] {
                  TDatabase::CreateDatabaseFile(path, kPassword,
                                                "CREATE TABLE \"A\" (x INTEGER); CREATE TABLE \"A\" (y INTEGER);");
              }),
              Raise<ECannotCreateDatabase>("cannot create database " + path + ": table \"A\" already exists"));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed schema leaves no file behind";
}

TEST(Database, DeclaredTypesBecomeFields) {
    TTempDb file("types",
                 "CREATE TABLE \"All types\" (\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Small\" SMALLINT,"
                 " \"Count\" INTEGER NOT NULL, \"Value\" FLOAT, \"Real\" REAL, \"Double\" DOUBLE, \"Flag\" BOOLEAN,"
                 " \"Birth date\" DATE, \"Stamp\" DATETIME, \"Last name\" VARCHAR(30), \"Note\" MEMO, \"Text\" TEXT);"
                 "CREATE TABLE \"Plain key\" (\"Id\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(5));");
    auto db = OpenTestDatabase("ApplicationAlias", file.path, kPassword);
    TSVTable t;
    t.SetDatabaseName("ApplicationAlias");
    t.SetTableName("All types");
    t.Open();
    struct Expect {
        const char* name;
        TFieldType type;
        int size;
        bool required;
    };
    // Only VARCHAR(n) carries a size, here 30, and only NOT NULL makes a field required; the
    // autoincrement key is not required, since the database numbers it. FLOAT, REAL and DOUBLE all
    // become ftFloat, and both MEMO and TEXT become ftMemo.
    const std::vector<Expect> expected = {
        {"Id", TFieldType::ftAutoInc, 0, false},        {"Small", TFieldType::ftSmallint, 0, false},
        {"Count", TFieldType::ftInteger, 0, true},      {"Value", TFieldType::ftFloat, 0, false},
        {"Real", TFieldType::ftFloat, 0, false},        {"Double", TFieldType::ftFloat, 0, false},
        {"Flag", TFieldType::ftBoolean, 0, false},      {"Birth date", TFieldType::ftDate, 0, false},
        {"Stamp", TFieldType::ftDateTime, 0, false},    {"Last name", TFieldType::ftString, 30, false},
        {"Note", TFieldType::ftMemo, 0, false},         {"Text", TFieldType::ftMemo, 0, false},
    };
    // This is an ASSERT because the loop below indexes the field definitions by the positions of
    // the expected list.
    ASSERT_EQ(t.FieldDefs().Count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const TFieldDef& d = t.FieldDefs()[static_cast<int>(i)];
        SCOPED_TRACE(d.Name);
        EXPECT_EQ(d.Name, expected[i].name);
        EXPECT_EQ(d.DataType, expected[i].type);
        EXPECT_EQ(d.Size, expected[i].size);
        EXPECT_EQ(d.Required, expected[i].required);
    }
    TSVTable plainKey;
    plainKey.SetDatabaseName("ApplicationAlias");
    plainKey.SetTableName("Plain key");
    plainKey.Open();
    EXPECT_EQ(plainKey.FieldDefs()[0].DataType, TFieldType::ftInteger) << "only AUTOINCREMENT numbers rows";

    // Table names are spelt in other cases in places ("PLAIN KEY"); the database's own name wins.
    TSVTable otherCase;
    otherCase.SetDatabaseName("ApplicationAlias");
    otherCase.SetTableName("PLAIN KEY");
    otherCase.Open();
    EXPECT_EQ(otherCase.FieldDefs()[0].DataType, TFieldType::ftInteger);

    TSVTable missing;
    missing.SetDatabaseName("ApplicationAlias");
    missing.SetTableName("Nothing here");
    EXPECT_EQ(RaisedBy([&] { missing.Open(); }), Raise<EDatabaseError>("Table does not exist: Nothing here (database " + file.path + ")"));
}

TEST(Database, ValuesRoundTripInTheirStoredForm) {
    TTempDb file("roundtrip",
                 "CREATE TABLE \"Journal\" (\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Date\" DATE, \"Stamp\" DATETIME,"
                 " \"Flag\" BOOLEAN, \"Value\" FLOAT, \"Note\" TEXT);");
    auto db = OpenTestDatabase("PatientAlias", file.path, kPassword);
    TSVTable t;
    t.SetDatabaseName("PatientAlias");
    t.SetTableName("Journal");
    t.Open();
    const double date = EncodeDate(2024, 2, 29);
    // The time is subtracted because before the zero date the fraction still counts forward from
    // midnight while the number is negative. The day is -1 and 06:30:15.250 is about 0.271, so the
    // value is about -1.271; adding the time would give a different moment.
    const double stamp = EncodeDate(1899, 12, 29) - EncodeTime(6, 30, 15, 250);  // before the zero date
    // The null in the first position leaves the Id to AUTOINCREMENT. The quote in "a'b" would
    // break a statement that pasted values in unescaped.
    t.AppendRecord({Variant(), Variant::DateTime(date), Variant::DateTime(stamp), Variant(true), Variant(0.1), Variant("a'b")});
    t.AppendRecord({Variant(), Variant::DateTime(date), Variant::DateTime(date + EncodeTime(23, 59, 59, 0)), Variant(false),
                    Variant(), Variant()});

    TQuery q;
    q.DatabaseName = "PatientAlias";
    // Joining with '' turns a column into an expression without a declared type, so the query
    // shows the stored text instead of a converted date. typeof shows that a BOOLEAN is kept as an
    // integer.
    q.SetSQL("SELECT \"Date\" || '', \"Stamp\" || '', typeof(\"Flag\") || ' ' || \"Flag\", \"Value\", \"Note\" FROM \"Journal\" ORDER BY \"Id\"");
    q.Open();
    // A null field reads as an empty string, so the second record, with null Value and Note, ends
    // in "||" after "integer 0".
    auto row = [&] {
        std::string s;
        for (int i = 0; i < q.FieldCount(); ++i) s += (i ? "|" : "") + q.Fields()[i].AsString();
        return s;
    };
    // Milliseconds are written only when there are some: .250 here, but a bare 23:59:59 in the
    // next record.
    EXPECT_EQ(row(), "2024-02-29|1899-12-29 06:30:15.250|integer 1|0.1|a'b");
    q.Next();
    EXPECT_EQ(row(), "2024-02-29|2024-02-29 23:59:59|integer 0||");

    // Read back, the values are the ones written, and an update finds the row by them.
    t.Close();
    // Reopening makes the table read its records from the file again, so the exact comparisons
    // below test the stored form and not values left in memory.
    t.Open();
    EXPECT_EQ(t.FieldByName("Stamp").AsDateTime(), stamp);
    EXPECT_EQ(t.FieldByName("Value").AsFloat(), 0.1);
    t.Edit();
    t.FieldByName("Note").SetAsString("changed");
    t.Post();
    // Post has already written the change to the database, so nothing is left waiting in the log.
    EXPECT_EQ(t.ChangeCount(), 0);
}

TEST(Database, OpeningNeverTurnsAFileThatIsNoDatabaseIntoOne) {
    TTempDir dir("database");
    // SQLite takes an empty file for a new database and would open it without complaint, so this
    // refusal has to come from the program's own check.
    const std::string empty = (dir.path() / "empty.db").string();
    const std::string folder = (dir.path() / "folder.db").string();
    WriteFile(empty, "");
    std::filesystem::create_directory(folder);
    const struct {
        std::string file, reason;
    } cases[] = {
        {empty, "the file is empty, not a database"},
        {folder, "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    // Three files, two passwords and two read-only settings make twelve opens. The reason must
    // depend on the file alone, whatever the key or mode.
    for (const auto& c : cases)
        for (const char* password : {kPassword, ""})
            for (const char* readOnly : {"FALSE", "TRUE"}) {
                SCOPED_TRACE(c.file + " " + password + " " + readOnly);
                TDatabase db;
                db.SetDatabaseName("PatientAlias");
                db.FileName = c.file;
                db.SetParamValue("PASSWORD", password);
                db.SetParamValue("READONLY", readOnly);
                EXPECT_EQ(OpenError(db), "cannot open database PatientAlias (" + c.file + "): " + c.reason);
                // Checked after each open: the empty file still has no bytes and no write-ahead
                // file has appeared next to it.
                EXPECT_EQ(std::filesystem::file_size(empty), 0u);
                EXPECT_FALSE(std::filesystem::exists(empty + "-wal"));
            }
}

// A database made by the program is in write-ahead mode from the start, so that a second process
// opening it never has to wait for the first one's switch; an older file still switched on its
// first open waits out another connection's lock like any write does.
TEST(Database, NewFilesAreInWalModeAndTheOpenWaitsOutALock) {
    TTempDb made("made", "CREATE TABLE \"T\" (\"A\" INTEGER);");
    TTempDb templ("template", "CREATE TABLE \"T\" (\"A\" INTEGER);", "");
    const std::string copy = (made.dir.path() / "copy.db").string();
    CreateDatabaseFromTemplate(templ.path, copy, kPassword);
    for (const std::string& file : {made.path, copy}) {
        // A raw connection is used because opening through TDatabase would itself switch the file
        // to write-ahead mode and hide what the creation did.
        TConnection raw;
        ASSERT_EQ(raw.Open(file, SQLITE_OPEN_READONLY), SQLITE_OK);
        // The key must be given before the first read of the file; 6 is its length in bytes.
        ASSERT_EQ(sqlite3_key(raw.Get(), kPassword, 6), SQLITE_OK);
        TStatement mode;
        mode.Prepare(raw.Get(), "PRAGMA journal_mode");
        ASSERT_EQ(sqlite3_step(mode.Get()), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode.Get(), 0)), "wal") << file;
    }

    TTempDir dir("database");
    const std::string old = (dir.path() / "old.db").string();
    TConnection holder;
    ASSERT_EQ(holder.Open(old, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    // Made through a raw connection, the file stays in SQLite's default rollback-journal mode. The
    // exclusive transaction is left open, so any other connection has to wait for the COMMIT.
    holder.Exec("CREATE TABLE \"T\" (\"A\" INTEGER); BEGIN EXCLUSIVE; INSERT INTO \"T\" VALUES (1);");
    // The lock is let go after 300 ms, while the main thread is inside Open; an open that did not
    // wait would report a locked database instead.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Exec("COMMIT");
    });
    TDatabase db;
    db.FileName = old;
    const std::string result = OpenError(db);
    // The join comes before the check and before holder goes out of scope, because the thread uses
    // holder and destroying a thread that was not joined ends the program.
    release.join();
    EXPECT_EQ(result, "opened");
}

TEST(Database, ErrorsAfterTheOpenNameTheFile) {
    TTempDb made("damaged", "CREATE TABLE \"T\" (\"A\" VARCHAR(40));", "");
    {
        TConnection raw;
        ASSERT_EQ(raw.Open(made.path, SQLITE_OPEN_READWRITE), SQLITE_OK);
        // The 500 rows need several pages, so the table's data spreads well past page 2. In DELETE
        // mode they are written to the main file itself, where the byte edit below can reach them.
        raw.Exec("PRAGMA journal_mode=DELETE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                 " INSERT INTO \"T\" SELECT printf('row %d of the table', i) FROM n;");
    }
    auto db = OpenTestDatabase("ApplicationAlias", made.path, "");
    TSVTable missing;
    missing.SetDatabaseName("ApplicationAlias");
    missing.SetTableName("Nothing here");
    EXPECT_EQ(RaisedBy([&] { missing.Open(); }),
              Raise<EDatabaseError>("Table does not exist: Nothing here (database " + made.path + ")"));
    // The connection must be closed before the file is read and rewritten behind its back.
    db.reset();

    // Page 2 is the table's root; a page type no page has makes every read of it fail.
    std::string bytes = ReadFile(made.path);
    // With pages of 4096 bytes, page 2 starts at offset 4096, and its first byte is the page type.
    // The size check makes sure that page is wholly there before it is changed.
    ASSERT_GT(bytes.size(), 8192u);
    bytes[4096] = '\x7f';
    WriteFile(made.path, bytes);
    // This open still succeeds because page 1, with the schema, is intact; the damage shows only
    // when the table is read, and the message must still name the file.
    db = OpenTestDatabase("ApplicationAlias", made.path, "");
    TSVTable damaged;
    damaged.SetDatabaseName("ApplicationAlias");
    damaged.SetTableName("T");
    EXPECT_EQ(RaisedBy([&] { damaged.Open(); }),
              Raise<EDatabaseError>("database disk image is malformed (database " + made.path + ")"));
}
