// The update file for the older medical record system: its bytes against a file written by hand,
// the old file kept under the next name on every run, the logs growing entry by entry and private,
// and every failure said (no file, no success message).
#include "core/base/FileVersion.h"
#include "core/base/Formats.h"
#include "exchange/run/MedicalUpdate.h"
#include "tests/exchange/run/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Anna Berg gets a second examination with weight, smoking, HDL and a note of two lines.
const std::string kUpdateSql = std::string(kPatientsSql) + R"sql(
INSERT INTO Journal ("Journal id", "Patient id", "Date", "Doctor", "Memo")
VALUES (6, 2, '2021-06-07', 'Dr. Øst', 'Ring' || char(10) || 'igen');
INSERT INTO Exam VALUES (6, 3, 1, NULL, 0), (6, 4, 72.25, 70, 0), (6, 19, 1.4, NULL, 0);
)sql";

std::unique_ptr<TMedicalUpdate> Update(int patientId, const std::string& target, const fs::path& logs) {
    auto run = MakeRun<TMedicalUpdate>();
    run->PatientId = patientId;
    run->LogFolder = logs.string();
    run->SetFileName(target);
    EXPECT_TRUE(run->CheckPassed()) << run->Refusal();
    run->Execute();
    return run;
}

unsigned ModeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(MedicalUpdate, FileBytesAsTheOtherSystemReadsThem) {
    auto fixture = Installation(kUpdateSql, kMedicationSql);
    TTempDir dir("update");
    const std::string today = FormatDateTime("dd.mm.yyyy", Date());
    const std::string header = "DATO=" + today + "\r\nVER=1.0\r\nSOLVER=" + ProgramFileVersion().ShortVersion() + "\r\n\r\n";

    {
        // The country's decimal separator, whatever the process had before.
        const TDecimalSeparatorGuard comma(',');
        auto run = Update(2, (dir.path() / "anna.exp").string(), dir.path());
        EXPECT_EQ(run->Messages().back().Type, TMsgDlgType::mtInformation);
        EXPECT_EQ(run->Messages().back().Text,
                  "Numbers of patients exported: 1 with 0 returning errors.\r\n"
                  "Numbers of journals exported: 2 with 0 returning errors.");
    }
    const std::string expected = header +
                                 "CPRNR=040350A1\r\nFORNAVN=Anna\r\nEFTERNAVN=Berg\r\nH\xD8JDE=168\r\nDIABETES=0\r\n"
                                 "TIDLHJSYG=0\r\nFAMDISP=0\r\n"
                                 "DATOUS=02.01.2020\r\nUS=Dr. Holm\r\nBLODTRYK=135,5\r\nKOLESTEROL=6,2\r\n"
                                 "KOMM=Line one line two\r\n"
                                 "DATOUS=07.06.2021\r\nUS=Dr. \xD8st\r\nRYGNING=1\r\nV\xC6GT=72,25\r\nHDL=1,4\r\n"
                                 "KOMM=Ring igen\r\n"
                                 "ANTALPT=1\r\nANTALUS=2\r\n";
    EXPECT_EQ(ReadFile(dir.path() / "anna.exp"), expected);
    EXPECT_EQ(ModeOf(dir.path() / "anna.exp"), 0600u);

    // A patient without examinations: no examination lines, and the count says none.
    Update(3, (dir.path() / "bo.exp").string(), dir.path());
    EXPECT_EQ(ReadFile(dir.path() / "bo.exp"),
              header + "CPRNR=311261\r\nFORNAVN=Bo\r\nEFTERNAVN=Dahl\r\nH\xD8JDE=180\r\nDIABETES=1\r\nTIDLHJSYG=0\r\n"
                       "FAMDISP=1\r\nANTALPT=1\r\nANTALUS=0\r\n");
}

