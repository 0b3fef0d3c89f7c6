// The archive's identity rules on the shipped model and a real patient database: the century of
// a typed birth date (two-digit years only), automatic sequence numbers (highest in use plus one,
// blanks, dates written without a time of day, the end of the four digits), the Danish identity
// rule, the duplicate question with its three answers, deleting with its question, the
// test-patient test, the closing rule, and the files that keep typing nobody could save.
#include "core/base/Formats.h"
#include "model/central/MediatorDM.h"
#include "model/archive/PatientArchive.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace velto;
using namespace velto::test;

namespace {

struct ArchiveTest : ::testing::Test {
    std::unique_ptr<TModelFixture> fixture = TModelFixture::Shipped();
    std::unique_ptr<TCountryModule> country = CreateDataModule<TCountryModule>();
    std::unique_ptr<TJournalModule> journal = CreateDataModule<TJournalModule>();
    TPatientArchive archive{*journal};
    TFormatSettings saved = FormatSettings();

    void SetUp() override {
        journal->SetCountryModule(country.get());
        Region("en/gb");
    }
    void TearDown() override {
        FormatSettings() = saved;
        journal.reset();
        country.reset();
    }
    void Region(const std::string& language) {
        ASSERT_TRUE(country->LocateLanguage(language));
        FormatSettings().ShortDateFormat = country->BirthDateFormat();
        FormatSettings().DateSeparator = '-';
    }
    // A new patient as the window makes one: birth date, then the sequence id (automatic when
    // none is given), then the save.
    TPatientSaveOutcome Add(const std::string& last, TDateTime birth, const std::string& sequence = "") {
        archive.NewPatient();
        TSVTable& p = journal->Patient();
        p.FieldByName("Last name").SetAsString(last);
        p.FieldByName("Birth date").SetAsDateTime(birth);
        if (sequence.empty()) archive.AssignSequenceId();
        else p.FieldByName("Sequence id").SetAsString(sequence);
        archive.CheckPatientId();
        return archive.SavePatient();
    }
    std::string Current() { return journal->Patient().FieldByName("Last name").AsString(); }
};

}  // namespace

TEST_F(ArchiveTest, CenturyOfTypedBirthDates) {
    const TDateTime now = EncodeDate(2026, 12, 18) + 0.5;
    struct Case {
        const char* format;
        const char* typed;
        TDateTime stored;  // 0: stays as typed
    };
    const Case cases[] = {
        {"dd-mm-yy", "12-05-45", EncodeDate(1945, 5, 12)},
        {"dd-mm-yy", "120545", EncodeDate(1945, 5, 12)},
        {"dd-mm-yy", "12-05-25", 0},                        // already in the past
        {"dd-mm-yy", "18-12-26", 0},                        // born today
        {"dd-mm-yy", "29-02-28", EncodeDate(1928, 2, 29)},  // a leap day stays one
        {"dd-mm-yy", "12-05-2045", 0},                      // four digits mean what they say
        {"dd-mm-yyyy", "12-05-2031", 0},
        {"dd-mm-yyyy", "12052031", 0},
        {"dd-mm-yyyy", "12-05-31", EncodeDate(1931, 5, 12)},
        {"mm-dd-yy", "05-12-45", EncodeDate(1945, 5, 12)},
        {"dd-mm-yy", "not a date", 0},
        {"dd-mm-yy", "", 0},
    };
    for (const Case& c : cases) {
        FormatSettings().ShortDateFormat = c.format;
        const std::optional<TDateTime> corrected = TPatientArchive::CenturyCorrection(c.typed, now);
        EXPECT_EQ(corrected.value_or(0), c.stored) << c.format << " " << c.typed;
    }
}

