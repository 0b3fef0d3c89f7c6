// Patients moving between two installations: the second holds exactly what the first exported,
// importing the same file again changes nothing, files that must not be read are refused with
// their reason before anything is written, an export that is stopped or fails leaves the old
// file and every export mark as they were, and remembered names go to the user's settings.
#include "model/central/MediatorDM.h"
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

std::string PlainTextQuestion() {
    return "The format \"Velto patients, unencrypted\" writes the patients' data in plain text: anyone who gets hold "
           "of the file can read it. Export in plain text?";
}

// The installation's dump of kPatientsSql + kMedicationSql, as the receiving one must hold it
// (Bo with a sequence id: a patient without one is not imported, see patient_import_test). Both
// carry the row a patient made now starts with for the age at diabetes diagnosis, which has no
// default: empty, it travels empty.
std::string ExportedArchive(const std::string& format, const std::string& file) {
    auto source = Installation(std::string(kPatientsSql) + "UPDATE Patient SET \"Sequence id\" = 'B1' WHERE \"Patient id\" = 3;"
                                                           "INSERT INTO Base VALUES (2, 34, NULL), (3, 34, NULL);",
                               kMedicationSql);
    auto run = MakeRun<TPatientExport>();
    run->SelectFormat(format);
    run->PlainTextAccepted = true;
    run->SetFileName(file);
    run->Execute();
    EXPECT_TRUE(run->FilePlaced());
    return DumpArchive(*source);
}

std::unique_ptr<TPatientImport> Import(const std::string& file, const std::string& key = kKey) {
    auto run = MakeRun<TPatientImport>(key);
    run->SetFileName(file);
    EXPECT_TRUE(run->CheckPassed()) << run->Refusal();
    run->Execute();
    return run;
}

TEST(PatientExchange, RoundTripAndSecondImport) {
    for (const char* format : {kSealedFormat, kScrambledFormat, kPlainFormat}) {
        SCOPED_TRACE(format);
        TTempDir carried("carried");
        const std::string file = (carried.path() / "patients.svx").string();
        const std::string exported = ExportedArchive(format, file);

        auto target = Installation();
        auto first = Import(file);
        EXPECT_EQ(first->PatientsCreated, 2);
        EXPECT_EQ(first->Messages().back().Text, "2 subjects read");
        EXPECT_EQ(DumpArchive(*target), exported);

        auto second = Import(file);
        EXPECT_EQ(second->Handled, 2);
        EXPECT_EQ(second->PatientsCreated, 0);
        EXPECT_EQ(second->PatientsChanged, 0);
        EXPECT_EQ(DumpArchive(*target), exported);
    }
}

TEST(PatientExchange, SameKeysWhateverTheirSpelling) {
    // The archive knows Anna's examination with a time of day: importing matches it.
    TTempDir carried("carried");
    const std::string file = (carried.path() / "patients.svx").string();
    ExportedArchive(kPlainFormat, file);
    auto target = Installation(
        "INSERT INTO Patient (\"Patient id\", \"Birth date\", \"Sequence id\", \"First name\", \"Last name\", "
        "\"Export\", \"Test\") VALUES (7, '1950-03-04', 'A1', 'Anna', 'Berg', 0, 0), "
        "(8, '1961-12-31', 'B1', 'Bo', 'Dahl', 0, 1);"
        "INSERT INTO Journal (\"Journal id\", \"Patient id\", \"Date\", \"Doctor\") VALUES (9, 7, '2020-01-02 10:30:00', "
        "'Dr. Holm');");
    auto run = Import(file);
    EXPECT_EQ(run->PatientsCreated, 0);
    const std::string dump = DumpArchive(*target);
    size_t journals = 0;
    for (size_t at = dump.find("|2020-01-02|Dr. Holm|"); at != std::string::npos; at = dump.find("|2020-01-02|Dr. Holm|", at + 1))
        ++journals;
    EXPECT_EQ(journals, 1u) << dump;
    EXPECT_EQ(dump.find("1961-12-31|B1|Bo|Dahl|1"), dump.rfind("1961-12-31|B1|Bo|Dahl|1")) << dump;
}

