// veltotool's patient import when the archive cannot take it: a full disk (a small file system
// of the test's own), a read-only folder or file, and a kill. A failed import exits with status
// 1, the reason and what was and was not written; every patient of the file is then either as a
// complete import writes it or not in the archive at all.
//
// Killing: a child process imports a file of many patients into a fresh copy of an installation
// and is killed with SIGKILL at a random moment; the parent then reads the archive. VELTO_CRASH_KILLS sets the number of kills (24 by default),
// VELTO_CRASH_SEED repeats a run; the figures are printed at the end. After every third kill the
// file is imported again, which must leave the archive exactly as a complete import does.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 120;

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

std::string A(const std::string& text, size_t length) {
    std::string field = text.substr(0, length);
    field.resize(length, ' ');
    return field;
}
std::string N(const std::string& digits, size_t length) { return std::string(length - digits.size(), ' ') + digits; }
std::string Crlf(const std::string& record) { return record + "\r\n"; }

// The sequence id of patient i.
std::string Seq(int i) { return Format("%04d", i); }

// kPatients patients of the shipped format, unscrambled, each with two base values, two
// examinations with a note, two values and a drug each.
std::string ImportFile(int patients = kPatients) {
    std::string body;
    int lines = 2;
    for (int i = 1; i <= patients; ++i) {
        body += Crlf("P19700809" + A(Seq(i), 4) + A("Cai", 30) + A("Eng", 30) + "F");
        body += Crlf("B" + A("Sex", 50) + N("2000000", 15)) + Crlf("B" + A("Height", 50) + N("170000000", 15));
        lines += 3;
        for (const char* date : {"20230405", "20240506"}) {
            body += Crlf("J" + std::string(date) + A("Dr. Ny", 50)) + Crlf("M" + A("note " + Seq(i) + "\\", 80)) +
                    Crlf("E" + A("SBP", 50) + N("141000000", 15) + N("130000000", 15) + "T") +
                    Crlf("E" + A("Cholesterol", 50) + N("6200000", 15) + N("5000000", 15) + "F") +
                    Crlf("T" + A("ACE inhibitors", 25) + A("Ramipril", 25) + N("50000", 12));
            lines += 5;
        }
    }
    return Crlf("0SVX" + N("101", 5) + A("PATIENT", 10) + A("VELTO", 10) + A("***", 10) + "20240102030405" +
                N(std::to_string(lines), 9)) +
           Crlf("1" + A("", 20) + N(std::to_string(patients), 9)) + body;
}