TEST_F(ArchiveTest, AutomaticNumbersAreTheHighestInUsePlusOne) {
    ASSERT_TRUE(country->PatientIdAutoNumber());
    const TDateTime born = EncodeDate(1950, 3, 1);
    EXPECT_EQ(Add("Ager", born), TPatientSaveOutcome::Saved);
    EXPECT_EQ(journal->Patient().FieldByName("Sequence id").AsString(), "0001");
    EXPECT_EQ(Add("Berg", born), TPatientSaveOutcome::Saved);
    EXPECT_EQ(journal->Patient().FieldByName("Sequence id").AsString(), "0002");
    EXPECT_EQ(archive.NextSequenceId(EncodeDate(1950, 3, 2)), "0001") << "another day counts on its own";

    // The highest number, not the last record's; next to a blank one "0001" is free; a date
    // written by another program without a time of day is the same day.
    fixture->ExecPatients(R"sql(
        INSERT INTO "Patient" ("Last name", "Birth date", "Sequence id", "Export", "Test")
        VALUES ('Dahl', '1950-03-01', '0007', 0, 0), ('Eng', '1950-03-01 00:00:00', '0003', 0, 0),
               ('Fog', '1961-01-01', '', 0, 0), ('Gram', '1962-01-01', NULL, 0, 0);)sql");
    EXPECT_EQ(archive.NextSequenceId(born), "0008");
    EXPECT_EQ(archive.NextSequenceId(EncodeDate(1961, 1, 1)), "0001");
    EXPECT_EQ(archive.NextSequenceId(EncodeDate(1962, 1, 1)), "0001");
    // A blank sequence id and a missing one are the same key.
    ScriptedPrompt prompt;
    prompt.ExpectDialog("Patient ID already exists.\r\nGo to patient?", mrYes);
    EXPECT_EQ(Add("Ny", EncodeDate(1962, 1, 1), " "), TPatientSaveOutcome::WentToExisting);
    EXPECT_EQ(Current(), "Gram");

    fixture->ExecPatients(R"sql(
        INSERT INTO "Patient" ("Last name", "Birth date", "Sequence id", "Export", "Test")
        VALUES ('Holm', '1970-01-01 00:00:00', '9999', 0, 0), ('Juul', '1971-01-01 00:00:00', '00AB', 0, 0);)sql");
    EXPECT_EQ(RaisedBy([&] { archive.NextSequenceId(EncodeDate(1970, 1, 1)); }),
              Raise<Exception>("No free sequence id for the birth date 01-01-1970."));
    EXPECT_EQ(RaisedBy([&] { archive.NextSequenceId(EncodeDate(1971, 1, 1)); }),
              Raise<EConvertError>("'00AB' is not a valid integer value"));
}

