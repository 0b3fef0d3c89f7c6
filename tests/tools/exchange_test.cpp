// veltotool's patient exchange between two installations set up by `veltotool init`: the file
// one exports is described by check-file and flex-dump, read by another installation sharing the
// password and refused by one that does not; the commands print the dialogs' counts and messages,
// and their errors on standard error with status 1.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// One installation in its own folders.
class TToolInstallation {
public:
    // With a password of its own, or the given one.
    explicit TToolInstallation(const std::string& name, const std::string& password = "") : dir_(name) {
        if (!password.empty()) {
            WriteFile(PasswordFile(), password + "\n");
            ::chmod(PasswordFile().c_str(), 0600);
        }
        const TProgramOutcome init = Run({"init"});
        EXPECT_EQ(init.status, 0) << init.err;
    }
    TProgramOutcome Run(const std::vector<std::string>& args) const {
        return RunProgram(VELTOTOOL_PATH, args,
                          {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                           {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                           {"XDG_CONFIG_DIRS", (dir_.path() / "machine").string()}});
    }
    std::string PasswordFile() const { return (dir_.path() / "config/Norlin/Velto/password").string(); }
    std::string Password() const { return Trim(ReadFile(PasswordFile())); }
    std::string Patients() const { return (dir_.path() / "data/Norlin/Velto/VeltoPatients.db").string(); }
    fs::path Dir() const { return dir_.path(); }

private:
    TTempDir dir_;
};

TProgramOutcome Outcome(std::string out, std::string err, int status) { return {std::move(out), std::move(err), status}; }

void ExpectOutcome(const TProgramOutcome& got, const TProgramOutcome& want) {
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
}

TEST(VeltotoolExchange, BetweenTwoInstallations) {
    TToolInstallation a("exchange-a");
    // The shipped test patient, renamed so that the other installation does not know it.
    {
        auto db = OpenTestDatabase("ToolExchangeA", a.Patients(), a.Password());
        ASSERT_EQ(sqlite3_exec(db->Handle(),
                               "UPDATE Patient SET \"Sequence id\" = '0010', \"First name\" = 'Tina', \"Export\" = 1",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const std::string file = (a.Dir() / "tina.svx").string();
    ExpectOutcome(a.Run({"export-patients", "--out", file, "--marked"}), Outcome("1 subject copied\n", "", 0));
    // The mark went with the export.
    ExpectOutcome(a.Run({"export-patients", "--out", (a.Dir() / "none.svx").string(), "--marked"}),
                  Outcome("0 subjects copied\n", "", 0));
    ExpectOutcome(a.Run({"check-file", file}),
                  Outcome("Format: Velto patients\nEncrypted: yes\nSource: VELTO\nNumber of records: 1\n", "", 0));

    const TProgramOutcome dump = a.Run({"flex-dump", file});
    EXPECT_EQ(dump.status, 0) << dump.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        for (size_t at = 0, end; (end = dump.out.find('\n', at)) != std::string::npos; at = end + 1)
            v.push_back(dump.out.substr(at, end - at));
        return v;
    }();
    ASSERT_EQ(lines.size(), 18u) << dump.out;
    EXPECT_EQ(lines[0].rfind("0\tFile id=SVX\tVersion=1.01\tScheme=PATIENT\tSource=VELTO\tProducer=***\tDate=", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 9), "\tCount=18");
    EXPECT_EQ(lines[1], "1\tPassword=\tTotal count=1");
    EXPECT_EQ(lines[2], "P\tBirth date=1960-05-15\tSequence id=0010\tFirst name=Tina\tLast name=Patient\tTest=T");
    EXPECT_EQ(lines[3], "B\tName=Sex\tExamination=1");
    EXPECT_EQ(lines[8], "J\tDate=2024-03-01\tDoctor=");
    // Line breaks of notes travel as the bytes 1 and 2, which the dump shows escaped.
    EXPECT_EQ(lines[9].rfind("M\tMemo=Test examination delivered with the program.\\x02Current", 0), 0u) << lines[9];

    // Another password: refused with the reason, and nothing read; so is the earlier scrambled
    // format, which still opens where the password is the same.
    TToolInstallation stranger("exchange-b");
    const std::string refused = "The file " + file + " cannot be decrypted: it is encrypted with another "
                                "installation's database password, or it was changed or cut short after it was written.\n";
    ExpectOutcome(stranger.Run({"import-patients", file}), Outcome("", refused, 1));
    ExpectOutcome(stranger.Run({"check-file", file}), Outcome("", refused, 1));
    const std::string scrambled = (a.Dir() / "scrambled.svx").string();
    ExpectOutcome(a.Run({"export-patients", "--out", scrambled, "--format", "Velto patients, scrambled", "--all"}),
                  Outcome("1 subject copied\n", "", 0));
    ExpectOutcome(stranger.Run({"check-file", scrambled}),
                  Outcome("", "The file " + scrambled + " is scrambled with another installation's database password.\n", 1));
    ExpectOutcome(a.Run({"check-file", scrambled}),
                  Outcome("Format: Velto patients, scrambled\nEncrypted: no (scrambled)\nSource: VELTO\nNumber of records: 1\n", "", 0));

    // The same password: the patient arrives once, however often the file is read.
    TToolInstallation colleague("exchange-c", a.Password());
    ExpectOutcome(colleague.Run({"import-patients", file, "--no-create"}),
                  Outcome("Number of records: 1\n0 subjects read\n", "", 0));
    ExpectOutcome(colleague.Run({"import-patients", file}), Outcome("Number of records: 1\n1 subject read\n", "", 0));
    ExpectOutcome(colleague.Run({"import-patients", file}), Outcome("Number of records: 1\n1 subject read\n", "", 0));
    ExpectOutcome(colleague.Run({"export-patients", "--out", (colleague.Dir() / "all.svx").string()}),
                  Outcome("2 subjects copied\n", "", 0));
}

TEST(VeltotoolExchange, ErrorsAndUsage) {
    TToolInstallation a("exchange-errors");
    const std::string text = (a.Dir() / "letter.txt").string();
    WriteFile(text, "Dear colleague,\r\n");
    const std::string missing = (a.Dir() / "missing.svx").string();
    struct Case {
        std::vector<std::string> args;
        TProgramOutcome want;
    } cases[] = {
        {{"check-file", text}, Outcome("", "The file " + text + " is not an exchange file of this program.\n", 1)},
        {{"flex-dump", text}, Outcome("", "The file " + text + " is not an exchange file of this program.\n", 1)},
        {{"import-patients", missing}, Outcome("", "The file " + missing + " does not exist.\n", 1)},
        {{"export-patients", "--out", (a.Dir() / "x.svx").string(), "--format", "Nope"},
         Outcome("", "Unknown format: Nope\n", 1)},
        {{"export-patients", "--out", (a.Dir() / "x.svx").string(), "--patient", "77"},
         Outcome("", "No patient has the id 77.\n", 1)},
        {{"export-patients", "--out", (a.Dir() / "no/folder/x.svx").string()},
         Outcome("", "Cannot open export file: " + (a.Dir() / "no/folder/x.svx").string() + "\n", 1)},
        {{"export-patients"},
         Outcome("", "veltotool export-patients: --out is required\nusage: veltotool export-patients --out FILE "
                     "[--format NAME] [--plain-text] [--all|--marked|--patient ID...]\n", 2)},
        {{"export-patients", "--out", "x.svx", "--patient"},
         Outcome("", "veltotool export-patients: --patient needs at least one patient id\nusage: veltotool "
                     "export-patients --out FILE [--format NAME] [--plain-text] [--all|--marked|--patient ID...]\n", 2)},
        {{"export-patients", "--out", "x.svx", "--patient", "x1"},
         Outcome("", "veltotool export-patients: not a patient id: x1\nusage: veltotool export-patients --out FILE "
                     "[--format NAME] [--plain-text] [--all|--marked|--patient ID...]\n", 2)},
        {{"import-patients"},
         Outcome("", "veltotool import-patients: FILE is required\nusage: veltotool import-patients FILE "
                     "[--no-create] [--no-change]\n", 2)},
        {{"import-patients", "--no-delete"},
         Outcome("", "veltotool import-patients: unknown argument --no-delete\nusage: veltotool import-patients FILE "
                     "[--no-create] [--no-change]\n", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ExpectOutcome(a.Run(c.args), c.want);
    }
    // Plain text only when asked for: without --plain-text the format is refused and nothing is
    // written; an unencrypted export of one patient by id then reads anywhere.
    const std::string plain = (a.Dir() / "plain.svx").string();
    ExpectOutcome(a.Run({"export-patients", "--out", plain, "--format", "Velto patients, unencrypted", "--patient", "1"}),
                  Outcome("", "The format \"Velto patients, unencrypted\" writes the patients' data in plain text: give "
                              "--plain-text to export in it.\n", 1));
    EXPECT_FALSE(fs::exists(plain));
    ExpectOutcome(a.Run({"export-patients", "--out", plain, "--format", "Velto patients, unencrypted", "--plain-text",
                         "--patient", "1"}),
                  Outcome("1 subject copied\n", "", 0));
    TToolInstallation stranger("exchange-errors-b");
    ExpectOutcome(stranger.Run({"check-file", plain}),
                  Outcome("Format: Velto patients, unencrypted\nEncrypted: no\nSource: VELTO\nNumber of records: 1\n", "", 0));
}

// The patient's diabetes flag, which chooses the diabetic model, goes with the patient both ways:
// ticked at one installation it is ticked at the other, and so is its clearing.
TEST(VeltotoolExchange, TheDiabetesFlagTravelsWithThePatient) {
    TToolInstallation a("exchange-diabetes-a");
    TToolInstallation b("exchange-diabetes-b", a.Password());
    const std::string file = (a.Dir() / "tina.svx").string();
    // Tina's lines of b's dump.
    auto tinaAtB = [&] {
        const TProgramOutcome dump = b.Run({"dump", "patients"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        const size_t from = dump.out.find("Patient: Patient, Tina\n");
        if (from == std::string::npos) return std::string("(no Tina)");
        return dump.out.substr(from, dump.out.find("\nPatient: ", from) - from);
    };
    for (const char* flag : {"1", "0"}) {
        SCOPED_TRACE(flag);
        {
            auto db = OpenTestDatabase(std::string("ToolDiabetes") + flag, a.Patients(), a.Password());
            const std::string sql = std::string("UPDATE Patient SET \"Sequence id\" = '0010', \"First name\" = 'Tina', "
                                                "\"Export\" = 1; UPDATE Base SET Examination = ") +
                                    flag + " WHERE \"Risk id\" = 7";
            ASSERT_EQ(sqlite3_exec(db->Handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ExpectOutcome(a.Run({"export-patients", "--out", file, "--marked"}), Outcome("1 subject copied\n", "", 0));
        ExpectOutcome(b.Run({"import-patients", file}), Outcome("Number of records: 1\n1 subject read\n", "", 0));
        EXPECT_NE(tinaAtB().find(flag[0] == '1' ? "  Diabetes=Yes\n" : "  Diabetes=No\n"), std::string::npos) << tinaAtB();
    }
}

}  // namespace
