// `veltotool dump patients` and `veltotool calc --patient` on real installations: each test sets
// one up with `veltotool init` in a folder of its own (the shipped test patient included), adds
// patients behind the program's back where it needs more, and runs the built tool. Risk figures
// are never written down here: a stored examination must compute exactly what the same values
// typed into `calc` compute, whatever the shipped model says.
#include "core/base/Exceptions.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velto::test::TProgramOutcome;

struct TStoredExam {
    const char* Date;
    const char* Memo;
    std::vector<std::tuple<int, double, double, bool>> Values;  // risk, value, goal, transferred
    std::vector<std::pair<int, int>> Medication;                 // group, item
};

struct TStoredPatient {
    const char* Identity;
    const char* First;
    const char* Last;
    const char* Birth;
    const char* Sequence;
    std::vector<std::pair<int, double>> Base;
    std::vector<TStoredExam> Exams;
};

// A user's installation made by `veltotool init`, its settings and data in a folder of its own.
class TInstallation {
public:
    explicit TInstallation(const std::string& name) : home_(name) {
        const TProgramOutcome init = Tool({"init"});
        if (init.status != 0) throw velto::Exception("veltotool init failed: " + init.err);
    }

    TProgramOutcome Tool(const std::vector<std::string>& args) const {
        return velto::test::RunProgram(VELTOTOOL_PATH, args,
                                       {{"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                        {"XDG_CONFIG_DIRS", (home_.path() / "machine").string()},
                                        {"XDG_DATA_HOME", (home_.path() / "data").string()}});
    }
    fs::path Home() const { return home_.path(); }
    fs::path PatientFile() const { return home_.path() / "data/Norlin/Velto/VeltoPatients.db"; }
    fs::path ModelFile() const { return home_.path() / "data/Norlin/Velto/VeltoCalc.db"; }
    void ExecPatients(const std::string& sql) const { Exec(*Open("InstallationPatients", PatientFile()), sql); }

    // Writes the patient as the program would have stored it (the medication into the model
    // database, where the program keeps it).
    void Add(const TStoredPatient& p) {
        auto patients = Open("InstallationPatients", PatientFile());
        auto model = Open("InstallationModel", ModelFile());
        Exec(*patients, "INSERT INTO Patient (\"Identity\", \"Birth date\", \"Sequence id\", \"First name\", "
                        "\"Last name\", \"Export\", \"Test\") VALUES ('" +
                            std::string(p.Identity) + "', '" + p.Birth + "', '" + p.Sequence + "', '" + p.First +
                            "', '" + p.Last + "', 0, 0)");
        const long long patientId = sqlite3_last_insert_rowid(patients->Handle());
        for (const auto& [risk, value] : p.Base)
            Exec(*patients, "INSERT INTO Base VALUES (" + std::to_string(patientId) + ", " + std::to_string(risk) +
                                ", " + Number(value) + ")");
        for (const TStoredExam& e : p.Exams) {
            Exec(*patients, "INSERT INTO Journal (\"Patient id\", \"Date\", \"Doctor\", \"Memo\", \"CalcID\") VALUES (" +
                                std::to_string(patientId) + ", '" + e.Date + "', 'Dr. Hansen', '" + e.Memo + "', 1)");
            const std::string journalId = std::to_string(sqlite3_last_insert_rowid(patients->Handle()));
            for (const auto& [risk, value, goal, transferred] : e.Values)
                Exec(*patients, "INSERT INTO Exam VALUES (" + journalId + ", " + std::to_string(risk) + ", " +
                                    Number(value) + ", " + Number(goal) + ", " + (transferred ? "1" : "0") + ")");
            for (const auto& [group, item] : e.Medication)
                Exec(*model, "INSERT INTO ItemLink VALUES (" + journalId + ", " + std::to_string(group) + ", " +
                                 std::to_string(item) + ")");
        }
    }

private:
    std::unique_ptr<velto::TDatabase> Open(const std::string& name, const fs::path& file) const {
        std::istringstream password(velto::test::ReadFile(home_.path() / "config/Norlin/Velto/password"));
        std::string line;
        std::getline(password, line);
        return velto::test::OpenTestDatabase(name, file.string(), line);
    }
    static void Exec(velto::TDatabase& db, const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db.Handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw velto::Exception(message + " in " + sql);
        }
    }
    static std::string Number(double value) {
        std::ostringstream out;
        out.precision(17);
        out << value;
        return out.str();
    }

