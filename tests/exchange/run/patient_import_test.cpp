// What a patient import refuses: a value its field cannot hold or the risk factor's limits do
// not allow, a date that is none, a patient the archive could not tell apart from another, lines
// out of their place. Each refused patient is reported with its line and the text at fault, and
// nothing of it is written, while the patients around it are imported. Also: an existing patient
// whose name the file changes is reported, and its test flag stays the archive's.
#include "tests/exchange/run/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Runs the import of the bytes into the installation; the messages of the run.
std::vector<std::string> ImportBytes(TModelFixture& inst, const std::string& bytes,
                                     std::unique_ptr<TPatientImport>* kept = nullptr) {
    const std::string file = (inst.Dir() / "in.svx").string();
    WriteFile(file, bytes);
    auto run = MakeRun<TPatientImport>();
    run->SetFileName(file);
    EXPECT_TRUE(run->CheckPassed()) << run->Refusal();
    run->Execute();
    std::vector<std::string> texts;
    for (const TExchangeMessage& m : run->Messages()) texts.push_back(m.Text);
    if (kept) *kept = std::move(run);
    return texts;
}

// A well-formed patient of two lines (its key C1 on 1970-08-09) to stand before and after the
// one being refused.
std::string Good(const std::string& seq) {
    return PatientLine("19700809", seq, "Cai", "Eng", 'F') + BaseLine("Sex", "2000000");
}

