// `veltotool make-template` and the shipped schemas: every kind of broken input is reported as
// "<file>:<line>: <message>" with no database left behind, a good folder loads with each value
// stored as its column's type holds it, and every table of both schemas opens through the table
// layer with the indexes the program asks for by name.
#include "core/db/Database.h"
#include "core/db/SVTable.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

using Outcome = TProgramOutcome;

Outcome RunTool(const std::vector<std::string>& args) { return RunProgram(VELTOTOOL_PATH, args); }

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* const kSchema = R"sql(-- a table with a column of every declared type
CREATE TABLE "T" ("Id" INTEGER PRIMARY KEY AUTOINCREMENT, "Name" VARCHAR(5), "Small" SMALLINT, "Value" FLOAT,
                  "Flag" BOOLEAN, "Day" DATE, "At" DATETIME, "Memo" TEXT);
CREATE UNIQUE INDEX "Name" ON "T" ("Name");
)sql";

}  // namespace

TEST(MakeTemplate, BrokenInputIsReportedByFileAndLineAndLeavesNoDatabase) {
    struct Case {
        const char* schema;  // nullptr: kSchema
        const char* file;
        const char* text;
        const char* where;  // "<file>:<line>" relative to the folder
        const char* message;
    } cases[] = {
        {nullptr, "Nope.rec", "A = 1\n", "Nope.rec:1", "unknown table 'Nope'"},
        {nullptr, "T.rec", "# colour\nName = a\nColour = red\n", "T.rec:3", "unknown column 'Colour' in table 'T'"},
        {nullptr, "T.rec", "Value = 1,5\n", "T.rec:1", "bad number '1,5' in column 'Value'"},
        {nullptr, "T.rec", "Small = 12x\n", "T.rec:1", "bad number '12x' in column 'Small'"},
        {nullptr, "T.rec", "Value = nan\n", "T.rec:1", "bad number 'nan' in column 'Value'"},
        {nullptr, "T.rec", "Small = 40000\n", "T.rec:1", "number 40000 is out of range for column 'Small'"},
        {nullptr, "T.rec", "Flag = yes\n", "T.rec:1", "bad boolean 'yes' in column 'Flag'"},
        {nullptr, "T.rec", "Day = 2024-02-30\n", "T.rec:1", "bad date '2024-02-30' in column 'Day'"},
        {nullptr, "T.rec", "Day = 2024-02-01 10:00:00\n", "T.rec:1", "bad date '2024-02-01 10:00:00' in column 'Day'"},
        {nullptr, "T.rec", "Name = a\nMemo <<END\nline\n\nEND \n", "T.rec:2", "unterminated <<END"},
        {nullptr, "T.rec", "%columns Name | Value\nx | 1\n# y\ny\n", "T.rec:4", "row has 1 cells, expected 2"},
        {nullptr, "T.rec", "%columns Name | Valu\nx | 1\n", "T.rec:1", "unknown column 'Valu' in table 'T'"},
        {nullptr, "T.rec", "Name = a\n%columns Name\n", "T.rec:2", "a table needs a blank line before it"},
        {nullptr, "T.rec", "Name = Ærø123\n", "T.rec:1", "value of column 'Name' is longer than 5 characters"},
        {nullptr, "T.rec", "Name = a\nname = b\n", "T.rec:2", "column 'Name' is given twice"},
        {nullptr, "T.rec", "Name: a\n", "T.rec:1", "expected \"Field name = value\""},
        {nullptr, "T.rec", "Name = a\n\nName = a\n", "T.rec:3", "UNIQUE constraint failed: T.Name"},
        {"CREATE TABLE \"T\" (\"Id\" INTEGER);\n\n-- next\nCREATE TABEL \"U\" (\"Id\" INTEGER);\n", "T.rec", "Id = 1\n",
         "schema.sql:4", "near \"TABEL\": syntax error"},
        {"CREATE TABLE \"T\" (\"Data\" BLOB);\n", "T.rec", "", "schema.sql",
         "column 'Data' of table 'T' has the unknown type 'BLOB'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTempDir dir("template");
        WriteFile(dir.path() / "schema.sql", c.schema ? c.schema : kSchema);
        WriteFile(dir.path() / c.file, c.text);
        // A template from an earlier build stays as it was when the new one fails.
        WriteFile(dir.path() / "out.db", "earlier build");
        const std::vector<std::string> before = FolderNames(dir.path());

        const Outcome o = RunTool({"make-template", (dir.path() / "schema.sql").string(), dir.path().string(),
                                   (dir.path() / "out.db").string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, (dir.path() / c.where).string() + ": " + c.message + "\n");
        EXPECT_EQ(ReadFile(dir.path() / "out.db"), "earlier build");
        EXPECT_EQ(FolderNames(dir.path()), before);
    }
}

// Only regular files are read: a folder or a named pipe with a table file's name is an error,
// not an empty table or a wait for a writer; a NUL byte is an error, not the end of a value.
TEST(MakeTemplate, OnlyRegularFilesWithoutNulBytesAreRead) {
    const std::string nul("Name = a\0b\n", 11);
    const struct {
        const char* kind;
        const char* where;
        const char* message;
    } cases[] = {
        {"folder", "T.rec", "not a regular file"},
        {"pipe", "T.rec", "not a regular file"},
        {"nul", "T.rec:2", "a NUL byte in the line"},
        {"schema", "schema.sql:2", "a NUL byte in the line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TTempDir dir("template");
        const std::string kind = c.kind;
        WriteFile(dir.path() / "schema.sql", kSchema);
        if (kind == "schema") {
            std::string text = kSchema;
            text.replace(text.find('\n'), 1, std::string("\n--\0\n", 5));
            WriteFile(dir.path() / "schema.sql", text);
        }
        if (kind == "folder") fs::create_directory(dir.path() / "T.rec");
        if (kind == "pipe") {
            ASSERT_EQ(mkfifo((dir.path() / "T.rec").c_str(), 0600), 0);
        }
        if (kind == "nul") WriteFile(dir.path() / "T.rec", "Small = 1\n" + nul);
        const Outcome o = RunTool({"make-template", (dir.path() / "schema.sql").string(), dir.path().string(),
                                   (dir.path() / "out.db").string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, (dir.path() / c.where).string() + ": " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir.path() / "out.db"));
    }
}

TEST(MakeTemplate, AnOutputThatIsNotARegularFileIsRefusedAndKept) {
    for (const char* kind : {"pipe", "device", "folder", "link"}) {
        SCOPED_TRACE(kind);
        TTempDir dir("template");
        WriteFile(dir.path() / "schema.sql", kSchema);
        fs::path out = dir.path() / "out.db";
        const std::string k = kind;
        if (k == "pipe") {
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
        }
        // A device node of the test's own (the null device's numbers): a program that replaced it
        // would replace a file in the temporary folder, never the system's /dev/null. Making one
        // needs the right to; without it the case is left out.
        if (k == "device" && ::mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) continue;
        if (k == "folder") fs::create_directory(out);
        if (k == "link") {
            WriteFile(dir.path() / "real.db", "kept");
            fs::create_symlink(dir.path() / "real.db", out);
        }
        const fs::file_status before = fs::symlink_status(out);
        const Outcome o = RunTool({"make-template", (dir.path() / "schema.sql").string(), dir.path().string(),
                                   out.string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, out.string() + ": not a regular file\n");
        EXPECT_EQ(fs::symlink_status(out).type(), before.type());
        if (k == "link") {
            EXPECT_EQ(ReadFile(dir.path() / "real.db"), "kept");
        }
        // Nothing was built beside it.
        std::vector<std::string> expected = {"out.db", "schema.sql"};
        if (k == "link") expected.insert(expected.begin() + 1, "real.db");
        EXPECT_EQ(FolderNames(dir.path()), expected);
    }
}

TEST(MakeTemplate, LoadsRecordsAndTablesByTheColumnTypes) {
    TTempDir dir("template");
    WriteFile(dir.path() / "schema.sql", kSchema);
    WriteFile(dir.path() / "T.rec", "# a record with a multi-line value\n"
                                    "Id = 7\n"
                                    "Name = \"\"\n"
                                    "Small = -3\n"
                                    "Value = 2.5e-3\n"
                                    "Flag = TRUE\n"
                                    "Day = 2024-02-29\n"
                                    "At = 2024-02-29\n"
                                    "Memo <<EOT\n"
                                    "first = line\r\n"
                                    "\n"
                                    "# not a comment\n"
                                    "EOT\n"
                                    "\n\n"
                                    "%columns Name | Value | Flag | At | Small\n"
                                    "b | 1 | false | 2024-03-01T12:30:00 | 0\n"
                                    "# rows may carry comments\n"
                                    "c |  | 1 |  |\n"
                                    "\n"
                                    "Name = d <<x\n"
                                    "Memo =\n");
    WriteFile(dir.path() / "out.db", "earlier build");
    const Outcome o = RunTool({"make-template", (dir.path() / "schema.sql").string(), dir.path().string(),
                               (dir.path() / "out.db").string()});
    ASSERT_EQ(o.err, "");
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"T.rec", "out.db", "schema.sql"}));

    TConnection db;
    ASSERT_EQ(db.Open((dir.path() / "out.db").string(), SQLITE_OPEN_READONLY), SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_exec(
        db.Get(),
        "SELECT quote(Id) || ' ' || quote(Name) || ' ' || quote(Small) || ' ' || quote(Value) || ' ' || quote(Flag) "
        "|| ' ' || quote(Day) || ' ' || quote(At) || ' ' || quote(Memo) FROM T ORDER BY Id",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &rows, nullptr);
    db.Close();
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "7 '' -3 0.0025 1 '2024-02-29' '2024-02-29 00:00:00' 'first = line\n\n# not a comment'",
                        "8 'b' 0 1.0 0 NULL '2024-03-01 12:30:00' NULL",
                        "9 'c' NULL NULL 1 NULL NULL NULL",
                        "10 'd <<x' NULL NULL NULL NULL NULL NULL",
                    }));
}

