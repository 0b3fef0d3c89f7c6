// The import of old data from Paradox databases written by make_paradox_fixtures: what lands in
// the archive (patients, base values with the diabetes default, examinations with their memos and
// dates, values under the old and the new smoking coding, doctors with ids of the archive's own),
// that a second import changes nothing, which aliases the probe offers, and that a disk failing
// in the middle leaves every patient whole or absent.
#include "exchange/run/LegacyImport.h"
#include "exchange/run/ParadoxTable.h"
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Writes the Paradox database of that kind ("old", "new", "protected") into the folder.
std::string MakeParadox(const fs::path& folder, const std::string& kind) {
    fs::create_directories(folder);
    const TProgramOutcome out = RunProgram(VELTO_PARADOX_FIXTURES, {folder.string(), kind});
    if (out.status != 0) throw std::runtime_error("make_paradox_fixtures: " + out.err);
    return folder.string();
}

// The user's alias file naming these aliases.
void WriteAliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
    std::string text;
    for (const auto& [alias, path] : aliases) text += "[Aliases\\" + alias + "]\n\"PATH\"=\"" + path + "\"\n";
    fs::create_directories(PlatformPaths().UserConfigDir);
    WriteFile(PlatformPaths().UserConfigDir + "/aliases.reg", text);
}

// Rows of a query on the fixture's patient database, one line each, fields joined by "|".
std::string Query(TModelFixture& fixture, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture.PatientFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the patient file");
    std::string text;
    auto add = [](void* out, int n, char** values, char**) {
        auto& s = *static_cast<std::string*>(out);
        for (int i = 0; i < n; ++i) s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
        return 0;
    };
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), add, &text, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
    return text;
}

std::string Everything(TModelFixture& fixture) {
    return DumpArchive(fixture) + Query(fixture, R"(SELECT "Doctor id", Name FROM Doctors ORDER BY 1)") +
           Query(fixture, R"(SELECT "Patient id", Identity, "Export", "Test" FROM Patient ORDER BY 1)");
}

const std::string kLongMemo =
    "Blodtrykket er højt ved to målinger.\r\nKontrol om tre måneder; kost og motion gennemgået med "
    "patienten, som ønsker at vente med medicin. Æg, smør og fløde skæres ned. Næste gang måles også "
    "kolesterol, og der tales om rygning, som patienten gerne vil holde op med før sommerferien.";

TLegacyImport Imported(const std::vector<TLegacySource>& sources) {
    TLegacyImport run;
    run.OnProgress = [](int, int, const std::string&) { return false; };
    run.Execute(sources);
    return run;
}

}  // namespace

