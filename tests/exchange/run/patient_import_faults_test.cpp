// A patient import on a failing disk: the engine's file-system layer fails the Nth write, sync or
// lock of the archive, for N from the first call on, and the import must end with the reason and
// what it wrote, leaving every patient of the file either wholly in the archive (as a clean
// import writes it) or not at all.
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/FaultVfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Three patients, each with base values, an examination with a note, a value and a drug.
std::string ThreePatients() {
    std::string body;
    for (const char* seq : {"C1", "D1", "E1"})
        body += PatientLine("19700809", seq, "Cai", seq, 'F') + BaseLine("Sex", "2000000") +
                BaseLine("Height", "170000000") + JournalLine("20230405", "Dr. Ny") + MemoLine("note") +
                ExamLine("SBP", "141000000", "130000000", 'T') + ItemLine("ACE inhibitors", "Ramipril", "50000");
    return HeaderLine(23) + CountLine(3) + body;
}

std::vector<std::string> SplitLinesLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at))
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The dump's rows of each patient of the file.
std::map<std::string, std::set<std::string>> RowsByPatient(const std::string& dump) {
    std::map<std::string, std::set<std::string>> rows;
    for (const std::string& line : SplitLinesLf(dump))
        for (const char* seq : {"C1", "D1", "E1"})
            if (line.rfind(std::string("1970-08-09|") + seq + "|", 0) == 0) rows[seq].insert(line);
    return rows;
}

}  // namespace

TEST(PatientImportFaults, EachPatientWhollyOrNotAtAllAndTheRunSaysWhy) {
    std::map<std::string, std::set<std::string>> whole;
    {
        auto clean = Installation();
        const std::string file = (clean->Dir() / "in.svx").string();
        WriteFile(file, ThreePatients());
        auto run = MakeRun<TPatientImport>();
        run->SetFileName(file);
        run->Execute();
        ASSERT_EQ(run->Handled, 3);
        whole = RowsByPatient(DumpArchive(*clean));
        ASSERT_EQ(whole.size(), 3u);
    }
    struct Kind {
        TFaultCall call;
        TFaultError error;
        const char* reason;  // how the first message names it
    } kinds[] = {{TFaultCall::fcWrite, TFaultError::feDiskFull, "The disk is full: the database "},
                 {TFaultCall::fcWrite, TFaultError::feIoError, "The database "},
                 {TFaultCall::fcSync, TFaultError::feIoError, "The database "}};
    int runs = 0, failed = 0, halves = 0;
    TFaultVfs vfs("velto-import-fault", true);
    for (const Kind& kind : kinds) {
        for (int n = 1;; n = n < 8 ? n + 1 : n * 3 / 2) {
            SCOPED_TRACE(testing::Message() << FaultName(kind.call, kind.error, true) << " at call " << n);
            auto inst = Installation();
            const std::string file = (inst->Dir() / "in.svx").string();
            WriteFile(file, ThreePatients());
            auto run = MakeRun<TPatientImport>();
            run->SetFileName(file);
            ASSERT_TRUE(run->CheckPassed());
            vfs.Arm(kind.call, n, kind.error, true);
            run->Execute();
            const bool fired = vfs.Disarm();
            ++runs;
            const std::vector<TExchangeMessage>& m = run->Messages();
            if (fired && run->Handled < 3) {
                ++failed;
                ASSERT_EQ(m.size(), 3u);
                EXPECT_EQ(m[0].Type, TMsgDlgType::mtError);
                EXPECT_EQ(m[0].Text.rfind("Exchange error: " + std::string(kind.reason), 0), 0u) << m[0].Text;
                EXPECT_EQ(m[1].Text, Format(run->Handled == 1 ? "Nothing of the patient on line %d or of the patients "
                                                                 "after it was written; the %d patient before it was "
                                                                 "imported."
                                                               : "Nothing of the patient on line %d or of the patients "
                                                                 "after it was written; the %d patients before it "
                                                                 "were imported.",
                                            3 + 7 * run->Handled, run->Handled));
                EXPECT_EQ(m[2].Text, Format(run->Handled == 1 ? "%d subject read" : "%d subjects read", run->Handled));
            }
            // The medication links live in the model database: they count as part of the patient.
            const auto rows = RowsByPatient(DumpArchive(*inst));
            int present = 0;
            for (const auto& [seq, patientRows] : rows) {
                if (patientRows != whole[seq]) ++halves;
                EXPECT_EQ(patientRows, whole[seq]) << seq;
                ++present;
            }
            if (!fired || run->Handled == 3) {
                EXPECT_EQ(present, 3);
                break;
            }
            EXPECT_EQ(present, run->Handled);
        }
    }
    std::printf("fault runs: %d, of them failed imports: %d, half-written patients: %d\n", runs, failed, halves);
    EXPECT_GT(failed, 0);
}