    velto::test::TTempDir home_;
};

// Sex 1 man, 2 woman; diabetes 1; height cm. SBP 1, cholesterol 2, smoking 3 (2 current).
const TStoredPatient kDiabeticBo = {
    "010250-1235", "Bo", "Andersen", "1950-02-01", "1235", {{5, 1}, {6, 0}, {7, 1}, {8, 175}, {9, 0}, {34, 48}},
    {{"2023-05-02", "Follow-up",
      {{1, 140, 130, false}, {2, 5.5, 4.5, true}, {3, 0, 0, true}, {35, 64, 53, false}, {36, 72, 72, false}},
      {{8, 51}, {3, 4}}},
     {"2021-01-10", "First visit",
      {{1, 170, 130, false}, {2, 7, 4.5, false}, {3, 2, 0, false}, {35, 75, 53, false}, {36, 80, 80, false}}, {}}}};
const TStoredPatient kYoungBo = {"070770-0001", "Bo", "Andersen", "1970-07-07", "0001", {{5, 1}, {7, 0}}, {}};
const TStoredPatient kAnna = {
    "030380-0002", "Anna", "Andersen", "1980-03-03", "0002", {{5, 2}, {7, 0}, {8, 168}},
    {{"2024-06-30", "Two lines\nand a \\ back slash", {{1, 125.5, 120, false}, {2, 4.25, 4.25, false}}, {}}}};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the dump that start with that text, as they stand.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(text))
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}