TEST(ParadoxTable, ReadsFieldsTextsDatesAndMemosOfTheLibrarysOwnFiles) {
    TTempDir dir("paradox");
    const std::string folder = MakeParadox(dir.path() / "old", "old");
    // The patients are a keyed table with its primary index beside it.
    ASSERT_FALSE(FindTableFile(folder, "Patient", ".PX").empty());
    TParadoxTable patients(FindTableFile(folder, "patient", ".db"));
    EXPECT_FALSE(patients.Encrypted());
    EXPECT_EQ(patients.CodePage(), 865);
    ASSERT_EQ(patients.RecordCount(), 3);
    std::vector<std::string> names;
    for (const TParadoxField& f : patients.Fields()) names.push_back(f.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Patient id", "Identity", "Birth date", "Sequence id", "First name",
                                               "Last name", "Test"}));
    const std::vector<Variant> first = patients.Record(0);
    EXPECT_EQ(first[4].AsString(), "Søren");
    EXPECT_EQ(first[5].AsString(), "Ærø-Åby");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", first[2].AsDateTime()), "1948-05-17");
    EXPECT_FALSE(first[6].AsBoolean());
    EXPECT_TRUE(patients.Record(1)[6].AsBoolean());
    EXPECT_TRUE(patients.Record(1)[1].IsNull());

    // A memo longer than the record's share lies in the memo file; a short one in the record.
    TParadoxTable journals(FindTableFile(folder, "Journal", ".DB"));
    EXPECT_EQ(journals.Record(0)[4].AsString(), kLongMemo);
    EXPECT_EQ(journals.Record(1)[4].AsString(), "Kontrol");
    EXPECT_TRUE(journals.Record(3)[4].IsNull());
    EXPECT_EQ(RaisedBy([&] { journals.Record(4); }),
              Raise<EParadoxError>("The record 5 of the table " + FindTableFile(folder, "Journal", ".DB") +
                                   " cannot be read: it lies outside the file"));

    // Without its memo file the long memo is named as unreadable, the rest of the record stays.
    fs::remove(FindTableFile(folder, "Journal", ".MB"));
    TParadoxTable cut(FindTableFile(folder, "Journal", ".DB"));
    TParadoxTable::TFieldProblems problems;
    const std::vector<Variant> row = cut.Record(0, &problems);
    EXPECT_TRUE(row[4].IsNull());
    EXPECT_EQ(row[3].AsString(), "Dr. Åse Møller");
    EXPECT_EQ(problems, (TParadoxTable::TFieldProblems{{4, "The record 1 of the table " + FindTableFile(folder, "Journal", ".DB") +
                                                               " cannot be read: field \"Memo\": the memo file is missing"}}));
    EXPECT_EQ(RaisedBy([&] { TParadoxTable none(folder + "/Nothing.DB"); }),
              Raise<EParadoxError>("The table " + folder + "/Nothing.DB cannot be read: No such file or directory"));
}

TEST(ParadoxTable, AProtectedTableOpensWithoutItsPasswordAndItsFilesStayAsTheyWere) {
    TTempDir dir("paradox");
    const std::string folder = MakeParadox(dir.path() / "p", "protected");
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(folder)) before[entry.path().string()] = ReadFile(entry.path());
    {
        TParadoxTable patients(FindTableFile(folder, "Patient", ".DB"));
        EXPECT_TRUE(patients.Encrypted());
        EXPECT_EQ(patients.Record(0)[5].AsString(), "Ærø-Åby");
        TParadoxTable exams(FindTableFile(folder, "Exam", ".DB"));
        EXPECT_TRUE(exams.Encrypted());
        EXPECT_EQ(exams.Record(2)[2].AsFloat(), 6.5);
        // A memo kept in the record reads; one in the memo file of a protected table does not,
        // and says so.
        TParadoxTable journals(FindTableFile(folder, "Journal", ".DB"));
        EXPECT_EQ(journals.Record(1)[4].AsString(), "Kontrol");
        TParadoxTable::TFieldProblems problems;
        const std::vector<Variant> row = journals.Record(0, &problems);
        EXPECT_TRUE(row[4].IsNull());
        EXPECT_EQ(row[3].AsString(), "Dr. Åse Møller");
        EXPECT_EQ(problems, (TParadoxTable::TFieldProblems{
                                {4, "The record 1 of the table " + journals.FileName() +
                                        " cannot be read: field \"Memo\": its memos are protected by a password and "
                                        "cannot be read"}}));
    }
    for (const auto& [file, bytes] : before) EXPECT_EQ(ReadFile(file), bytes) << file;
}

