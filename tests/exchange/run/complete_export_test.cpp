// The complete export: the eighteen tables with their rows (the catalogue's built-in rows left
// out, the diabetes variants under their plain names), a private file placed whole, and an export
// that is stopped, fails or targets the databases' folder leaving the earlier one as it was.
#include "exchange/run/CompleteExport.h"
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// One value of a query on a plain database file (text, "NULL" for none).
std::string Value(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string result = "?";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                result = text ? reinterpret_cast<const char*>(text) : "NULL";
            }
        } else {
            result = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

std::unique_ptr<TCompleteExport> Export(const std::string& folder, const std::string& suffix = "") {
    auto run = MakeRun<TCompleteExport>();
    run->Suffix = suffix;
    run->SetFileName(folder);
    EXPECT_TRUE(run->CheckPassed()) << run->Refusal();
    run->Execute();
    return run;
}

std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != kCompleteExportFile) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(CompleteExport, EveryTableWithItsRowsAndTheChosenVariant) {
    auto fixture = Installation(kPatientsSql, kMedicationSql);
    TTempDir dir("complete");
    const fs::path folder = dir.path() / "new" / "folder";
    auto run = Export(folder.string());
    ASSERT_TRUE(run->Placed()) << (run->Messages().empty() ? "" : run->Messages().back().Text);
    const std::string file = (folder / kCompleteExportFile).string();
    EXPECT_EQ(run->Messages().back().Text, "18 tables exported to " + file + ".");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777u, 0600u);
    EXPECT_TRUE(Leftovers(folder).empty());

    EXPECT_EQ(Value(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "18");
    EXPECT_EQ(Value(file, "SELECT group_concat(\"First name\") FROM (SELECT * FROM Patient ORDER BY 1)"), "Anna,Bo");
    EXPECT_EQ(Value(file, "SELECT count(*) FROM Base"), "10");
    EXPECT_EQ(Value(file, "SELECT Memo FROM Journal WHERE \"Journal id\" = 5"), "Line one\r\nline two");
    // The catalogue's built-in rows stay behind.
    EXPECT_EQ(Value(file, "SELECT min(ID) FROM ItemGroup"), "3");
    EXPECT_EQ(Value(file, "SELECT min(ID) FROM Item"), "2");
    EXPECT_EQ(Value(file, "SELECT count(*) FROM ItemLink WHERE JournalID = 1"), "0");
    EXPECT_EQ(Value(file, "SELECT count(*) FROM ItemLink"), "1");
    // Each table holds every row of its source (the filtered ones aside).
    for (const auto& table : CompleteExportTables()) {
        if (*table.Where || table.Variant) continue;
        SCOPED_TRACE(table.Name);
        const std::string source = table.Patient ? fixture->PatientFile() : fixture->ModelFile();
        const std::string count = "SELECT count(*) FROM \"" + std::string(table.Name) + "\"";
        EXPECT_EQ(Value(file, count), Value(source, count));
    }
    // The variant in use, under the plain name; the other one when the diabetes switch is set.
    const std::string baseline = "SELECT group_concat(x, ';') FROM (SELECT * FROM %s ORDER BY 1, 2) x";
    for (const char* suffix : {"_P", "_D"}) {
        SCOPED_TRACE(suffix);
        auto variant = Export(folder.string(), suffix);
        ASSERT_TRUE(variant->Placed());
        for (const char* table : {"Baseline", "Group", "Values", "Compose"}) {
            const std::string sql = "SELECT count(*) || '/' || total(rowid) FROM \"%s\"";
            EXPECT_EQ(Value(file, Format(sql, table)), Value(fixture->ModelFile(), Format(sql, std::string(table) + suffix)))
                << table;
        }
    }
    EXPECT_TRUE(Leftovers(folder).empty());
}

TEST(CompleteExport, StoppedFailedOrRefusedKeepsTheEarlierExport) {
    auto fixture = Installation(kPatientsSql);
    TTempDir dir("complete");
    const std::string file = (dir.path() / kCompleteExportFile).string();
    ASSERT_TRUE(Export(dir.path().string())->Placed());
    const std::string before = ReadFile(file);

    {
        ScriptedPrompt prompt;
        prompt.PressGaugeStop();
        auto stopped = Export(dir.path().string());
        EXPECT_FALSE(stopped->Placed());
        EXPECT_EQ(stopped->Messages().back().Type, TMsgDlgType::mtError);
        EXPECT_EQ(stopped->Messages().back().Text,
                  "The export was stopped before the tables Patient, Base, Journal, Exam, Risks, Baseline, Country, "
                  "Doctors, Group, Names, Values, Colors, Id, General, Compose, ItemGroup, ItemLink, Item were copied; " +
                      file + " was left as it was.");
    }
    EXPECT_EQ(ReadFile(file), before);

    // A table that cannot be read ends the export with its name and the reason.
    fixture->ExecModel("ALTER TABLE Colors RENAME TO Colours");
    auto failed = MakeRun<TCompleteExport>();
    failed->SetFileName(dir.path().string());
    EXPECT_EQ(RaisedBy([&] { failed->Execute(); }),
              Raise<Exception>("The table Colors could not be exported: no such table: Colors"));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_TRUE(Leftovers(dir.path()).empty());

    // The databases' folder, however it is named, is refused.
    const fs::path link = dir.path() / "link";
    fs::create_directory_symlink(fs::path(fixture->ModelFile()).parent_path(), link);
    auto same = MakeRun<TCompleteExport>();
    same->SetFileName(link.string() + "/");
    same->Execute();
    EXPECT_EQ(same->Messages().back().Text, "The target path is the same as the database path. Change the target path!");
    EXPECT_FALSE(fs::exists(link / kCompleteExportFile));

    auto empty = MakeRun<TCompleteExport>();
    empty->SetFileName("  ");
    EXPECT_FALSE(empty->CheckPassed());
    EXPECT_EQ(empty->Refusal(), "You must specify a target path.");
}