// The values of one patient in a dump as `calc` takes them typed: the base values, then the
// values of the examination on `date`, then its goals (a value typed after its goal would
// recompute the goal).
std::vector<std::string> TypedValues(const std::string& dump, const std::string& date) {
    std::vector<std::string> base, values, goals;
    bool inExam = false;
    for (std::string line : Lines(dump)) {
        if (line.rfind("  Examination: ", 0) == 0) {
            inExam = line == "  Examination: " + date;
            continue;
        }
        const bool examLine = line.rfind("    ", 0) == 0;
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " *") == 0) line.resize(line.size() - 2);
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.find('=') == std::string::npos || line.find(": ") != std::string::npos)
            continue;
        line = line.substr(first);
        if (!examLine) {
            base.push_back(line);
        } else if (inExam) {
            (line.find(":goal=") != std::string::npos ? goals : values).push_back(line);
        }
    }
    base.insert(base.end(), values.begin(), values.end());
    base.insert(base.end(), goals.begin(), goals.end());
    return base;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(VeltotoolDump, TheShippedTestPatient) {
    TInstallation installation("dump");
    const TProgramOutcome o = installation.Tool({"dump", "patients"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "Patient: Patient, Test\n"
              "  Identity: 150560-0009\n"
              "  Birth date: 1960-05-15\n"
              "  Sequence id: 0009\n"
              "  Export: no\n"
              "  Test: yes\n"
              "  Diabetes=No\n"
              "  Family=No\n"
              "  HeartDisease=No\n"
              "  Height=180 cm\n"
              "  Sex=Man\n"
              "  Examination: 2024-03-01\n"
              "    Doctor:\n"
              "    Model: 1\n"
              "    Memo: Test examination delivered with the program.\\nCurrent smoker with raised blood pressure "
              "and cholesterol; goals: stop smoking,\\nsystolic pressure 130 mmHg, total cholesterol 5.0 mmol/l and "
              "weight 80 kg.\n"
              "    BMI=26.2345679012\n"
              "    BMI:goal=24.6913580247\n"
              "    Cholesterol=6.5 mmol/l\n"
              "    Cholesterol:goal=5 mmol/l\n"
              "    HDL=1.2 mmol/l\n"
              "    HDL:goal=1.2 mmol/l\n"
              "    SBP=150 mmHg\n"
              "    SBP:goal=130 mmHg\n"
              "    Smoking=Smoker\n"
              "    Smoking:goal=Non-smoker\n"
              "    Weight=85 kg\n"
              "    Weight:goal=80 kg\n");
}

TEST(VeltotoolDump, TheOrderFollowsTheDataNotTheArchive) {
    // The same patients stored in opposite orders (so under other internal keys) dump alike.
    TInstallation one("dump-one"), other("dump-other");
    for (const TStoredPatient* p : {&kDiabeticBo, &kYoungBo, &kAnna}) one.Add(*p);
    for (const TStoredPatient* p : {&kAnna, &kYoungBo, &kDiabeticBo}) {
        TStoredPatient reversed = *p;
        std::reverse(reversed.Exams.begin(), reversed.Exams.end());
        other.Add(reversed);
    }
    const TProgramOutcome a = one.Tool({"dump", "patients"});
    const TProgramOutcome b = other.Tool({"dump", "patients"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(LinesStarting(a.out, "Patient: "),
              (std::vector<std::string>{"Patient: Andersen, Anna", "Patient: Andersen, Bo", "Patient: Andersen, Bo",
                                        "Patient: Patient, Test"}));
    EXPECT_EQ(LinesStarting(a.out, "  Birth date: "),
              (std::vector<std::string>{"  Birth date: 1980-03-03", "  Birth date: 1950-02-01",
                                        "  Birth date: 1970-07-07", "  Birth date: 1960-05-15"}));
    EXPECT_EQ(LinesStarting(a.out, "  Examination: "),
              (std::vector<std::string>{"  Examination: 2024-06-30", "  Examination: 2021-01-10",
                                        "  Examination: 2023-05-02", "  Examination: 2024-03-01"}));

    // One patient alone is that patient's part of the whole dump.
    const TProgramOutcome bo = one.Tool({"dump", "patients", "--patient", "010250-1235"});
    EXPECT_EQ(bo.status, 0) << bo.err;
    const size_t at = a.out.find("  Identity: 010250-1235\n");
    ASSERT_NE(at, std::string::npos);
    const size_t start = a.out.rfind("Patient: ", at);
    EXPECT_EQ(bo.out, a.out.substr(start, a.out.find("Patient: ", at) - start));
    for (const char* line : {"    Cholesterol=5.5 mmol/l *", "    Cholesterol:goal=4.5 mmol/l", "    SBP=140 mmHg",
                             "  Diabetes=Yes",
                             "    Medication: ACE inhibitors: Ramipril 10 mg",
                             "    Medication: Statins: Simvastatin 40 mg", "    Memo: Follow-up"})
        EXPECT_NE(bo.out.find(std::string(line) + "\n"), std::string::npos) << line;
    const TProgramOutcome anna = one.Tool({"dump", "patients", "--patient", "030380-0002"});
    EXPECT_NE(anna.out.find("    Memo: Two lines\\nand a \\\\ back slash\n"), std::string::npos) << anna.out;
    EXPECT_NE(anna.out.find("    Cholesterol=4.25 mmol/l\n"), std::string::npos) << anna.out;
}

TEST(VeltotoolDump, UnknownPatientsAndUsage) {
    TInstallation installation("dump-errors");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"dump", "patients", "--patient", "nobody"}, "veltotool dump: Unknown patient: nobody\n", 1},
        {{"dump", "patients", "--patient", "150560"}, "veltotool dump: Unknown patient: 150560\n", 1},
        {{"dump"}, "usage: veltotool dump patients [--patient ID]\n", 2},
        {{"dump", "doctors"}, "veltotool dump: unknown table doctors\nusage: veltotool dump patients [--patient ID]\n", 2},
        {{"dump", "patients", "--patient"},
         "veltotool dump: --patient needs an identity\nusage: veltotool dump patients [--patient ID]\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const TProgramOutcome o = installation.Tool(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

// A command that works on the installation never passes over an alias file or settings file
// that does not read: it would use the databases at their built-in places or the default
// settings without a word.
TEST(VeltotoolSettingsFiles, AFileThatDoesNotReadIsRefusedByEveryCommandOnTheInstallation) {
    TInstallation installation("settings-files");
    const fs::path exported = installation.Home() / "out.svx";
    const struct {
        const char* file;
        const char* problem;
        const char* instead;
    } files[] = {
        {"config/Norlin/Velto/aliases.reg", "The alias file %s cannot be read: line 1 is not understood.",
         " Repair it: no database at the built-in place is used in its stead."},
        {"config/Norlin/Velto/user.reg", "The settings file %s cannot be read: line 1 is not understood.",
         " Repair it: nothing is done with the default settings in its stead."},
        {"machine/Norlin/Velto/machine.reg", "The settings file %s cannot be read: line 1 is not understood.",
         " Repair it: nothing is done with the default settings in its stead."},
    };
    const struct {
        std::vector<std::string> args;
        const char* prefix;
    } commands[] = {
        {{"dump", "patients"}, "veltotool dump: "},
        {{"export-patients", "--out", exported.string()}, ""},
        {{"import-patients", exported.string()}, ""},
        {{"check-file", exported.string()}, ""},
        {{"calc", "--patient", "150560-1234"}, ""},
        {{"region", "get"}, "veltotool region: "},
        {{"check-model"}, "veltotool check-model: "},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const fs::path file = installation.Home() / f.file;
        velto::test::WriteFile(file, "[Broken\n");
        std::string problem = f.problem;
        problem.replace(problem.find("%s"), 2, file.string());
        for (const auto& c : commands) {
            SCOPED_TRACE(c.args.front());
            const TProgramOutcome o = installation.Tool(c.args);
            EXPECT_EQ(o.err, c.prefix + problem + f.instead + "\n");
            EXPECT_EQ(o.status, 1);
        }
        fs::remove(file);
        EXPECT_FALSE(fs::exists(exported));
    }
    // Repaired, the same commands work again.
    EXPECT_EQ(installation.Tool({"dump", "patients"}).status, 0);
}

TEST(VeltotoolCalcPatient, AStoredExaminationComputesAsItsValuesTyped) {
    TInstallation installation("calc-patient");
    installation.Add(kDiabeticBo);
    installation.Add(kYoungBo);
    const std::string before = velto::test::ReadFile(installation.PatientFile());
    // calc of the stored examination (the latest, or the one of `journal`), checked against calc
    // of the values of the examination on `date` typed.
    auto stored = [&](const std::string& identity, const std::string& date, const char* journal) {
        SCOPED_TRACE(identity + " " + date);
        const TProgramOutcome dump = installation.Tool({"dump", "patients", "--patient", identity});
        EXPECT_EQ(dump.status, 0) << dump.err;
        const TProgramOutcome typed =
            installation.Tool(Join({"calc", "--region", "en/gb", "--age", "60"}, TypedValues(dump.out, date)));
        std::vector<std::string> args = {"calc", "--age", "60", "--patient", identity};
        if (journal) args = Join(args, {"--journal", journal});
        const TProgramOutcome o = installation.Tool(args);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind("Calculated=yes\n", 0), 0u) << o.out;
        EXPECT_EQ(o.out, typed.out);
        return o.out;
    };
    const std::string shipped = stored("150560-0009", "2024-03-01", nullptr);
    const std::string latest = stored("010250-1235", "2023-05-02", nullptr);
    EXPECT_EQ(stored("010250-1235", "2023-05-02", "2023-05-02"), latest);
    // The examinations differ, and so do their risks: the date chose.
    EXPECT_NE(stored("010250-1235", "2021-01-10", "2021-01-10"), latest);
    // Reading the archive left it as it was.
    EXPECT_EQ(velto::test::ReadFile(installation.PatientFile()), before);

    // The first patient of the archive, current from the start, computes under the diabetic
    // model as well when diabetic, with the values that model needs.
    installation.ExecPatients("UPDATE Base SET \"Examination\" = 1 WHERE \"Patient id\" = 1 AND \"Risk id\" = 7");
    installation.ExecPatients("INSERT INTO Base (\"Patient id\", \"Risk id\", \"Examination\") VALUES (1, 34, 55)");
    installation.ExecPatients(
        "INSERT INTO Exam (\"Journal id\", \"Risk id\", \"Examination\", \"Treatment\") SELECT \"Journal id\", 35, 60, 53 "
        "FROM Journal WHERE \"Patient id\" = 1");
    installation.ExecPatients(
        "INSERT INTO Exam (\"Journal id\", \"Risk id\", \"Examination\", \"Treatment\") SELECT \"Journal id\", 36, 85, 85 "
        "FROM Journal WHERE \"Patient id\" = 1");
    EXPECT_NE(stored("150560-0009", "2024-03-01", nullptr), shipped);
}

TEST(VeltotoolCalcPatient, UnknownIdsUsageAndTheInstallationsRegion) {
    TInstallation installation("calc-patient-errors");
    installation.Add(kYoungBo);
    // Identities and examination days the program keeps apart, as an import may bring them.
    installation.Add({"111111-1111", "Eva", "Empty", "1961-11-11", "1111", {{5, 2}}, {}});
    installation.Add({"070770-0001", "Bob", "Other", "1971-01-01", "0001", {}, {}});
    installation.Add({"121212-1212", "Dag", "Same", "1962-12-12", "1212", {{5, 1}},
                      {{"2022-02-02", "", {{1, 140, 130, false}}, {}}, {"2022-02-02", "", {{1, 150, 130, false}}, {}}}});
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"--patient", "nobody"}, "Unknown patient: nobody\n", 1},
        {{"--patient", "150560-0009", "--journal", "1999-01-01"}, "Unknown examination: 1999-01-01\n", 1},
        {{"--patient", "111111-1111"}, "No examination of patient 111111-1111\n", 1},
        {{"--patient", "070770-0001"}, "Several patients have the identity 070770-0001\n", 1},
        {{"--patient", "121212-1212", "--journal", "2022-02-02"}, "Several examinations on 2022-02-02\n", 1},
        {{"--patient", "150560-0009", "--journal", "2024-03-01"}, "", 0},
        {{"--patient", "150560-0009", "SBP=120"}, "veltotool calc: values cannot be given with --patient\n", 2},
        {{"--region", "en/gb", "--journal", "2024-03-01"}, "veltotool calc: --journal needs --patient\n", 2},
        {{"--patient", "150560-0009", "--journal", "1.3.2024"},
         "veltotool calc: --journal needs a date (YYYY-MM-DD)\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const TProgramOutcome o = installation.Tool(Join({"calc"}, c.args));
        EXPECT_EQ(o.out.empty(), c.status != 0);
        EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(o.status, c.status);
    }

    // The catalogue's pseudo-journal is no examination, even where an older archive gave it to a
    // patient.
    const TProgramOutcome shipped = installation.Tool({"dump", "patients", "--patient", "150560-0009"});
    const TProgramOutcome latest = installation.Tool({"calc", "--age", "60", "--patient", "150560-0009"});
    installation.ExecPatients("UPDATE Journal SET \"Patient id\" = 1, \"Date\" = '2030-01-01' WHERE \"Journal id\" = 1");
    EXPECT_EQ(installation.Tool({"dump", "patients", "--patient", "150560-0009"}).out, shipped.out);
    EXPECT_EQ(installation.Tool({"calc", "--age", "60", "--patient", "150560-0009"}).out, latest.out);
    EXPECT_EQ(installation.Tool({"calc", "--patient", "150560-0009", "--journal", "2030-01-01"}).err,
              "Unknown examination: 2030-01-01\n");

    // Without --region the installation's region shows and computes: its texts, the same risk as
    // the region named outright (of the same model).
    ASSERT_EQ(installation.Tool({"region", "set", "Danmark"}).status, 0);
    const TProgramOutcome danish = installation.Tool({"dump", "patients", "--patient", "150560-0009"});
    EXPECT_NE(danish.out.find("    Smoking=Ryger\n"), std::string::npos) << danish.out;
    const TProgramOutcome named = installation.Tool({"calc", "--age", "60", "--region", "da/dk", "--patient", "150560-0009"});
    EXPECT_EQ(installation.Tool({"calc", "--age", "60", "--patient", "150560-0009"}).out, named.out);
    EXPECT_EQ(named.out, latest.out);
}