TEST(MakeTemplate, ALogLeftBesideTheOldTemplateIsNotReplayedIntoTheNewOne) {
    TTempDir dir("template");
    const fs::path out = dir.path() / "out.db";
    WriteFile(dir.path() / "schema.sql", "CREATE TABLE \"T\" (\"A\" INTEGER);");
    WriteFile(dir.path() / "T.rec", "A = 1\n");
    const std::vector<std::string> args = {"make-template", (dir.path() / "schema.sql").string(), dir.path().string(),
                                           out.string()};
    ASSERT_EQ(RunTool(args).status, 0);
    // A connection that wrote to the old template and did not end cleanly leaves its log.
    TConnection db;
    db.Open(out.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_exec(db.Get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO T VALUES (99);", nullptr,
                 nullptr, nullptr);
    const std::string log = ReadFile(out.string() + "-wal");
    db.Close();
    ASSERT_FALSE(log.empty());
    WriteFile(out.string() + "-wal", log);

    WriteFile(dir.path() / "T.rec", "A = 2\n");
    ASSERT_EQ(RunTool(args).status, 0);
    EXPECT_FALSE(fs::exists(out.string() + "-wal"));
    db.Open(out.string(), SQLITE_OPEN_READONLY);
    std::string values;
    sqlite3_exec(
        db.Get(), "SELECT A FROM T",
        [](void* text, int, char** row, char**) {
            *static_cast<std::string*>(text) += std::string(row[0]) + ";";
            return 0;
        },
        &values, nullptr);
    db.Close();
    EXPECT_EQ(values, "2;");
}

TEST(MakeTemplate, EveryTableOfTheSchemasOpensWithItsNamedIndexes) {
    struct Schema {
        const char* folder;
        const char* databaseName;
        std::vector<std::pair<const char*, const char*>> indexes;  // table, index name
    } schemas[] = {
        {"model", "ApplicationAlias",
         {{"Item", "Name;Dose"}, {"ItemGroup", "Name"}, {"ItemLink", "JournalID;GroupID;ItemID"}}},
        {"patients", "PatientAlias",
         {{"Patient", "Birth date;Sequence id"}, {"Base", "Patient id"}, {"Journal", "Patient id;Date;Journal id"},
          {"Exam", "Journal id"}}},
    };
    for (const Schema& s : schemas) {
        SCOPED_TRACE(s.folder);
        TTempDir dir("schema");
        const std::string file = (dir.path() / "schema.db").string();
        TDatabase::CreateDatabaseFile(file, "", ReadFile(fs::path(VELTO_DATA_SOURCE_DIR) / s.folder / "schema.sql"));
        auto db = OpenTestDatabase(s.databaseName, file, "");

        std::vector<std::string> tables;
        TStatement list;
        list.Prepare(db->Handle(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (sqlite3_step(list.Get()) == SQLITE_ROW)
            tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(list.Get(), 0)));
        ASSERT_FALSE(tables.empty());
        for (const std::string& name : tables) {
            SCOPED_TRACE(name);
            TSVTable table;
            table.SetDatabaseName(s.databaseName);
            table.SetTableName(name);
            EXPECT_NO_THROW(table.Open());
        }
        for (const auto& [name, index] : s.indexes) {
            SCOPED_TRACE(name);
            TSVTable table;
            table.SetDatabaseName(s.databaseName);
            table.SetTableName(name);
            table.Open();
            EXPECT_NO_THROW(table.SetIndexName(index));
        }
    }
}