TEST(LegacyImport, CopiesPatientsExaminationsMemosAndDoctorsUnderTheOldSmokingCoding) {
    auto inst = Installation(R"sql(
        INSERT INTO Doctors ("Doctor id", Name) VALUES (1, 'Dr. Bent Holm'), (7, 'Dr. Anden');
        INSERT INTO Patient ("Patient id", "Birth date", "Sequence id", "First name", "Last name", "Export", "Test")
        VALUES (40, '1955-11-02', '2', 'Inge', 'Lund', 1, 0);
    )sql");
    const std::string folder = MakeParadox(inst->Dir() / "old", "old");
    TLegacyImport run = Imported({{"MERIDAN", "Meridan 2.0", folder}});

    ASSERT_EQ(run.Results().size(), 1u);
    const TLegacyResult& r = run.Results()[0];
    EXPECT_TRUE(r.OldSmokingCoding);
    EXPECT_EQ(r.PatientsCopied, 2);
    EXPECT_EQ(r.PatientsNew, 1);
    EXPECT_EQ(r.JournalsNew, 3);
    EXPECT_EQ(r.DoctorsNew, 1);
    EXPECT_EQ(r.NotCopied, std::vector<std::string>{});
    EXPECT_EQ(run.Report(),
              std::vector<std::string>{"Meridan 2.0: 2 patients copied (1 new), 3 new examinations, 1 new doctors."});

    // The test patient stays behind; Inge is the archive's patient 40 still, now with her old
    // values; Søren is new. Only Søren, whose first base value is not diabetes, gets diabetes 1.
    EXPECT_EQ(Query(*inst, R"(SELECT "Patient id", date("Birth date"), "Sequence id", "First name", "Last name",
                                     Identity, "Export", "Test" FROM Patient ORDER BY 1)"),
              "40|1955-11-02|2|Inge|Lund|NULL|0|0\n"
              "41|1948-05-17|1|Søren|Ærø-Åby|170548-1234|0|0\n");
    EXPECT_EQ(Query(*inst, R"(SELECT "Patient id", "Risk id", Examination FROM Base ORDER BY 1, 2)"),
              "40|5|2.0\n40|7|0.0\n41|5|1.0\n41|7|1.0\n41|8|176.0\n");
    EXPECT_EQ(Query(*inst, R"(SELECT "Patient id", date(Date), Doctor, Memo IS NULL FROM Journal
                              WHERE "Patient id" IS NOT NULL ORDER BY 1, 2)"),
              "40|2018-06-30|Dr. Åse Møller|1\n"
              "41|2019-03-04|Dr. Åse Møller|0\n"
              "41|2020-01-10|Dr. Bent Holm|0\n");
    EXPECT_EQ(Query(*inst, R"(SELECT Memo FROM Journal WHERE date(Date) = '2019-03-04')"), kLongMemo + "\n");
    EXPECT_EQ(Query(*inst, R"(SELECT Memo FROM Journal WHERE date(Date) = '2020-01-10')"), "Kontrol\n");
    // Smokers coded 1 are 2 now, in the examination and the treatment goal; 0 stays 0.
    EXPECT_EQ(Query(*inst, R"(SELECT date(j.Date), e."Risk id", e.Examination, e.Treatment, e.Transferred
                              FROM Exam e JOIN Journal j USING ("Journal id") ORDER BY 1, 2)"),
              "2018-06-30|3|2.0|0.0|0\n"
              "2019-03-04|1|150.0|130.0|0\n"
              "2019-03-04|2|6.5|5.0|1\n"
              "2019-03-04|3|2.0|2.0|0\n"
              "2020-01-10|3|0.0|0.0|0\n");
    // The doctor the archive knew keeps its id; the new one gets the archive's next, not the old 1.
    EXPECT_EQ(Query(*inst, R"(SELECT "Doctor id", Name FROM Doctors ORDER BY 1)"),
              "1|Dr. Bent Holm\n7|Dr. Anden\n8|Dr. Åse Møller\n");
}

TEST(LegacyImport, UnderTheNewSmokingCodingValuesStayAsTheyAre) {
    auto inst = Installation();
    const std::string folder = MakeParadox(inst->Dir() / "new", "new");
    TLegacyImport run = Imported({{"Solvane", "Solvane 2.2", folder}});
    EXPECT_FALSE(run.Results()[0].OldSmokingCoding);
    EXPECT_EQ(Query(*inst, R"(SELECT date(j.Date), e.Examination, e.Treatment FROM Exam e JOIN Journal j
                              USING ("Journal id") WHERE e."Risk id" = 3 ORDER BY 1)"),
              "2018-06-30|1.0|0.0\n2019-03-04|1.0|1.0\n2020-01-10|2.0|2.0\n");
}