TEST(PatientExchange, RefusedFilesWriteNothing) {
    TTempDir carried("carried");
    const std::string good = (carried.path() / "good.svx").string();
    ExportedArchive(kScrambledFormat, good);
    const std::string bytes = ReadFile(good);
    const std::string lines = ExpectedExport();

    auto target = Installation();
    const std::string before = DumpArchive(*target);
    struct Case {
        const char* name;
        std::string bytes;
        std::string key;
        std::string refusal;  // with %s for the file name
    } cases[] = {
        {"text", "Dear colleague,\r\nplease find\r\n", kKey, "The file %s is not an exchange file of this program."},
        {"empty", "", kKey, "The file %s is not an exchange file of this program."},
        {"category", HeaderLine(19, "COMPLETE") + lines.substr(64), kKey,
         "The file %s holds data of the kind \"COMPLETE\", not \"PATIENT\"."},
        {"password", bytes, "zyxwvu", "The file %s is scrambled with another installation's database password."},
        {"cut", lines.substr(0, lines.size() - 68), kKey,
         "The file %s is cut short: its header counts 19 lines, the file holds 18."},
        {"patients", HeaderLine(19) + CountLine(3) + lines.substr(96), kKey,
         "The file %s is cut short: it announces 3 patients and holds 2."},
        {"no patients", HeaderLine(2) + CountLine(0), kKey, "The file %s holds no patients."},
        {"more lines", HeaderLine(18) + lines.substr(64), kKey,
         "The file %s does not end where its header says: its header counts 18 lines, the file holds 19."},
        {"more patients", HeaderLine(19) + CountLine(1) + lines.substr(96), kKey,
         "The file %s does not agree with itself: it announces 1 patients and holds 2."},
        {"count not a number", HeaderLine(19) + CountLine(0).replace(21, 9, "      0x2") + lines.substr(96), kKey,
         "The file %s holds no patients."},
        {"UTF-8", HeaderLine(4) + CountLine(1) + PatientLine("19500304", "A1", "S\xC3\xB8" "ren", "Berg", 'F') +
                      BaseLine("Sex", "1000000"),
         kKey, "Line 3 of the file %s cannot be read: text in UTF-8 at position 15, not in the code page WINDOWS-1252."},
        {"control byte", HeaderLine(4) + CountLine(1) + PatientLine("19500304", "A1", "An\x05" "a", "Berg", 'F') +
                             BaseLine("Sex", "1000000"),
         kKey, "Line 3 of the file %s cannot be read: a control character (byte 5) at position 16."},
        {"undefined byte", HeaderLine(4) + CountLine(1) + PatientLine("19500304", "A1", "An\x81" "a", "Berg", 'F') +
                               BaseLine("Sex", "1000000"),
         kKey,
         "Line 3 of the file %s cannot be read: byte 129 at position 16, which is no character of the code page "
         "WINDOWS-1252."},
        {"long line", HeaderLine(4) + CountLine(1) + PatientLine("19500304", "A1", "Anna", "Berg", 'F') +
                          Crlf("B" + std::string(10 * 1024 * 1024, 'x')),
         kKey, "Line 4 of the file %s cannot be read: longer than the longest record of its format (82 characters)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (target->Dir() / (std::string(c.name) + ".svx")).string();
        WriteFile(file, c.bytes);
        auto run = MakeRun<TPatientImport>(c.key);
        run->SetFileName(file);
        EXPECT_FALSE(run->CheckPassed());
        EXPECT_EQ(run->RecordCountShown, 0);
        EXPECT_EQ(run->Refusal(), Format(c.refusal, file));
        // Even run anyway, it reads nothing.
        run->Execute();
        ASSERT_FALSE(run->Messages().empty());
        EXPECT_EQ(run->Messages()[0].Text, Format(c.refusal, file));
        EXPECT_EQ(DumpArchive(*target), before);
    }
    auto run = MakeRun<TPatientImport>();
    const std::string missing = (target->Dir() / "missing.svx").string();
    run->SetFileName(missing);
    EXPECT_EQ(run->Refusal(), "The file " + missing + " does not exist.");
}

TEST(PatientExchange, PlainFileReadEvenWhereOnlyTheScrambledFormatIsOffered) {
    TTempDir carried("carried");
    const std::string file = (carried.path() / "patients.svx").string();
    const std::string exported = ExportedArchive(kPlainFormat, file);
    auto target = Installation("", "UPDATE EXCHANGE SET Enabled = 0 WHERE Encrypted = 0;");
    auto run = Import(file);
    EXPECT_FALSE(run->FileEncrypted());
    EXPECT_EQ(DumpArchive(*target), exported);
}

class PatientExportRun : public ::testing::Test {
protected:
    std::unique_ptr<TModelFixture> inst_ = Installation(
        std::string(kPatientsSql) +
            "INSERT INTO Patient (\"Patient id\", \"Birth date\", \"Sequence id\", \"First name\", \"Last name\", "
            "\"Export\", \"Test\") VALUES (4, '1940-01-01', NULL, 'Cy', 'Holt', 1, 0);",
        kMedicationSql);
    std::string file_ = (inst_->Dir() / "out.svx").string();

    std::string Marks() {
        std::string marks;
        for (const char* name : {"Cy", "Anna", "Bo"}) marks += Mark(name) ? "1" : "0";
        return marks;
    }
    bool Mark(const char* firstName) {
        auto run = MakeRun<TPatientExport>();
        TSVTable& p = run->Data().Patient();
        EXPECT_TRUE(p.Locate("First name", Variant(firstName)));
        return p.FieldByName("Export").AsBoolean();
    }
    // No temporary file is left beside the target.
    size_t FilesInFolder() {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(inst_->Dir()))
            if (entry.path().extension() != ".db" && entry.path().filename().string().find(".db-") == std::string::npos &&
                entry.is_regular_file())
                ++n;
        return n;
    }
};

