// The encrypted patient file: what is sealed opens with its password alone, as it was; a wrong
// password or a byte changed, added or taken away anywhere refuses it without giving anything
// out; the patient exchange writes it by default, reads it back, refuses it at another
// installation and still reads the earlier scrambled files, also where the model's formats
// predate the scrambled one.
#include "exchange/run/SealedFile.h"
#include "tests/exchange/run/ExchangeTestSupport.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

TEST(SealedFile, OpensWithItsPasswordAndRefusesAnyChange) {
    const std::string plain = std::string("0SVX patient line\r\n") + std::string(300, 'x') + "\r\n";
    const std::string sealed = Seal(plain, kKey);
    ASSERT_TRUE(IsSealed(sealed));
    EXPECT_EQ(sealed.size(), kSealedHeaderSize + plain.size() + kSealedTagSize);
    EXPECT_EQ(sealed.find("patient"), std::string::npos);
    // A fresh salt and nonce every time.
    EXPECT_NE(Seal(plain, kKey).substr(12), sealed.substr(12));

    std::string opened;
    int version = 0;
    ASSERT_EQ(Unseal(sealed, kKey, opened, version), TUnsealFault::None);
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(Unseal(Seal("", kKey), kKey, opened, version), TUnsealFault::None);
    EXPECT_EQ(opened, "");

    EXPECT_EQ(Unseal(sealed, "abcdeg", opened, version), TUnsealFault::Refused);
    EXPECT_EQ(opened, "");
    const struct {
        const char* what;
        size_t at;
        TUnsealFault fault;
    } flips[] = {
        {"magic", 0, TUnsealFault::Refused},
        {"version", 8, TUnsealFault::NewerVersion},
        {"cost", 9, TUnsealFault::Refused},
        {"salt", 12, TUnsealFault::Refused},
        {"nonce", 39, TUnsealFault::Refused},
        {"first byte", 40, TUnsealFault::Refused},
        {"middle byte", 40 + plain.size() / 2, TUnsealFault::Refused},
        {"last byte", 40 + plain.size() - 1, TUnsealFault::Refused},
        {"tag", sealed.size() - 1, TUnsealFault::Refused},
    };
    for (const auto& f : flips) {
        SCOPED_TRACE(f.what);
        std::string changed = sealed;
        changed[f.at] = static_cast<char>(changed[f.at] ^ 0x01);
        EXPECT_EQ(Unseal(changed, kKey, opened, version), f.fault);
        EXPECT_EQ(opened, "");
    }
    for (const std::string& changed :
         {sealed.substr(0, sealed.size() - 1), sealed + "x", sealed.substr(0, kSealedHeaderSize + kSealedTagSize - 1),
          sealed.substr(0, 20)}) {
        SCOPED_TRACE(changed.size());
        EXPECT_EQ(Unseal(changed, kKey, opened, version), TUnsealFault::Refused);
        EXPECT_EQ(opened, "");
    }
}

std::string Refusal(const std::string& file) {
    return "The file " + file + " cannot be decrypted: it is encrypted with another installation's database "
           "password, or it was changed or cut short after it was written.";
}