TEST(LegacyImport, ASecondImportOfTheSameOldDataChangesNothing) {
    for (const char* kind : {"old", "protected"}) {
        SCOPED_TRACE(kind);
        auto inst = Installation();
        const std::string folder = MakeParadox(inst->Dir() / kind, kind);
        const std::vector<TLegacySource> sources = {{"MERIDAN98", "Meridan 2.0", folder}};
        Imported(sources);
        const std::string first = Everything(*inst);
        const std::string fileBefore = ReadFile(inst->PatientFile());
        TLegacyImport again = Imported(sources);
        EXPECT_EQ(Everything(*inst), first);
        const TLegacyResult& r = again.Results()[0];
        EXPECT_EQ(r.PatientsCopied, 0);
        EXPECT_EQ(r.PatientsNew + r.JournalsNew + r.DoctorsNew, 0);
        EXPECT_EQ(ReadFile(inst->PatientFile()), fileBefore);
    }
}

TEST(LegacyImport, AFieldThatCannotBeReadLeavesWhatTheArchiveHolds) {
    auto inst = Installation();
    Imported({{"MERIDAN", "Meridan 2.0", MakeParadox(inst->Dir() / "old", "old")}});
    // The same patients from a protected database, whose long memo cannot be read: the journal's
    // memo stays as the first import wrote it, and the memo is named as not copied.
    const std::string locked = MakeParadox(inst->Dir() / "locked", "protected");
    TLegacyImport run = Imported({{"Solvane", "Solvane 2.2", locked}});
    EXPECT_EQ(run.Results()[0].NotCopied,
              std::vector<std::string>{"The record 1 of the table " + locked +
                                       "/Journal.DB cannot be read: field \"Memo\": its memos are protected by a "
                                       "password and cannot be read"});
    EXPECT_EQ(Query(*inst, R"(SELECT Memo FROM Journal WHERE date(Date) = '2019-03-04')"), kLongMemo + "\n");
    EXPECT_EQ(Query(*inst, R"(SELECT Doctor FROM Journal WHERE date(Date) = '2019-03-04')"), "Dr. Åse Møller\n");
}

TEST(LegacyImport, TheProbeOffersOldDatabasesWithARealPatientInTheTablesOrder) {
    auto inst = Installation();
    // No alias of an older program: nothing is offered.
    EXPECT_TRUE(ProbeLegacyData().empty());

    const std::string old = MakeParadox(inst->Dir() / "old", "old");
    const std::string empty = (inst->Dir() / "empty").string();
    fs::create_directories(empty);
    // A database whose only patient is a test patient is not offered either.
    const std::string testOnly = (inst->Dir() / "test.db").string();
    TDatabase::CreateDatabaseFile(testOnly, "", R"sql(
        CREATE TABLE Patient ("Patient id" INTEGER, "Birth date" DATETIME, Test BOOLEAN);
        INSERT INTO Patient VALUES (1, '1950-01-01', 1);
    )sql");
    WriteAliases({{"Solvane", old},
                  {"MERIDAN", empty},
                  {"MERIDAN98", testOnly},
                  {"Meridan3", (inst->Dir() / "missing").string()},
                  {"SOLVANE98", inst->PatientFile() + ".none"},
                  {"Velto", old}});
    std::vector<std::string> found;
    for (const TLegacySource& s : ProbeLegacyData()) found.push_back(s.Alias + "=" + s.ShownAs);
    EXPECT_EQ(found, (std::vector<std::string>{"Velto=Meridan 3.0", "Solvane=Solvane 2.2"}));
}

