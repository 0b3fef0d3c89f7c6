// The patient file byte by byte: what an export writes is compared with files written out here
// field by field from the shipped layout (header, record types, CR LF, counts, long notes), each
// record scrambled on its own, the OEM and ANSI code pages, and what the export reports when a
// text cannot travel unchanged. An import of a file written by hand puts exactly its values into
// the archive, and says what it could not place.
#include "exchange/Scramble.h"
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

std::string ExportTo(const std::string& file, const std::string& format,
                     TPatientExportChoice choice = TPatientExportChoice::AllPatients) {
    auto run = MakeRun<TPatientExport>();
    EXPECT_TRUE(run->SelectFormat(format));
    run->PlainTextAccepted = true;  // the files' bytes are the subject here
    run->SetChoice(choice);
    run->SetFileName(file);
    EXPECT_TRUE(run->CheckPassed());
    run->Execute();
    return ReadFile(file);
}

TEST(PatientFile, PlainExportIsTheHandWrittenFile) {
    auto inst = Installation(kPatientsSql, kMedicationSql);
    const std::string file = (inst->Dir() / "out.svx").string();
    const std::string bytes = ExportTo(file, kPlainFormat);
    EXPECT_EQ(WithHeaderTime(bytes), ExpectedExport());
    // The header carries today's date; every line ends in CR LF.
    EXPECT_EQ(bytes.substr(39, 8), FormatDateTime("yyyymmdd", Date()));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

TEST(PatientFile, EachRecordIsScrambledOnItsOwn) {
    auto inst = Installation(kPatientsSql, kMedicationSql);
    const std::string file = (inst->Dir() / "out.svx").string();
    const std::string bytes = ExportTo(file, kScrambledFormat);
    const std::vector<std::string> plain = SplitLines(ExpectedExport());
    std::vector<std::string> lines = SplitLines(bytes);
    ASSERT_EQ(lines.size(), plain.size());
    std::string unscrambled;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i], plain[i]) << "line " << i << " went out unscrambled";
        ScrambleBuffer(reinterpret_cast<uint8_t*>(lines[i].data()), static_cast<uint16_t>(lines[i].size()), kKey, "\r\n");
        unscrambled += lines[i] + "\r\n";
    }
    EXPECT_EQ(WithHeaderTime(unscrambled), ExpectedExport());
}

TEST(PatientFile, CodePagesOfTheFormat) {
    // A second format of the same layout in the OEM code page.
    const std::string oemFormat =
        "INSERT INTO EXCHANGE VALUES ('OEM patients', '', 'PATIENT', 1, 'TNlFlexFile', 'svx', 1, 1, 'yyyymmdd', 0, "
        "'PATIENT');";
    auto inst = Installation(
        "INSERT INTO Patient (\"Patient id\", \"Birth date\", \"Sequence id\", \"First name\", \"Last name\", "
        "\"Export\", \"Test\") VALUES (2, '1950-03-04', 'A1', 'Jørgen', 'Æbelø', 0, 0);",
        oemFormat);
    const std::string ansi = ExportTo((inst->Dir() / "ansi.svx").string(), kPlainFormat);
    const std::string oem = ExportTo((inst->Dir() / "oem.svx").string(), "OEM patients");
    inst.reset();
    const std::string line = PatientLine("19500304", "A1", "J\xF8rgen", "\xC6" "bel\xF8", 'F');
    EXPECT_EQ(SplitLines(ansi).at(2) + "\r\n", line);
    EXPECT_EQ(SplitLines(oem).at(2) + "\r\n", PatientLine("19500304", "A1", "J\x9Brgen", "\x92" "bel\x9B", 'F'));

    // Both read back to the same patient in another installation. The header is the same in
    // both code pages, so an installation tells them apart only by the formats it offers.
    for (const bool inOem : {false, true}) {
        const std::string& bytes = inOem ? oem : ansi;
        auto other = Installation("", inOem ? oemFormat + "UPDATE EXCHANGE SET Enabled = 0 WHERE OEM = 0;" : "");
        const std::string file = (other->Dir() / "in.svx").string();
        WriteFile(file, bytes);
        auto run = MakeRun<TPatientImport>();
        run->SetFileName(file);
        ASSERT_TRUE(run->CheckPassed()) << run->Refusal();
        run->Execute();
        EXPECT_NE(DumpArchive(*other).find("1950-03-04|A1|Jørgen|Æbelø|0"), std::string::npos) << DumpArchive(*other);
    }
}

