// Setting up an installation: `veltotool init` under private settings and data folders creates
// the password file and both encrypted databases from the built templates, once; databases
// that exist are never touched; and CreateDatabaseFromTemplate leaves nothing behind when it
// fails.
#include "core/base/Exceptions.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "core/db/Installation.h"
#include "core/db/Password.h"
#include "core/db/SVTable.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

using Outcome = TProgramOutcome;

// Runs veltotool with the XDG folders pointed into root.
Outcome RunInit(const fs::path& root) {
    return RunProgram(VELTOTOOL_PATH, {"init"},
                      {{"XDG_CONFIG_HOME", (root / "config").string()}, {"XDG_DATA_HOME", (root / "data").string()}});
}

// The folders veltotool uses under root, installed in this process for the length of a test.
class TInitFolders {
public:
    explicit TInitFolders(const std::string& name) : dir_(name), saved_(PlatformPaths()) {
        SetPlatformPaths({(root() / "config/Norlin/Velto").string(), (root() / "machine").string(),
                          (root() / "data/Norlin/Velto").string()});
    }
    ~TInitFolders() { SetPlatformPaths(saved_); }

    const fs::path& root() const { return dir_.path(); }
    fs::path Password() const { return root() / "config/Norlin/Velto/password"; }
    fs::path Data(const char* file) const { return root() / "data/Norlin/Velto" / file; }

private:
    TTempDir dir_;
    TPlatformPaths saved_;
};

// Rows of every table: name -> count.
std::map<std::string, int> RowCounts(sqlite3* db) {
    std::map<std::string, int> counts;
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &tables, nullptr);
    for (const std::string& table : tables) {
        TStatement count;
        count.Prepare(db, "SELECT count(*) FROM " + QuoteIdentifier(table));
        sqlite3_step(count.Get());
        counts[table] = sqlite3_column_int(count.Get(), 0);
    }
    return counts;
}

std::map<std::string, int> TemplateRowCounts(const char* name) {
    TConnection db;
    db.Open((fs::path(VELTO_SHARE_DIR) / name).string(), SQLITE_OPEN_READONLY);
    return RowCounts(db.Get());
}

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Init, CreatesThePasswordAndBothDatabasesOnce) {
    TInitFolders f("init");
    const Outcome first = RunInit(f.root());
    EXPECT_EQ(first.err, "");
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "created " + f.Password().string() + "\ncreated " + f.Data("VeltoCalc.db").string() +
                             "\ncreated " + f.Data("VeltoPatients.db").string() + "\n");
    struct stat st {};
    ASSERT_EQ(stat(f.Password().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        const std::string password = DatabasePassword();
        auto patients = OpenTestDatabase("PatientAlias", f.Data("VeltoPatients.db").string(), password);
        TSVTable patient;
        patient.SetDatabaseName("PatientAlias");
        patient.SetTableName("Patient");
        patient.Open();
        ASSERT_EQ(patient.RecordCount(), 1);
        EXPECT_EQ(patient.FieldByName("First name").AsString(), "Test");
        EXPECT_TRUE(patient.FieldByName("Test").AsBoolean());
        EXPECT_EQ(RowCounts(patients->Handle()), TemplateRowCounts("VeltoPatients.db"));
        EXPECT_EQ(RowCounts(patients->Handle())["Doctors"], 0);

        auto model = OpenTestDatabase("ApplicationAlias", f.Data("VeltoCalc.db").string(), password);
        EXPECT_EQ(RowCounts(model->Handle()), TemplateRowCounts("VeltoCalc.db"));
        // Without the password the copy does not open.
        const std::string copy = f.Data("VeltoCalc.db").string();
        EXPECT_EQ(
            RaisedBy([&] { OpenTestDatabase("Other", copy, ""); }),
            Raise<EDatabaseError>("cannot open database Other (" + copy + "): wrong password or not a Velto database"));
    }

    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(f.root()))
        if (entry.is_regular_file()) before[entry.path().string()] = ReadFile(entry.path());
    const Outcome second = RunInit(f.root());
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "nothing to do\n");
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(f.root()))
        if (entry.is_regular_file()) after[entry.path().string()] = ReadFile(entry.path());
    EXPECT_TRUE(before == after);
}

TEST(Init, LeavesAnExistingDatabaseAlone) {
    TInitFolders f("init");
    WriteFile(f.Password(), "abcdef\n");
    chmod(f.Password().c_str(), 0600);
    WriteFile(f.Data("VeltoPatients.db"), "the user's own patients");
    const Outcome o = RunInit(f.root());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "created " + f.Data("VeltoCalc.db").string() + "\n");
    EXPECT_EQ(ReadFile(f.Data("VeltoPatients.db")), "the user's own patients");
}

// Databases without their password file: a new password could never open them, so set-up stops
// and says what to restore, whichever of the databases is there.
TEST(Init, NeverMakesAPasswordThatCannotOpenTheDatabases) {
    for (const char* kept : {"both", "VeltoPatients.db"}) {
        SCOPED_TRACE(kept);
        TInitFolders f("init");
        ASSERT_EQ(RunInit(f.root()).status, 0);
        fs::remove(f.Password());
        std::string names = f.Data("VeltoCalc.db").string() + ", " + f.Data("VeltoPatients.db").string();
        if (std::string(kept) != "both") {
            fs::remove(f.Data("VeltoCalc.db"));
            names = f.Data(kept).string();
        }
        const std::string before = ReadFile(f.Data("VeltoPatients.db"));
        for (int run = 0; run < 2; ++run) {
            const Outcome o = RunInit(f.root());
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "veltotool init: The database password file " + f.Password().string() +
                                 " does not exist, but the databases it opens do (" + names +
                                 "). Restore the password file from a backup: a new password cannot open them.\n");
            EXPECT_FALSE(fs::exists(f.Password()));
            EXPECT_EQ(ReadFile(f.Data("VeltoPatients.db")), before);
        }
    }
}