TEST(MedicalUpdate, EveryRunKeepsTheFileBeforeAndLogsGrow) {
    auto fixture = Installation(kUpdateSql);
    TTempDir dir("update");
    const fs::path target = dir.path() / "out.exp";
    const fs::path kept = dir.path() / "out.ex1";

    fixture->ExecPatients("UPDATE Patient SET \"First name\" = 'First' WHERE \"Patient id\" = 2;");
    Update(2, target.string(), dir.path());
    fixture->ExecPatients("UPDATE Patient SET \"First name\" = 'Second' WHERE \"Patient id\" = 2;");
    auto second = Update(2, target.string(), dir.path());
    EXPECT_EQ(second->KeptAs(), kept.string());
    EXPECT_NE(ReadFile(kept).find("FORNAVN=First\r\n"), std::string::npos);
    fixture->ExecPatients("UPDATE Patient SET \"First name\" = 'Third' WHERE \"Patient id\" = 2;");
    Update(2, target.string(), dir.path());
    EXPECT_NE(ReadFile(kept).find("FORNAVN=Second\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(target).find("FORNAVN=Third\r\n"), std::string::npos);

    // Ignore replaces the file and keeps none.
    fs::remove(kept);
    auto run = MakeRun<TMedicalUpdate>();
    run->PatientId = 2;
    run->LogFolder = dir.path().string();
    run->ExistingAnswer = mrIgnore;
    run->SetFileName(target.string());
    run->Execute();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(run->KeptAs().empty());

    // A target that is itself the kept name is never deleted to make room for itself.
    const fs::path ex1 = dir.path() / "other.ex1";
    Update(2, ex1.string(), dir.path());
    auto again = Update(2, ex1.string(), dir.path());
    EXPECT_EQ(again->KeptAs(), (dir.path() / "other.ex2").string());
    EXPECT_TRUE(fs::exists(ex1));

    const std::string log = ReadFile(dir.path() / kUpdateLogName);
    EXPECT_EQ(Count(log, "] Patient export startet. Data is being exported to "), 6u);
    EXPECT_EQ(Count(log, "] Exporting patient: Third Berg\t\t[OK]\n"), 4u);
    EXPECT_EQ(Count(log, "File exists! Existing file renamed."), 3u);
    EXPECT_EQ(Count(log, "File exists! Existing file overwritten."), 1u);
    EXPECT_EQ(Count(log, "Patient export completed succesfully.\n\n"), 6u);
    EXPECT_EQ(ModeOf(dir.path() / kUpdateLogName), 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / kUpdateErrorLogName));
}

TEST(MedicalUpdate, FailuresAreSaidAndLogged) {
    auto fixture = Installation(kUpdateSql);
    TTempDir dir("update");

    // The folder of the target does not exist: no file, an error with the reason, no success.
    const std::string missing = (dir.path() / "gone" / "out.exp").string();
    auto run = Update(2, missing, dir.path());
    EXPECT_EQ(run->Messages().back().Type, TMsgDlgType::mtError);
    EXPECT_EQ(run->Messages().back().Text, "Numbers of patients exported: 1 with 0 returning errors.\r\n"
                                           "Numbers of journals exported: 2 with 0 returning errors.\r\n"
                                           "Cannot override " + missing);
    EXPECT_FALSE(fs::exists(missing));

    // An unknown patient writes nothing either.
    auto unknown = Update(99, (dir.path() / "none.exp").string(), dir.path());
    EXPECT_EQ(unknown->Messages().back().Type, TMsgDlgType::mtError);
    EXPECT_NE(unknown->Messages().back().Text.find("No patient has the id 99."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "none.exp"));

    const std::string log = ReadFile(dir.path() / kUpdateLogName);
    EXPECT_EQ(Count(log, "Patient export completed with errors.\n\n"), 2u);
    EXPECT_EQ(Count(log, "\t\t[FAILED]\n"), 2u);
    const std::string errors = ReadFile(dir.path() / kUpdateErrorLogName);
    EXPECT_NE(errors.find("Cannot override " + missing + "\t\t[FAILED]\nCannot override " + missing + "\n"),
              std::string::npos);
    EXPECT_EQ(ModeOf(dir.path() / kUpdateErrorLogName), 0600u);

    // A folder given as the file is refused before the run.
    auto folder = MakeRun<TMedicalUpdate>();
    folder->SetFileName(dir.path().string());
    EXPECT_FALSE(folder->CheckPassed());
    EXPECT_EQ(folder->Refusal(), "Cannot override " + dir.path().string());
}