TEST(LegacyImport, AnSqliteFileOfTheOldLayoutIsReadToo) {
    auto inst = Installation();
    const std::string file = (inst->Dir() / "old.db").string();
    TDatabase::CreateDatabaseFile(file, "", R"sql(
        CREATE TABLE Patient ("Patient id" INTEGER PRIMARY KEY, "Birth date" DATETIME, "Sequence id" VARCHAR(4),
                              "First name" VARCHAR(30), "Last name" VARCHAR(30), Test BOOLEAN);
        CREATE TABLE Base ("Patient id" INTEGER, "Risk id" INTEGER, Examination FLOAT);
        CREATE TABLE Journal ("Journal id" INTEGER PRIMARY KEY, "Patient id" INTEGER, Date DATETIME,
                              Doctor VARCHAR(50), Memo TEXT);
        CREATE TABLE Exam ("Journal id" INTEGER, "Risk id" INTEGER, Examination FLOAT, Treatment FLOAT);
        INSERT INTO Patient VALUES (5, '1960-02-29', 'X', 'Åge', 'Ek', 0), (6, '1961-01-01', 'T', 'Test', 'T', 1);
        INSERT INTO Base VALUES (5, 7, 0);
        INSERT INTO Journal VALUES (9, 5, '2001-02-03', 'Dr. Ny', 'Første besøg');
        INSERT INTO Exam VALUES (9, 3, 2, 1);
    )sql");
    const std::string before = ReadFile(file);
    WriteAliases({{"SOLVANE98", file}});
    const std::vector<TLegacySource> sources = ProbeLegacyData();
    ASSERT_EQ(sources.size(), 1u);
    TLegacyImport run = Imported(sources);
    EXPECT_EQ(run.Report(),
              std::vector<std::string>{"Solvane 2.1: 1 patients copied (1 new), 1 new examinations, 0 new doctors."});
    EXPECT_EQ(DumpArchive(*inst),
              "1960-02-29|X|Åge|Ek|0\n"
              "1960-02-29|X|7|0.0\n"
              "1960-02-29|X|2001-02-03|Dr. Ny|" + Query(*inst, "SELECT hex('Første besøg')") +
              "1960-02-29|X|2001-02-03|3|2.0|1.0|0\n");
    EXPECT_EQ(ReadFile(file), before);
}

TEST(LegacyImport, PatientsThatCannotBeCopiedAreCountedAndNamed) {
    auto inst = Installation(R"sql(
        INSERT INTO Patient ("Patient id", "Birth date", "Sequence id", "First name", "Last name", "Export", "Test")
        VALUES (30, '1948-05-17', '1', 'Test', 'Her', 0, 1);
    )sql");
    const std::string file = (inst->Dir() / "old.db").string();
    TDatabase::CreateDatabaseFile(file, "", R"sql(
        CREATE TABLE Patient ("Patient id" INTEGER, "Birth date" DATETIME, "Sequence id" VARCHAR(4),
                              "First name" VARCHAR(30), "Last name" VARCHAR(30), Auto VARCHAR(10));
        INSERT INTO Patient VALUES (1, NULL, '1', 'Uden', 'Dato', NULL), (2, '1970-01-01', 'A', 'To', 'Gange', NULL),
            (3, '1970-01-01', 'A', 'Tre', 'Gange', NULL), (4, '1948-05-17', '1', 'Som', 'Test', NULL),
            (5, '1980-01-01', 'B', 'Ikke', 'Tal', 'abc'), (6, '1990-01-01', 'C', 'God', 'Nok', '12');
    )sql");
    TLegacyImport run = Imported({{"SOLVANE98", "Solvane 2.1", file}});
    EXPECT_EQ(run.Report(),
              (std::vector<std::string>{
                  "Solvane 2.1: 1 patients copied (1 new), 0 new examinations, 0 new doctors.",
                  "5 records could not be copied:",
                  "The patient Uden Dato has no birth date and was not copied.",
                  "The patient To Gange (1970-01-01 A) has the birth date and sequence id of another patient of the old "
                  "database and was not copied.",
                  "The patient Tre Gange (1970-01-01 A) has the birth date and sequence id of another patient of the old "
                  "database and was not copied.",
                  "The patient Som Test (1948-05-17 1) has the birth date and sequence id of this installation's test "
                  "patient and was not copied.",
                  "The patient Ikke Tal (1980-01-01 B) was not copied: 'abc' is not a valid integer value"}));
    EXPECT_TRUE(run.Incomplete());
    EXPECT_EQ(Query(*inst, R"(SELECT "First name", Auto FROM Patient ORDER BY 1)"), "God|12\nTest|NULL\n");
    // Nothing of the refused patient is left, not even its diabetes default.
    EXPECT_EQ(Query(*inst, R"(SELECT count(*) FROM Base)"), "1\n");
}