TEST_F(PatientExportRun, MarkedPatientsOnceAndMarksClearedAfter) {
    auto run = MakeRun<TPatientExport>();
    run->SelectFormat(kPlainFormat);
    run->PlainTextAccepted = true;
    run->SetChoice(TPatientExportChoice::MarkedPatients);
    EXPECT_EQ(run->CountOf(TPatientExportChoice::MarkedPatients), 2);
    run->SetFileName(file_);
    run->Execute();
    ASSERT_TRUE(run->FilePlaced());
    EXPECT_EQ(run->Written(), (std::vector<int>{4, 2}));
    const std::vector<std::string> lines = SplitLines(ReadFile(file_));
    EXPECT_EQ(lines[1] + "\r\n", CountLine(2));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'P'; }), 2);
    EXPECT_EQ(Marks(), "000");
}

TEST_F(PatientExportRun, PatientGoneMeanwhileLeavesNoOtherOut) {
    auto run = MakeRun<TPatientExport>();
    run->SelectFormat(kPlainFormat);
    run->PlainTextAccepted = true;
    run->SelectedPatients = {99, 2, 3};
    run->SetChoice(TPatientExportChoice::SelectedPatients);
    run->SetFileName(file_);
    run->Execute();
    EXPECT_EQ(run->Written(), (std::vector<int>{2, 3}));
    EXPECT_EQ(run->Handled, 2);
    EXPECT_EQ(SplitLines(ReadFile(file_)).at(1) + "\r\n", CountLine(2));
    auto check = MakeRun<TPatientImport>();
    check->SetFileName(file_);
    EXPECT_TRUE(check->CheckPassed()) << check->Refusal();
}

TEST_F(PatientExportRun, StoppedOrFailedExportLeavesTheOldFile) {
    WriteFile(file_, "the old file\r\n");
    {
        ScriptedPrompt prompt;
        prompt.PressGaugeStop();
        auto run = MakeRun<TPatientExport>();
        run->SetChoice(TPatientExportChoice::MarkedPatients);
        run->SetFileName(file_);
        run->Execute();
        EXPECT_TRUE(run->Stopped());
        EXPECT_FALSE(run->FilePlaced());
        EXPECT_TRUE(run->Messages().empty());
    }
    EXPECT_EQ(ReadFile(file_), "the old file\r\n");
    EXPECT_EQ(Marks(), "110");
    EXPECT_EQ(FilesInFolder(), 1u);

    // A value too long for its field ends the export with the framework's error.
    inst_->ExecPatients("UPDATE Base SET Examination = 1e12 WHERE \"Patient id\" = 2 AND \"Risk id\" = 8;");
    auto run = MakeRun<TPatientExport>();
    run->SetChoice(TPatientExportChoice::MarkedPatients);
    run->SetFileName(file_);
    const std::string error = ErrorOf([&] { run->Execute(); });
    EXPECT_EQ(error, "Exchange error: ExchangeFile: TNlFlexFile\r\nValue 1000000000000 does not fit in field "
                     "B.Examination\r\n" + file_ + "\r1 records handled.");
    EXPECT_EQ(ReadFile(file_), "the old file\r\n");
    EXPECT_EQ(Marks(), "110");
    EXPECT_EQ(FilesInFolder(), 1u);
}