// Programs starting on a new installation at the same moment: one sets it up, the others wait
// for it and find it made, and every one of them succeeds.
TEST(Init, ProgramsStartedTogetherSetUpTheInstallationOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TInitFolders f("init");
        std::vector<Outcome> outcomes(4);
        {
            std::vector<std::thread> runs;
            for (Outcome& o : outcomes) runs.emplace_back([&o, &f] { o = RunInit(f.root()); });
            for (std::thread& run : runs) run.join();
        }
        std::string created;
        for (const Outcome& o : outcomes) {
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.status, 0);
            if (o.out != "nothing to do\n") created += o.out;
        }
        EXPECT_EQ(created, "created " + f.Password().string() + "\ncreated " + f.Data("VeltoCalc.db").string() +
                               "\ncreated " + f.Data("VeltoPatients.db").string() + "\n");
        EXPECT_EQ(FolderNames(f.root() / "data/Norlin/Velto"),
                  (std::vector<std::string>{"VeltoCalc.db", "VeltoPatients.db"}));
    }
}

// An alias file the user wrote that does not parse may have named other places for the
// databases: nothing is made at the built-in place in their stead.
TEST(Init, AnAliasFileThatDoesNotParseCreatesNothing) {
    TInitFolders f("init");
    const fs::path aliases = f.root() / "config/Norlin/Velto/aliases.reg";
    WriteFile(aliases, "[Aliases\\VeltoCalc\n\"PATH\"=\"" + (f.root() / "mine.db").string() + "\"\n");
    const Outcome o = RunInit(f.root());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "veltotool init: The alias file " + aliases.string() +
                         " cannot be read: line 1 is not understood. Repair it: no database is created at the "
                         "built-in place in its stead.\n");
    EXPECT_FALSE(fs::exists(f.Password()));
    EXPECT_FALSE(fs::exists(f.root() / "data"));
}

TEST(Init, RefusesAPasswordFileOthersCanRead) {
    TInitFolders f("init");
    WriteFile(f.Password(), "abcdef\n");
    chmod(f.Password().c_str(), 0644);
    const Outcome o = RunInit(f.root());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "veltotool init: The database password file " + f.Password().string() +
                         " must be readable by its owner only (chmod 600).\n");
    EXPECT_FALSE(fs::exists(f.root() / "data"));
}

TEST(CreateDatabaseFromTemplate, MakesAnEncryptedCopyInANewFolder) {
    TTempDir dir("fromtemplate");
    const std::string templ = (dir.path() / "template.db").string();
    TDatabase::CreateDatabaseFile(templ, "", "CREATE TABLE \"T\" (\"Name\" VARCHAR(10)); INSERT INTO \"T\" VALUES ('kept');");
    const std::string before = ReadFile(templ);
    // Quotes and a semicolon in the key must reach the engine as they are.
    const std::string password = "a'b\";c";
    const std::string target = (dir.path() / "new/folder/copy.db").string();
    CreateDatabaseFromTemplate(templ, target, password);

    EXPECT_EQ(ReadFile(templ), before);
    EXPECT_EQ(FolderNames(dir.path() / "new/folder"), std::vector<std::string>{"copy.db"});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto db = OpenTestDatabase("ApplicationAlias", target, password);
    TSVTable table;
    table.SetDatabaseName("ApplicationAlias");
    table.SetTableName("T");
    table.Open();
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName("Name").AsString(), "kept");
}

TEST(CreateDatabaseFromTemplate, FailsWithoutLeavingAFile) {
    TTempDir dir("fromtemplate");
    const std::string templ = (dir.path() / "template.db").string();
    TDatabase::CreateDatabaseFile(templ, "", "CREATE TABLE \"T\" (\"Name\" VARCHAR(10));");
    WriteFile(dir.path() / "text.db", "no database at all, just some text that is long enough to be read");
    WriteFile(dir.path() / "out/existing.db", "existing");
    WriteFile(dir.path() / "out/crashed.db-wal", "log of a deleted database");
    const std::string out = (dir.path() / "out").string();
    struct Case {
        std::string templ, target, password, message;
    } cases[] = {
        {(dir.path() / "missing.db").string(), out + "/a.db", "secret",
         "cannot create database " + out + "/a.db: template " + (dir.path() / "missing.db").string() + " not found"},
        {templ, out + "/existing.db", "secret", "cannot create database " + out + "/existing.db: the file exists"},
        {(dir.path() / "text.db").string(), out + "/b.db", "secret",
         "cannot create database " + out + "/b.db: file is encrypted or is not a database"},
        {templ, out + "/c.db", "", "cannot create database " + out + "/c.db: no password"},
        {templ, out + "/crashed.db", "secret",
         "cannot create database " + out + "/crashed.db: " + out + "/crashed.db-wal is left from an earlier database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(RaisedBy([&] { CreateDatabaseFromTemplate(c.templ, c.target, c.password); }),
                  Raise<ECannotCreateDatabase>(c.message));
        EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"crashed.db-wal", "existing.db"}));
        EXPECT_EQ(ReadFile(out + "/existing.db"), "existing");
    }
}