TEST(LegacyImport, StoppedOrFailedTheImportSaysSoAndKeepsTheWholePatientsBefore) {
    auto inst = Installation();
    const std::string folder = MakeParadox(inst->Dir() / "old", "old");
    TLegacyImport stopped;
    stopped.OnProgress = [](int position, int, const std::string&) { return position == 2; };
    EXPECT_EQ(RaisedBy([&] { stopped.Execute({{"MERIDAN", "Meridan 2.0", folder}}); }), Raise<EAbort>("Operation aborted"));
    EXPECT_EQ(Query(*inst, R"(SELECT "First name" FROM Patient)"), "Søren\n");

    EXPECT_EQ(RaisedBy([&] { Imported({{"MERIDAN", "Meridan 2.0", (inst->Dir() / "gone").string()}}); }),
              Raise<ELegacyImportError>("Import of old data failed with the error: \"The alias MERIDAN names " +
                                        (inst->Dir() / "gone").string() +
                                        ", which is neither a folder of tables nor a database file.\"\r"));
}

TEST(LegacyImport, ADiskFailingMidwayLeavesEveryPatientWholeOrAbsent) {
    std::map<std::string, std::set<std::string>> whole;
    const auto rowsByPatient = [](const std::string& dump) {
        std::map<std::string, std::set<std::string>> rows;
        size_t at = 0;
        for (size_t end = dump.find('\n'); end != std::string::npos; at = end + 1, end = dump.find('\n', at)) {
            const std::string line = dump.substr(at, end - at);
            rows[line.substr(0, line.find('|', line.find('|') + 1))].insert(line);
        }
        return rows;
    };
    {
        auto clean = Installation();
        Imported({{"MERIDAN", "Meridan 2.0", MakeParadox(clean->Dir() / "old", "old")}});
        whole = rowsByPatient(DumpArchive(*clean));
        ASSERT_EQ(whole.size(), 2u);
    }
    TFaultVfs vfs("velto-legacy-fault", true);
    int failed = 0, partial = 0;
    for (int n = 1; n < 60; n += 3) {
        SCOPED_TRACE(testing::Message() << "write fails from call " << n);
        auto inst = Installation();
        const std::string folder = MakeParadox(inst->Dir() / "old", "old");
        vfs.Arm(TFaultCall::fcWrite, n, TFaultError::feDiskFull, true);
        std::string error;
        try {
            Imported({{"MERIDAN", "Meridan 2.0", folder}});
        } catch (const ELegacyImportError& e) {
            error = e.Message();
        }
        const bool fired = vfs.Disarm();
        if (!fired) break;
        ++failed;
        EXPECT_EQ(error.rfind("Import of old data failed with the error: \"", 0), 0u) << error;
        const auto rows = rowsByPatient(DumpArchive(*inst));
        for (const auto& [patient, lines] : rows) {
            EXPECT_EQ(lines, whole[patient]) << patient;
            ++partial;
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(partial, 0);
}