// The prompt of a run that looks into the export's folder at every step: what a kill at that
// moment would leave there.
class TFolderWatch : public ScriptedPrompt {
public:
    explicit TFolderWatch(std::function<size_t()> count) : count_(std::move(count)) {}
    void ProcessMessages() override { seen_.push_back(count_()); }
    const std::vector<size_t>& Seen() const { return seen_; }

private:
    std::function<size_t()> count_;
    std::vector<size_t> seen_;
};

TEST_F(PatientExportRun, AnExportUnderWayHasNoNameInTheFolder) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        if (replacing) {
            WriteFile(file_, "the old file\r\n");
            fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        {
            TFolderWatch watch([this] { return FilesInFolder(); });
            auto run = MakeRun<TPatientExport>();
            run->SetFileName(file_);
            run->Execute();
            ASSERT_TRUE(run->FilePlaced());
            ASSERT_FALSE(watch.Seen().empty());
            // Only the old file (when there is one) while the patients are written.
            for (const size_t seen : watch.Seen()) EXPECT_EQ(seen, replacing ? 1u : 0u);
        }
        EXPECT_EQ(FilesInFolder(), 1u);
        auto check = MakeRun<TPatientImport>();
        check->SetFileName(file_);
        EXPECT_TRUE(check->CheckPassed()) << check->Refusal();
        EXPECT_EQ(check->RecordCountShown, 3);
        struct stat st {};
        ASSERT_EQ(stat(file_.c_str(), &st), 0);
        // A new file is private; a replaced one keeps who may read it.
        EXPECT_EQ(st.st_mode & 0777, replacing ? 0640u : 0600u);
        fs::remove(file_);
    }
}