TEST(PatientImportRefusals, HostileValuesAreNamedAndNothingOfThePatientIsWritten) {
    // The patient in the middle (line 5) holds one bad value; the lines around it are good.
    struct Case {
        const char* name;
        std::string lines;  // the middle patient from its "P" line on
        std::string reason;
    };
    const std::string p = PatientLine("19600101", "X1", "Ida", "Jul", 'F');
    const std::string j = JournalLine("20200102", "Dr. Holm");
    auto exam = [&](const std::string& value, const std::string& goal = "120000000") {
        return p + j + ExamLine("SBP", value, goal, 'F');
    };
    const std::string at6 = "line 6, record B, field Examination: ";
    const std::string at7 = "line 7, record E, field Examination: ";
    const Case cases[] = {
        {"letters", p + BaseLine("Sex", "abc"), at6 + "\"abc\" is not a number"},
        {"NaN", p + BaseLine("Sex", "NaN"), at6 + "\"NaN\" is not a number"},
        {"inf", p + BaseLine("Sex", "inf"), at6 + "\"inf\" is not a number"},
        {"exponent", p + BaseLine("Sex", "1e308"), at6 + "\"1e308\" is not a number"},
        {"hex", p + BaseLine("Sex", "0x1F"), at6 + "\"0x1F\" is not a number"},
        {"comma", p + BaseLine("Sex", "150,5"), at6 + "\"150,5\" is not a number"},
        {"inner sign", p + BaseLine("Sex", "1-2"), at6 + "\"1-2\" is not a number"},
        {"sign alone", p + BaseLine("Sex", "-"), at6 + "\"-\" is not a number"},
        {"SBP below", exam("-150000000"), at7 + "-150 lies outside 70 to 260, the range of SBP"},
        {"SBP above", exam("999999999000000"), at7 + "999999999 lies outside 70 to 260, the range of SBP"},
        {"goal above", exam("140000000", "999000000"),
         "line 7, record E, field Treatment: 999 lies outside 70 to 260, the range of SBP"},
        {"sex 3", p + BaseLine("Sex", "3000000"), at6 + "3 lies outside 1 to 2, the range of Sex"},
        {"31 February", PatientLine("20200231", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"20200231\" is not a date"},
        {"year 0", PatientLine("00000101", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"00000101\" is not a date"},
        {"zeros", PatientLine("00000000", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"00000000\" is not a date"},
        {"month 13", PatientLine("20201301", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"20201301\" is not a date"},
        {"born 2099", PatientLine("20990101", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"20990101\" lies in the future"},
        {"born 9999", PatientLine("99991231", "X1", "Ida", "Jul", 'F'),
         "line 5, record P, field Birth date: \"99991231\" lies in the future"},
        {"journal date", p + JournalLine("2020o102", "Dr. Holm"),
         "line 6, record J, field Date: \"2020o102\" is not a date"},
        {"logical", PatientLine("19600101", "X1", "Ida", "Jul", 'Q'), "line 5, record P, field Test: \"Q\" is not T or F"},
        {"dose", p + j + ItemLine("Statins", "Simvastatin", "1,5"),
         "line 7, record T, field Dose: \"1,5\" is not a number"},
        {"no id", PatientLine("19600101", "", "Ida", "Jul", 'F'),
         "line 5: the patient has no sequence id, so it cannot be told apart from others born the same day"},
        {"no birth date", PatientLine("        ", "X1", "Ida", "Jul", 'F'), "line 5: the patient has no birth date"},
        {"value before its examination", p + ExamLine("SBP", "140000000", "", 'F'),
         "line 6: a line of record type \"E\" cannot follow one of record type \"P\""},
        {"unknown record type", p + BaseLine("Sex", "2000000") + Crlf("X" + A("", 20)),
         "line 7: a line of record type \"X\" cannot follow one of record type \"B\""},
        {"note without examination", p + MemoLine("stray"),
         "line 6: a line of record type \"M\" cannot follow one of record type \"P\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = Installation();
        const std::string before = Good("A1");
        const std::string after = Good("B1");
        const std::string body = before + c.lines + after;
        int lines = 0;
        for (size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at + 2)) ++lines;
        const std::string birth = c.lines.substr(1, 8) == "        " ? "" : c.lines.substr(1, 8) + " ";
        const std::string label = "Ida Jul, " + Trim(birth + (c.name == std::string("no id") ? "" : "X1"));
        const auto texts = ImportBytes(*inst, HeaderLine(lines + 2) + CountLine(3) + body);
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "Exchange error: The patient on line 5 (" + label + ") was not imported: " + c.reason +
                                 "\r1 records handled.",
                             "2 subjects read",
                         }));
        const std::string dump = DumpArchive(*inst);
        EXPECT_EQ(dump.find("Ida"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("X1"), std::string::npos) << dump;
        EXPECT_NE(dump.find("1970-08-09|A1|5|2.0"), std::string::npos) << dump;
        EXPECT_NE(dump.find("1970-08-09|B1|Cai|Eng|0"), std::string::npos) << dump;
    }
}

TEST(PatientImportRefusals, RepeatedKeyRefusesEveryPatientHoldingIt) {
    // Two different people under one birth date and sequence id: neither wins.
    auto inst = Installation();
    const auto texts = ImportBytes(
        *inst, HeaderLine(8) + CountLine(3) + PatientLine("19600101", "X1", "Ida", "Jul", 'F') + BaseLine("Sex", "2000000") +
                   Good("B1") + PatientLine("19600101", "X1", "Ole", "Kro", 'F') + BaseLine("Sex", "1000000"));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Exchange error: The patient on line 3 (Ida Jul, 19600101 X1) was not imported: line 3: the "
                         "file holds this birth date and sequence id 2 times (lines 3, 7)\r0 records handled.",
                         "Exchange error: The patient on line 7 (Ole Kro, 19600101 X1) was not imported: line 7: the "
                         "file holds this birth date and sequence id 2 times (lines 3, 7)\r1 records handled.",
                         "1 subject read",
                     }));
    const std::string dump = DumpArchive(*inst);
    EXPECT_EQ(dump.find("1960-01-01"), std::string::npos) << dump;
    EXPECT_NE(dump.find("1970-08-09|B1|Cai|Eng|0"), std::string::npos) << dump;
}

TEST(PatientImportRefusals, RenamedPatientIsReportedAndKeepsItsTestFlag) {
    auto inst = Installation(
        "INSERT INTO Patient (\"Birth date\", \"Sequence id\", \"First name\", \"Last name\", \"Export\", \"Test\") "
        "VALUES ('1970-08-09', 'C1', 'Cai', 'Eng', 0, 1);");
    const auto texts = ImportBytes(*inst, HeaderLine(4) + CountLine(1) + PatientLine("19700809", "C1", "Kai", "Eng", 'F') +
                                              BaseLine("Sex", "2000000"));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1 subject read",
                         "Line 3: the patient 1970-08-09 C1 was named \"Cai Eng\" and is now named \"Kai Eng\".",
                     }));
    EXPECT_NE(DumpArchive(*inst).find("1970-08-09|C1|Kai|Eng|1"), std::string::npos) << DumpArchive(*inst);
}

}  // namespace