TEST(PatientFile, LossesAreReportedPerPatient) {
    const std::string longName(35, 'x');
    auto inst = Installation(
        "INSERT INTO Patient (\"Patient id\", \"Birth date\", \"Sequence id\", \"First name\", \"Last name\", "
        "\"Export\", \"Test\") VALUES (2, '1950-03-04', 'A1', 'Łucja', 'Berg', 0, 0), "
        "(3, '1960-01-01', NULL, 'Ole', '" + longName + "', 0, 0);"
        "INSERT INTO Journal (\"Journal id\", \"Patient id\", \"Date\", \"Memo\") VALUES (5, 2, '2020-01-02', 'Ω');");
    auto run = MakeRun<TPatientExport>();
    run->SelectFormat(kPlainFormat);
    run->PlainTextAccepted = true;
    run->SetFileName((inst->Dir() / "out.svx").string());
    run->Execute();
    std::vector<std::string> texts;
    for (const TExchangeMessage& m : run->Messages()) texts.push_back(m.Text);
    const std::string anna = "Łucja Berg, 1950-03-04 A1";
    const std::string ole = "Ole " + longName + ", 1960-01-01";
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "2 subjects copied",
                         anna + ": characters the file's code page cannot hold were written as \"?\" in First name.",
                         anna + ": characters the file's code page cannot hold were written as \"?\" in Memo.",
                         ole + ": Last name was cut to 30 characters.",
                     }));
    const std::string bytes = ReadFile(inst->Dir() / "out.svx");
    EXPECT_EQ(SplitLines(bytes).at(2) + "\r\n", PatientLine("19500304", "A1", "?ucja", "Berg", 'F'));
}

TEST(PatientFile, LongNotesSpreadOverLines) {
    const std::string memo = "Line one\r\n" + std::string(90, 'x');
    auto inst = Installation(
        "INSERT INTO Patient (\"Patient id\", \"Birth date\", \"Sequence id\", \"First name\", \"Last name\", "
        "\"Export\", \"Test\") VALUES (2, '1950-03-04', 'A1', 'Anna', 'Berg', 0, 0);"
        "INSERT INTO Journal (\"Journal id\", \"Patient id\", \"Date\", \"Doctor\", \"Memo\") VALUES "
        "(5, 2, '2020-01-02', 'Dr. Holm', 'Line one' || char(13) || char(10) || '" + std::string(90, 'x') + "');");
    const std::string bytes = ExportTo((inst->Dir() / "out.svx").string(), kPlainFormat);
    const std::string text = "Line one\x01\x02" + std::string(90, 'x');
    EXPECT_EQ(WithHeaderTime(bytes), HeaderLine(6) + CountLine(1) + PatientLine("19500304", "A1", "Anna", "Berg", 'F') +
                                         JournalLine("20200102", "Dr. Holm") + MemoLine(text.substr(0, 79)) +
                                         MemoLine(text.substr(79)));
    inst.reset();

    auto other = Installation();
    const std::string file = (other->Dir() / "in.svx").string();
    WriteFile(file, bytes);
    auto run = MakeRun<TPatientImport>();
    run->SetFileName(file);
    run->Execute();
    TSVTable& journal = run->Data().Journal();
    ASSERT_TRUE(run->Data().Patient().Locate("First name", Variant("Anna")));
    ASSERT_FALSE(journal.IsEmpty());
    EXPECT_EQ(journal.FieldByName("Memo").AsString(), memo);
}

TEST(PatientFile, CatalogueJournalIsNoExamination) {
    // Even a pseudo-journal that came to name a patient stays out of the file.
    auto inst = Installation(std::string(kPatientsSql) + "UPDATE Journal SET \"Patient id\" = 3 WHERE \"Journal id\" = 1;",
                             kMedicationSql);
    const std::string bytes = ExportTo((inst->Dir() / "out.svx").string(), kPlainFormat);
    EXPECT_EQ(WithHeaderTime(bytes), ExpectedExport());
}

// A file written by hand: a new patient with two of its base values, an examination with a note,
// a value of a factor this installation lacks, a drug matched by name at dose 0 and a group it
// lacks.
std::string HandWrittenImport() {
    return HeaderLine(12) + CountLine(1) + PatientLine("19700809", "C1", "Cai", "Eng", 'F') + BaseLine("sex", "2000000") +
           BaseLine("Bogus", "1000000") + JournalLine("20230405", "Dr. Ny") + MemoLine("a\x01\x02" "b") +
           ExamLine("SBP", "141000000", "130000000", 'T') + ExamLine("Bogus", "1000000", "", 'F') +
           ItemLine("Statins", "Simvastatin", "0") + ItemLine("Herbs", "Garlic", "10000") +
           ItemLine("ACE inhibitors", "Ramipril", "70000");
}