TEST(SealedPatientFile, WrittenByDefaultReadBackAndRefusedWhenChangedOrKeyedElsewhere) {
    std::string bytes;
    {
        auto source = Installation(kPatientsSql, kMedicationSql);
        const std::string file = (source->Dir() / "out.svx").string();
        auto run = MakeRun<TPatientExport>();
        EXPECT_EQ(run->CurrentFormat(), kSealedFormat);
        run->SetFileName(file);
        run->Execute();
        ASSERT_TRUE(run->FilePlaced());
        bytes = ReadFile(file);

        auto check = MakeRun<TPatientImport>();
        check->SetFileName(file);
        EXPECT_TRUE(check->CheckPassed()) << check->Refusal();
        EXPECT_EQ(check->CurrentFormat(), kSealedFormat);
        EXPECT_TRUE(check->FileSealed());
        EXPECT_EQ(check->RecordCountShown, 2);
    }
    ASSERT_TRUE(IsSealed(bytes));
    for (const char* clear : {"Berg", "Dahl", "Holm", "SVX", "Ramipril"}) EXPECT_EQ(bytes.find(clear), std::string::npos);
    // What it holds is the plain export, line for line.
    std::string plain;
    int version = 0;
    ASSERT_EQ(Unseal(bytes, kKey, plain, version), TUnsealFault::None);
    EXPECT_EQ(WithHeaderTime(plain), ExpectedExport());

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"another password", bytes},
        {"a changed byte", bytes.substr(0, 100) + static_cast<char>(bytes[100] ^ 0x20) + bytes.substr(101)},
        {"cut short", bytes.substr(0, bytes.size() - 5)},
    };
    auto target = Installation();
    const std::string before = DumpArchive(*target);
    for (const auto& [what, content] : refused) {
        SCOPED_TRACE(what);
        const std::string copy = (target->Dir() / "in.svx").string();
        WriteFile(copy, content);
        auto run = MakeRun<TPatientImport>(std::string(what) == "another password" ? "zyxwvu" : kKey);
        run->SetFileName(copy);
        EXPECT_FALSE(run->CheckPassed());
        EXPECT_EQ(run->Refusal(), Refusal(copy));
        run->Execute();
        ASSERT_FALSE(run->Messages().empty());
        EXPECT_EQ(run->Messages().front().Text, Refusal(copy));
        EXPECT_EQ(DumpArchive(*target), before);
    }
    {
        std::string newer = bytes;
        newer[8] = 2;
        const std::string copy = (target->Dir() / "newer.svx").string();
        WriteFile(copy, newer);
        auto run = MakeRun<TPatientImport>();
        run->SetFileName(copy);
        EXPECT_EQ(run->Refusal(), "The file " + copy + " is encrypted in a way this program does not know (version 2).");
    }
    // The right password: the file reads as the plain export would (Bo, without a sequence id,
    // is not imported, see patient_import_test).
    const std::string copy = (target->Dir() / "in.svx").string();
    WriteFile(copy, bytes);
    auto run = MakeRun<TPatientImport>();
    run->SetFileName(copy);
    ASSERT_TRUE(run->CheckPassed()) << run->Refusal();
    run->Execute();
    EXPECT_EQ(run->Messages().back().Text, "1 subject read");
    EXPECT_NE(DumpArchive(*target).find("Anna|Berg"), std::string::npos);
}

// Installations made before the encrypted file know only "Velto patients" (which scrambled then)
// and the plain format: the scrambled files they wrote are still read there and here.
TEST(SealedPatientFile, EarlierScrambledFilesAreStillRead) {
    std::string bytes;
    {
        auto source =
            Installation(std::string(kPatientsSql) + "UPDATE Patient SET \"Sequence id\" = 'B1';", kMedicationSql);
        const std::string file = (source->Dir() / "old.svx").string();
        auto run = MakeRun<TPatientExport>();
        ASSERT_TRUE(run->SelectFormat(kScrambledFormat));
        run->SetFileName(file);
        run->Execute();
        ASSERT_TRUE(run->FilePlaced());
        bytes = ReadFile(file);
    }
    EXPECT_FALSE(IsSealed(bytes));
    // Scrambled lines, as earlier versions wrote them.
    EXPECT_EQ(bytes.size(), ExpectedExport().size());
    for (const char* models : {"", "DELETE FROM EXCHANGE WHERE Class = 'TNlScrambledFlexFile';"}) {
        SCOPED_TRACE(*models ? "formats of an earlier installation" : "formats of today");
        auto target = Installation("", models);
        const std::string file = (target->Dir() / "old.svx").string();
        WriteFile(file, bytes);
        auto run = MakeRun<TPatientImport>();
        run->SetFileName(file);
        ASSERT_TRUE(run->CheckPassed()) << run->Refusal();
        EXPECT_FALSE(run->FileSealed());
        EXPECT_EQ(run->CurrentFormat(), *models ? kSealedFormat : kScrambledFormat);
        run->Execute();
        EXPECT_EQ(run->Messages().back().Text, "2 subjects read");
    }
}

}  // namespace