// A region without identity rule stores patients without identity: they are found by birth date
// and sequence id, by both commands, and computed in their own group.
TEST(VeltotoolCalcPatient, PatientsWithoutIdentityAreFoundByBirthDateAndSequenceId) {
    TInstallation installation("calc-patient-birth");
    installation.Add({"", "Eva", "Nielsen", "1958-03-12", "0001", {{5, 2}, {7, 0}, {8, 165}},
                      {{"2024-01-05", "", {{1, 140, 130, false}, {2, 5.5, 5, false}}, {}}}});
    installation.Add({"", "Ole", "Nielsen", "1958-03-12", "0002", {{5, 1}, {7, 0}}, {}});
    const TProgramOutcome dump = installation.Tool({"dump", "patients", "--patient", "1958-03-12/0001"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(LinesStarting(dump.out, "Patient: "), std::vector<std::string>{"Patient: Nielsen, Eva"});
    const TProgramOutcome typed =
        installation.Tool(Join({"calc", "--region", "en/gb", "--age", "60"}, TypedValues(dump.out, "2024-01-05")));
    const TProgramOutcome stored = installation.Tool({"calc", "--age", "60", "--patient", "1958-03-12/0001"});
    EXPECT_EQ(stored.err, "");
    EXPECT_EQ(stored.out, typed.out);
    EXPECT_NE(stored.out.find("\nGroup=1\n"), std::string::npos) << "a woman: " << stored.out;
    // A patient with identity is found either way.
    EXPECT_EQ(installation.Tool({"calc", "--age", "60", "--patient", "1960-05-15/0009"}).out,
              installation.Tool({"calc", "--age", "60", "--patient", "150560-0009"}).out);
    for (const char* unknown : {"1958-03-12/0003", "1958-02-30/0001", "1958-03-12/"}) {
        SCOPED_TRACE(unknown);
        const TProgramOutcome o = installation.Tool({"calc", "--patient", unknown});
        EXPECT_EQ(o.err, std::string("Unknown patient: ") + unknown + "\n");
        EXPECT_EQ(o.status, 1);
    }
}

TEST(VeltotoolUpdateMedical, TheShippedTestPatientTwiceAndErrors) {
    TInstallation installation("update-medical");
    const std::string file = (installation.Home() / "test.exp").string();
    const std::string counts = "Numbers of patients exported: 1 with 0 returning errors.\n"
                               "Numbers of journals exported: 1 with 0 returning errors.\n";
    TProgramOutcome o = installation.Tool({"update-medical", "--patient", "150560-0009", "--out", file});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, counts);
    EXPECT_EQ(o.status, 0);
    const std::string bytes = velto::test::ReadFile(file);
    for (const char* line : {"\r\nCPRNR=1505600009\r\nFORNAVN=Test\r\nEFTERNAVN=Patient\r\nH\xD8JDE=180\r\n",
                             "\r\nDATOUS=01.03.2024\r\nBLODTRYK=150\r\nKOLESTEROL=6.5\r\nRYGNING=2\r\nV\xC6GT=85\r\nHDL=1.2\r\n",
                             "\r\nKOMM=Test examination delivered with the program. Current smoker",
                             "\r\nANTALPT=1\r\nANTALUS=1\r\n"})
        EXPECT_NE(bytes.find(line), std::string::npos) << line;

    o = installation.Tool({"update-medical", "--patient", "150560-0009", "--out", file});
    EXPECT_EQ(o.out, counts + "The file before was kept as " + file.substr(0, file.size() - 4) + ".ex1\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(velto::test::ReadFile(installation.Home() / "data/Norlin/Velto/SOLVANEP.LOG").find("Exporting patient: Test Patient\t\t[OK]"),
              std::string::npos);

    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"update-medical", "--patient", "nobody", "--out", file}, "Unknown patient: nobody\n", 1},
        {{"update-medical", "--patient", "150560-0009", "--out", installation.Home().string()},
         "Cannot override " + installation.Home().string() + "\n", 1},
        {{"update-medical", "--out", file},
         "veltotool update-medical: --patient is required\nusage: veltotool update-medical --patient ID --out FILE "
         "[--overwrite]\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        o = installation.Tool(c.args);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(VeltotoolExportAll, ThePlainArchiveBesideTheDatabasesNever) {
    TInstallation installation("export-all");
    const fs::path folder = installation.Home() / "analysis";
    const std::string file = (folder / "Velto Export.db").string();
    TProgramOutcome o = installation.Tool({"export-all", folder.string()});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "18 tables exported to " + file + ".\n");
    EXPECT_EQ(o.status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT \"First name\" FROM Patient", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    o = installation.Tool({"export-all", installation.PatientFile().parent_path().string()});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "The target path is the same as the database path. Change the target path!\n");
    EXPECT_EQ(o.status, 1);
}