TEST(PatientFile, ImportPlacesWhatItCanAndReportsTheRest) {
    auto inst = Installation();
    const std::string file = (inst->Dir() / "in.svx").string();
    WriteFile(file, HandWrittenImport());
    auto run = MakeRun<TPatientImport>();
    run->SetFileName(file);
    ASSERT_TRUE(run->CheckPassed()) << run->Refusal();
    EXPECT_EQ(run->RecordCountShown, 1);
    EXPECT_FALSE(run->FileEncrypted());
    run->Execute();
    std::vector<std::string> texts;
    for (const TExchangeMessage& m : run->Messages()) texts.push_back(m.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1 subject read",
                         "Unknown risk factor \"Bogus\": 2 values not imported.",
                         "Unknown medication group \"Herbs\": 1 items not imported.",
                         "Unknown medication item \"Ramipril (7 mg)\": 1 items not imported.",
                     }));
    EXPECT_EQ(run->PatientsCreated, 1);
    // Sex from the file, the other base values at their defaults; Simvastatin (group 8) matched by
    // name whatever its dose.
    const std::string dump = DumpArchive(*inst);
    for (const char* row : {"1970-08-09|C1|Cai|Eng|0", "1970-08-09|C1|5|2.0", "1970-08-09|C1|6|0.0", "1970-08-09|C1|8|175.0",
                            "1970-08-09|C1|2023-04-05|Dr. Ny|610D0A62", "1970-08-09|C1|2023-04-05|1|141.0|130.0|1",
                            "1970-08-09|C1|2023-04-05|8|"})
        EXPECT_NE(dump.find(row), std::string::npos) << row << " missing in\n" << dump;
}

TEST(PatientFile, FailedWriteEndsTheRunSayingWhatWasWritten) {
    // Storing the second patient fails: the first stays, nothing of the second or the third is
    // written, and the run says so instead of going on.
    auto inst = Installation();
    const std::string file = (inst->Dir() / "in.svx").string();
    WriteFile(file, HeaderLine(8) + CountLine(3) + PatientLine("19700809", "C1", "Cai", "Eng", 'F') +
                        BaseLine("Sex", "2000000") + PatientLine("19800101", "D1", "Dan", "Fog", 'F') +
                        BaseLine("Sex", "1000000") + PatientLine("19900101", "E1", "Eva", "Gam", 'F') +
                        BaseLine("Sex", "2000000"));
    ScriptedPrompt prompt;
    auto run = MakeRun<TPatientImport>();
    int refused = 0;
    run->OnInsertPatient = [&](TDataSet& patient) {
        if (patient.FieldByName("First name").AsString().empty() && patient.FieldByName("Sequence id").AsString() == "D1") {
            ++refused;
            throw EDatabaseError("Refused");
        }
    };
    run->SetFileName(file);
    run->Execute();
    EXPECT_EQ(refused, 1);
    std::vector<std::string> texts;
    for (const TExchangeMessage& m : run->Messages()) texts.push_back(m.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Exchange error: Refused\r1 records handled.",
                         "Nothing of the patient on line 5 or of the patients after it was written; the 1 patient "
                         "before it was imported.",
                         "1 subject read",
                     }));
    const std::string dump = DumpArchive(*inst);
    EXPECT_NE(dump.find("1970-08-09|C1|Cai|Eng|0"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Dan"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("1990-01-01"), std::string::npos) << dump;
}

TEST(PatientFile, CreateAndChangeChoices) {
    // The archive holds Anna with another first name and no examination; the file holds Anna
    // and Bo. The choices hold for every line: without "Create new", Anna's examination is not
    // made, which skips her whole: nothing of her changes, not even her name.
    auto source = Installation(std::string(kPatientsSql) + "UPDATE Patient SET \"Sequence id\" = 'B1' WHERE \"Patient id\" = 3;",
                               kMedicationSql);
    const std::string bytes = ExportTo((source->Dir() / "out.svx").string(), kPlainFormat);
    source.reset();
    struct Case {
        bool create, change;
        int handled;
        const char* annaName;
        bool boThere;
    } cases[] = {{true, true, 2, "Anna", true}, {false, true, 0, "Anne", false}, {true, false, 1, "Anne", true},
                 {false, false, 0, "Anne", false}};
    for (const Case& c : cases) {
        auto inst = Installation(
            "INSERT INTO Patient (\"Birth date\", \"Sequence id\", \"First name\", \"Last name\", \"Export\", \"Test\") "
            "VALUES ('1950-03-04', 'A1', 'Anne', 'Berg', 0, 0);");
        const std::string file = (inst->Dir() / "in.svx").string();
        WriteFile(file, bytes);
        auto run = MakeRun<TPatientImport>();
        run->CreateNew = c.create;
        run->ChangeExisting = c.change;
        run->SetFileName(file);
        run->Execute();
        SCOPED_TRACE(testing::Message() << "create " << c.create << " change " << c.change);
        EXPECT_EQ(run->Handled, c.handled);
        const std::string dump = DumpArchive(*inst);
        EXPECT_NE(dump.find(std::string("1950-03-04|A1|") + c.annaName + "|Berg"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("|Bo|Dahl|") != std::string::npos, c.boThere) << dump;
    }
}

}  // namespace