// The rows of every patient of the archive (patient, base values, journals, values and the
// medication links of the model database), by sequence id.
std::map<std::string, std::set<std::string>> ArchiveRows(const std::string& patients, const std::string& model,
                                                         const std::string& password) {
    auto db = OpenTestDatabase("CrashImportCheck", patients, password);
    std::map<std::string, std::set<std::string>> rows;
    auto query = [&](const std::string& sql) {
        auto add = [](void* out, int n, char** values, char**) {
            auto& r = *static_cast<std::map<std::string, std::set<std::string>>*>(out);
            std::string row;
            for (int i = 1; i < n; ++i) row += std::string(values[i] ? values[i] : "NULL") + "|";
            r[values[0] ? values[0] : ""].insert(row);
            return 0;
        };
        char* error = nullptr;
        if (sqlite3_exec(db->Handle(), sql.c_str(), add, &rows, &error) != SQLITE_OK) {
            ADD_FAILURE() << (error ? error : "?") << " in " << sql;
            sqlite3_free(error);
        }
    };
    char* error = nullptr;
    const std::string attach = "ATTACH DATABASE '" + model + "' AS m KEY '" + password + "'";
    if (sqlite3_exec(db->Handle(), attach.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << (error ? error : "?");
        sqlite3_free(error);
    }
    const std::string mine = " WHERE p.\"Birth date\" LIKE '1970-08-09%'";
    query("SELECT p.\"Sequence id\", 'P', p.\"First name\", p.\"Last name\" FROM Patient p" + mine);
    query("SELECT p.\"Sequence id\", 'B', b.\"Risk id\", b.Examination FROM Base b JOIN Patient p USING (\"Patient id\")" +
          mine);
    query("SELECT p.\"Sequence id\", 'J', date(j.Date), j.Doctor, j.Memo FROM Journal j JOIN Patient p USING "
          "(\"Patient id\")" +
          mine);
    query("SELECT p.\"Sequence id\", 'E', date(j.Date), e.\"Risk id\", e.Examination, e.Treatment FROM Exam e JOIN "
          "Journal j USING (\"Journal id\") JOIN Patient p USING (\"Patient id\")" +
          mine);
    query("SELECT p.\"Sequence id\", 'T', date(j.Date), l.GroupID, l.ItemID FROM m.ItemLink l JOIN Journal j ON "
          "j.\"Journal id\" = l.JournalID JOIN Patient p USING (\"Patient id\")" +
          mine);
    return rows;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

TEST(VeltotoolImportCrash, EveryPatientWhollyBeforeOrAfterAKill) {
    TTempDir dir("import-crash");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_DIRS", (dir.path() / "machine").string()}};
    ASSERT_EQ(RunProgram(VELTOTOOL_PATH, {"init"}, env).status, 0);
    const fs::path data = dir.path() / "data/Norlin/Velto";
    const fs::path pristine = dir.path() / "pristine";
    CopyFolder(data, pristine);
    const std::string password = Trim(ReadFile((dir.path() / "config/Norlin/Velto/password").string()));
    const std::string file = (dir.path() / "many.svx").string();
    WriteFile(file, ImportFile());
    const std::string patientsDb = (data / "VeltoPatients.db").string();
    const std::string modelDb = (data / "VeltoCalc.db").string();

    // A complete import: how long it takes and what each patient then is.
    const auto started = std::chrono::steady_clock::now();
    const TProgramOutcome whole = RunProgram(VELTOTOOL_PATH, {"import-patients", file}, env);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(whole.out, Format("Number of records: %d\n%d subjects read\n", kPatients, kPatients));
    const auto complete = ArchiveRows(patientsDb, modelDb, password);
    ASSERT_EQ(complete.size(), static_cast<size_t>(kPatients));

    const unsigned kills = EnvNumber("VELTO_CRASH_KILLS", 24);
    const unsigned seed = EnvNumber("VELTO_CRASH_SEED", static_cast<unsigned>(std::random_device{}()));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> when(0, took.count());
    int half = 0, before = 0, after = 0, killedMidway = 0;
    for (unsigned k = 0; k < kills; ++k) {
        CopyFolder(pristine, data);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(VELTOTOOL_PATH, VELTOTOOL_PATH, "import-patients", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const auto rows = ArchiveRows(patientsDb, modelDb, password);
        int present = 0;
        for (const auto& [seq, patientRows] : rows) {
            ++present;
            if (patientRows != complete.at(seq)) {
                ++half;
                std::string missing;
                for (const std::string& row : complete.at(seq))
                    if (!patientRows.count(row)) missing += "\n  " + row;
                ADD_FAILURE() << "patient " << seq << " half imported after kill " << k << " (seed " << seed
                              << "), it lacks:" << missing;
            }
        }
        before += kPatients - present;
        after += present;
        if (present > 0 && present < kPatients) ++killedMidway;
        // Importing the file again completes the archive: what a killed import left (medication
        // links naming journals that were never committed) attaches to no new examination.
        if (k % 3 == 0) {
            const TProgramOutcome again = RunProgram(VELTOTOOL_PATH, {"import-patients", file}, env);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(ArchiveRows(patientsDb, modelDb, password), complete) << "after kill " << k << " (seed " << seed << ")";
        }
    }
    std::printf("import kills: %u (seed %u, a whole import takes %lld ms), killed midway through the file: %d, "
                "patients found whole: %d, absent: %d, half imported: %d\n",
                kills, seed, static_cast<long long>(took.count() / 1000), killedMidway, after, before, half);
    EXPECT_EQ(half, 0);
    EXPECT_GT(killedMidway, 0);
}

namespace {

// Runs the shell script in a mount namespace of its own (where the test may mount file systems)
// with the installation's variables; nullopt when this system offers no such namespace.
std::optional<TProgramOutcome> InOwnMounts(const std::string& script,
                                           const std::vector<std::pair<std::string, std::string>>& env) {
    const TProgramOutcome probe = RunProgram("/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "true"});
    if (probe.status != 0) return std::nullopt;
    return RunProgram("/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "sh", "-c", script}, env);
}

class VeltotoolImportRefused : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunProgram(VELTOTOOL_PATH, {"init"}, env_).status, 0);
        WriteFile(file_, ImportFile(40));
    }
    std::map<std::string, std::set<std::string>> Rows(const fs::path& folder) {
        return ArchiveRows((folder / "VeltoPatients.db").string(), (folder / "VeltoCalc.db").string(), Password());
    }
    std::string Password() const { return Trim(ReadFile((dir_.path() / "config/Norlin/Velto/password").string())); }

    TTempDir dir_{"import-refused"};
    std::vector<std::pair<std::string, std::string>> env_ = {
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"XDG_CONFIG_DIRS", (dir_.path() / "machine").string()},
        {"VELTOTOOL", VELTOTOOL_PATH}};
    fs::path data_ = dir_.path() / "data/Norlin/Velto";
    std::string file_ = (dir_.path() / "many.svx").string();
};

TEST_F(VeltotoolImportRefused, ReadOnlyFolderOrFileIsNamedAndNothingIsWritten) {
    const auto before = Rows(data_);
    const std::string folder = data_.string();
    const std::string patients = (data_ / "VeltoPatients.db").string();
    struct Case {
        const char* name;
        std::string mounted;  // made read-only
        TProgramOutcome want;
    } cases[] = {
        {"folder", folder,
         {"", "cannot open database VeltoCalc (" + folder + "/VeltoCalc.db): unable to open database file: the folder " +
                  folder + " does not allow writing (Read-only file system)\n",
          1}},
        {"file", patients,
         {"Number of records: 40\n0 subjects read\n",
          "Exchange error: The database " + patients + " cannot be written: Read-only file system.\n0 records handled.\n"
          "Nothing of the patient on line 3 or of the patients after it was written; the 0 patients before it were "
          "imported.\n",
          1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = InOwnMounts("mount --bind '" + c.mounted + "' '" + c.mounted + "' && mount -o remount,bind,ro '" +
                                         c.mounted + "' '" + c.mounted + "' && \"$VELTOTOOL\" import-patients '" + file_ + "'",
                                     env_);
        if (!got) GTEST_SKIP() << "no mount namespace for the test";
        EXPECT_EQ(got->out, c.want.out);
        EXPECT_EQ(got->err, c.want.err);
        EXPECT_EQ(got->status, c.want.status);
        EXPECT_EQ(Rows(data_), before);
    }
}

TEST_F(VeltotoolImportRefused, AnotherWriterHoldingTheArchiveEndsTheImport) {
    // Another program keeps the archive locked for writing past the wait of 5 seconds.
    const std::string patients = (data_ / "VeltoPatients.db").string();
    auto other = OpenTestDatabase("OtherWriter", patients, Password());
    ASSERT_EQ(sqlite3_exec(other->Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TProgramOutcome got = RunProgram(VELTOTOOL_PATH, {"import-patients", file_}, env_);
    sqlite3_exec(other->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    EXPECT_EQ(got.out, "Number of records: 40\n0 subjects read\n");
    EXPECT_EQ(got.err, "Exchange error: The database " + patients +
                           " is being changed by another program: database is locked.\n0 records handled.\n"
                           "Nothing of the patient on line 3 or of the patients after it was written; the 0 patients "
                           "before it were imported.\n");
    EXPECT_EQ(got.status, 1);
}

TEST_F(VeltotoolImportRefused, FullDiskEndsTheImportWithWholePatientsOnly) {
    // The installation on a small file system of its own with room for a few patients.
    const fs::path small = dir_.path() / "small";
    fs::create_directories(small);
    const fs::path out = dir_.path() / "after";
    fs::create_directories(out);
    uintmax_t size = 0;
    for (const auto& entry : fs::directory_iterator(data_)) size += entry.file_size();
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string((size + 300 * 1024) / 1024) + "k tmpfs '" + small.string() +
        "' && mkdir -p '" + small.string() + "/Norlin/Velto' && cp '" + data_.string() + "'/* '" + small.string() +
        "/Norlin/Velto/' && XDG_DATA_HOME='" + small.string() + "' \"$VELTOTOOL\" import-patients '" + file_ +
        "'; status=$?; cp '" + small.string() + "'/Norlin/Velto/* '" + out.string() + "/'; exit $status";
    const auto got = InOwnMounts(script, env_);
    if (!got) GTEST_SKIP() << "no mount namespace for the test";
    EXPECT_EQ(got->status, 1);
    const std::string database = small.string() + "/Norlin/Velto/";
    EXPECT_NE(got->err.find("Exchange error: The disk is full: the database " + database), std::string::npos) << got->err;
    const size_t stopped = got->err.find("Nothing of the patient on line ");
    ASSERT_NE(stopped, std::string::npos) << got->err;
    int handled = -1;
    ASSERT_EQ(std::sscanf(got->out.c_str(), "Number of records: 40\n%d subject", &handled), 1) << got->out;
    EXPECT_LT(handled, 40);
    const char* const before =
        handled == 1 ? "the %d patient before it was imported." : "the %d patients before it were imported.";
    EXPECT_NE(got->err.find(Format(before, handled)), std::string::npos) << got->err;

    // What the import wrote: every patient of the file whole or absent, as many as it said.
    const auto rows = Rows(out);
    auto complete = [&] {
        TTempDir clean("import-clean");
        std::vector<std::pair<std::string, std::string>> env = env_;
        env[1].second = (clean.path() / "data").string();
        fs::create_directories(clean.path() / "data/Norlin/Velto");
        fs::copy(data_, clean.path() / "data/Norlin/Velto", fs::copy_options::recursive);
        EXPECT_EQ(RunProgram(VELTOTOOL_PATH, {"import-patients", file_}, env).status, 0);
        return Rows(clean.path() / "data/Norlin/Velto");
    }();
    int present = 0;
    for (const auto& [seq, patientRows] : rows) {
        ++present;
        EXPECT_EQ(patientRows, complete.at(seq)) << seq;
    }
    EXPECT_EQ(present, handled);
}

}  // namespace