TEST_F(PatientExportRun, LeftoversOfKilledExportsAreRemovedAndNothingElse) {
    const fs::path folder = inst_->Dir();
    Settings().WriteString("ExportPatient", "FileName", file_, true);
    const std::vector<std::string> leftovers = {".out.svx.AbC123", ".sv261218.svx.Zz9yX0"};
    const std::vector<std::string> kept = {".out.svx.AbC12", ".out.txt.AbC123", "out.svx.AbC123", ".bashrc.backup",
                                           ".svx.AbC123",    ".out.svx.AbC1234", ".out.svx.AbC-23"};
    for (const std::string& name : leftovers) WriteFile(folder / name, "0SVX...");
    for (const std::string& name : kept) WriteFile(folder / name, "kept");
    fs::create_directory(folder / ".dir.svx.Folder");
    fs::create_symlink(folder / "out.svx.AbC123", folder / ".link.svx.Link12");
    MakeRun<TPatientExport>();
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
    for (const std::string& name : kept) EXPECT_EQ(ReadFile(folder / name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(folder / ".dir.svx.Folder"));
    EXPECT_TRUE(fs::is_symlink(folder / ".link.svx.Link12"));
    EXPECT_EQ(RemoveExportLeftovers((folder / "missing").string(), {"svx"}), 0);
}

TEST_F(PatientExportRun, ReplacingAskedOnlyInADialog) {
    WriteFile(file_, "the old file\r\n");
    {
        ScriptedPrompt prompt;
        prompt.ExpectDialog("Override \"" + file_ + "\"?", mrNo);
        auto run = MakeRun<TPatientExport>();
        run->Visible = true;
        run->SetFileName(file_);
        EXPECT_EQ(ErrorOf([&] { run->Execute(); }), "Cannot open export file: " + file_);
    }
    EXPECT_EQ(ReadFile(file_), "the old file\r\n");
    {
        ScriptedPrompt prompt;
        prompt.ExpectDialog(PlainTextQuestion(), mrYes);
        prompt.ExpectDialog("Override \"" + file_ + "\"?", mrYes);
        prompt.ExpectDialog("3 subjects copied", mrOk);
        auto run = MakeRun<TPatientExport>();
        run->Visible = true;
        run->SelectFormat(kPlainFormat);
        run->SetFileName(file_);
        run->Execute();
    }
    EXPECT_EQ(ReadFile(file_).substr(0, 4), "0SVX");
}

// A format without encryption is asked about at every export in a dialog, No by default, also
// when it was the format chosen last; elsewhere it is refused unless the caller chose it.
TEST_F(PatientExportRun, PlainTextIsAskedForEveryTime) {
    {
        ScriptedPrompt prompt;
        prompt.ExpectDialog(PlainTextQuestion(), mrNo);
        auto run = MakeRun<TPatientExport>();
        run->Visible = true;
        run->SelectFormat(kPlainFormat);
        run->SetFileName(file_);
        run->Execute();
        EXPECT_FALSE(run->FilePlaced());
        EXPECT_TRUE(run->Messages().empty());
        ASSERT_EQ(prompt.DialogDefaults().size(), 1u);
        EXPECT_EQ(prompt.DialogDefaults()[0], mbNo);
    }
    EXPECT_FALSE(fs::exists(file_));
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        ScriptedPrompt prompt;
        prompt.ExpectDialog(PlainTextQuestion(), mrYes);
        if (time > 0) prompt.ExpectDialog("Override \"" + file_ + "\"?", mrYes);
        prompt.ExpectDialog("3 subjects copied", mrOk);
        auto run = MakeRun<TPatientExport>();
        // The second time the format is the one remembered from the first.
        if (time == 0) run->SelectFormat(kPlainFormat);
        EXPECT_EQ(run->CurrentFormat(), kPlainFormat);
        run->Visible = true;
        run->SetFileName(file_);
        run->Execute();
        EXPECT_TRUE(run->FilePlaced());
    }
    fs::remove(file_);
    auto run = MakeRun<TPatientExport>();
    run->SetFileName(file_);
    EXPECT_EQ(RaisedBy([&] { run->Execute(); }),
              Raise<Exception>("The format \"Velto patients, unencrypted\" writes the patients' data in plain text; it "
                               "is used only when chosen for the export at hand."));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(PatientExportRun, DefaultNamesAndChoices) {
    auto run = MakeRun<TPatientExport>();
    run->CurrentPatientId = 2;
    run->SetChoice(TPatientExportChoice::CurrentPatient);
    EXPECT_EQ(fs::path(run->GetFileName()).filename(), "ab040350.svx");
    EXPECT_EQ(run->CountText(), "Anna Berg");
    run->SetFileName("/some/folder/x.txt");
    run->SetChoice(TPatientExportChoice::AllPatients);
    EXPECT_EQ(run->GetFileName(), "/some/folder/sv" + FormatDateTime("yymmdd", Date()) + ".svx");
    EXPECT_EQ(run->CountText(), "3");
    EXPECT_FALSE(run->ChoiceEnabled(TPatientExportChoice::SelectedPatients));
    EXPECT_TRUE(run->ChoiceEnabled(TPatientExportChoice::MarkedPatients));
    EXPECT_EQ(run->GetFileFilter(), "Velto patients (*.svx)|*.svx|Velto patients, scrambled (*.svx)|*.svx|"
                                    "Velto patients, unencrypted (*.svx)|*.svx|All files (*.*)|*.*");
}

TEST_F(PatientExportRun, RememberedNamesAreTheUsers) {
    TSVSettings& settings = Settings();
    settings.WriteString("ExportPatient", "FileName", "/machine/default.svx", false);
    settings.WriteString("ExportPatient", "FileFormat", kPlainFormat, false);
    {
        auto run = MakeRun<TPatientExport>();
        // The machine's values are the defaults.
        EXPECT_EQ(run->CurrentFormat(), kPlainFormat);
        EXPECT_EQ(fs::path(run->GetFileName()).parent_path(), "/machine");
        run->Visible = true;
        run->SelectFormat(kScrambledFormat);
        run->SetFileName(file_);
        ScriptedPrompt prompt;
        prompt.ExpectDialog("3 subjects copied", mrOk);
        run->Execute();
    }
    EXPECT_EQ(settings.ReadString("ExportPatient", "FileName", "", true), file_);
    EXPECT_EQ(settings.ReadString("ExportPatient", "FileFormat", "", true), kScrambledFormat);
    EXPECT_EQ(settings.ReadString("ExportPatient", "FileName", "", false), "/machine/default.svx");
    EXPECT_EQ(settings.ReadString("ExportPatient", "FileFormat", "", false), kPlainFormat);
    auto again = MakeRun<TPatientExport>();
    EXPECT_EQ(again->CurrentFormat(), kScrambledFormat);

    settings.WriteString("Import\\Patient", "FileName", file_, false);
    auto import = MakeRun<TPatientImport>();
    EXPECT_EQ(import->GetFileName(), file_);
    EXPECT_TRUE(import->CheckPassed());
    EXPECT_EQ(import->RecordCountShown, 3);
}

}  // namespace