TEST_F(ArchiveTest, DanishIdentityAndTheDuplicateQuestion) {
    Region("da/dk");
    ScriptedPrompt prompt;
    const TDateTime born = EncodeDate(1950, 3, 1);
    EXPECT_EQ(Add("Ager", born, "1234"), TPatientSaveOutcome::Saved);
    const int stored = archive.Count();

    // The identity rule: ten digits, birth date first.
    archive.NewPatient();
    TSVTable& p = journal->Patient();
    p.FieldByName("Birth date").SetAsDateTime(born);
    p.FieldByName("Sequence id").SetAsString("12A4");
    EXPECT_EQ(RaisedBy([&] { archive.CheckPatientId(); }), Raise<Exception>("Invalid patient id"));
    p.FieldByName("Sequence id").SetAsString("1234");
    archive.CheckPatientId();

    const std::string question = "Patient ID already exists.\r\nGo to patient?";
    // No: the record stays for correction.
    prompt.ExpectDialog(question, mrNo);
    EXPECT_EQ(RaisedBy([&] { archive.SavePatient(); }), Raise<EAbort>("Operation aborted"));
    EXPECT_EQ(p.State(), TDataSetState::dsInsert);
    // Cancel: the new record goes.
    prompt.ExpectDialog(question, mrCancel);
    EXPECT_EQ(archive.SavePatient(), TPatientSaveOutcome::Discarded);
    EXPECT_EQ(p.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(archive.Count(), stored);
    // Yes: the existing patient becomes current.
    prompt.ExpectDialog(question, mrYes);
    EXPECT_EQ(Add("Ny", born, "1234"), TPatientSaveOutcome::WentToExisting);
    EXPECT_EQ(Current(), "Ager");
    EXPECT_EQ(archive.Count(), stored);

    // Any other error of the save is raised, with the edit kept.
    ASSERT_TRUE(p.Locate("Last name", Variant("Ager")));
    p.Edit();
    p.FieldByName("Sequence id").SetAsString("12");
    EXPECT_EQ(RaisedBy([&] { archive.SavePatient(); }), Raise<Exception>("Patient ID error"));
    EXPECT_EQ(p.State(), TDataSetState::dsEdit);
    EXPECT_EQ(p.FieldByName("Sequence id").AsString(), "12");
    p.Cancel();
}

TEST_F(ArchiveTest, DeletingAsksFirstAndTakesEverything) {
    ScriptedPrompt prompt;
    ASSERT_EQ(Add("Ager", EncodeDate(1950, 3, 1)), TPatientSaveOutcome::Saved);
    journal->Patient().Edit();
    journal->Patient().FieldByName("First name").SetAsString("Anna");
    journal->Journal().Append();
    const int stored = archive.Count();

    prompt.ExpectWarning("Delete patient Anna Ager including all examinations?", mrNo);
    EXPECT_FALSE(archive.DeletePatient());
    EXPECT_EQ(archive.Count(), stored);
    prompt.ExpectWarning("Delete patient Anna Ager including all examinations?", mrYes);
    EXPECT_TRUE(archive.DeletePatient());
    EXPECT_EQ(archive.Count(), stored - 1);
    EXPECT_FALSE(journal->Patient().Locate("Last name", Variant("Ager")));
    TQuery left;
    left.DatabaseName = "PatientAlias";
    left.SetSQL("SELECT COUNT(*) FROM \"Journal\" j LEFT JOIN \"Patient\" p USING (\"Patient id\") "
                "WHERE p.\"Patient id\" IS NULL AND j.\"Journal id\" <> 1");
    left.Open();
    EXPECT_EQ(left.Fields()[0].AsInteger(), 0) << "no journal is left without its patient";

    // The question can be switched off.
    Settings().SetConfirmPatientDelete(false);
    ASSERT_EQ(Add("Berg", EncodeDate(1950, 3, 1)), TPatientSaveOutcome::Saved);
    EXPECT_TRUE(archive.DeletePatient());
    EXPECT_EQ(archive.Count(), stored - 1);
}

TEST_F(ArchiveTest, TheTestPatientUnlessIgnored) {
    fixture->ExecPatients(R"sql(INSERT INTO "Patient" ("Last name", "Birth date", "Sequence id", "Export", "Test")
                                VALUES ('Test', '1960-01-01', '0001', 0, 1), ('Real', '1960-01-01', '0002', 0, 0);)sql");
    journal->Patient().Refresh();
    ASSERT_TRUE(journal->Patient().Locate("Last name", Variant("Test")));
    EXPECT_TRUE(archive.IsTestPatient());
    Settings().SetIgnoreTestPatient(true);
    EXPECT_FALSE(archive.IsTestPatient());
    Settings().SetIgnoreTestPatient(false);
    ASSERT_TRUE(journal->Patient().Locate("Last name", Variant("Real")));
    EXPECT_FALSE(archive.IsTestPatient());
}

TEST_F(ArchiveTest, ClosingRule) {
    ScriptedPrompt prompt;
    TSVTable& p = journal->Patient();
    // Whatever the installation shipped, start from an empty archive.
    fixture->ExecPatients("DELETE FROM \"Patient\" WHERE \"Patient id\" > 0");
    p.Refresh();
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::MayClose) << "an empty archive";

    archive.NewPatient();
    prompt.ExpectDialog("Date of birth missing.\r\nDiscard the new patient?", mrNo);
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::Stay);
    EXPECT_EQ(p.State(), TDataSetState::dsInsert);
    prompt.ExpectDialog("Date of birth missing.\r\nDiscard the new patient?", mrYes);
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::MayClose);
    EXPECT_EQ(p.State(), TDataSetState::dsBrowse);

    ASSERT_EQ(Add("Ager", EncodeDate(1950, 3, 1)), TPatientSaveOutcome::Saved);
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::MayClose);
    p.Edit();
    p.FieldByName("Birth date").Clear();
    prompt.ExpectDialog("Date of birth missing.\r\nDiscard the changes to this patient?", mrYes);
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::MayClose);
    EXPECT_FALSE(p.FieldByName("Birth date").IsNull());

    fixture->ExecPatients(R"sql(INSERT INTO "Patient" ("Last name", "Export", "Test") VALUES ('Nodate', 0, 0);)sql");
    p.Refresh();
    ASSERT_TRUE(p.Locate("Last name", Variant("Nodate")));
    prompt.ExpectDialog("Date of birth missing.", mrOk);
    EXPECT_EQ(archive.CheckClose(), TArchiveCloseCheck::Stay);
}

// Each kept patient gets a file of its own, never one kept before, readable by its owner only; a
// folder that cannot take it is an error naming the file.
TEST_F(ArchiveTest, KeptTypingGetsAFileOfItsOwn) {
    const std::string folder = (fixture->Dir() / "kept").string();
    const std::string first = TPatientArchive::KeepTypedPatient(folder, "Invalid patient id", {{"Last name", "Ørum"}});
    const std::string second = TPatientArchive::KeepTypedPatient(folder, "Key violation.", {{"Last name", "Ørum"}});
    EXPECT_NE(first, second);
    EXPECT_EQ(TPatientArchive::KeptPatientFiles(folder), (std::vector<std::string>{first, second}));
    std::stringstream text;
    text << std::ifstream(first).rdbuf();
    EXPECT_EQ(text.str(), "Reason=Invalid patient id\nLast name=Ørum\n");
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(second).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(TPatientArchive::KeptPatientFiles((fixture->Dir() / "none").string()).empty());

    std::ofstream(fixture->Dir() / "file") << "not a folder";
    const std::string error = ErrorOf([&] { TPatientArchive::KeepTypedPatient((fixture->Dir() / "file").string(), "x", {}); });
    EXPECT_EQ(error.rfind("Cannot create file \"" + (fixture->Dir() / "file").string() + "/unsaved-patient-", 0), 0u) << error;
    EXPECT_NE(error.find(". Not a directory"), std::string::npos) << error;
}
