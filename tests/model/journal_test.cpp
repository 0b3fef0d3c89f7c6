// The journal module on a small model written here, with the country and calculation modules
// attached as the program wires them: dates, values and medication of new journals, the transfer
// mark, a new patient's base values, deleting a patient with everything that belongs to it, the
// age, the journal's position, the identity rule, the protected medication rows, unit and pick
// texts of the values, the diabetes switch and the treatment goals recomputed after a post.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Risks: 2 sex (pick), 4 weight, 5 cholesterol (mmol/l shown in mg/dl), 6 smoking (pick), 7
// diabetes, 8 height, 9 obsolete, 10 hidden by the model, 11 not enabled, 33 BMI.
const char* const kModel = R"sql(
INSERT INTO "Country" ("Country id", "Name", "Separator name", "ISOLanguage", "CalcID", "Enabled",
                       "BirthDateFormat", "PatientIdValidation", "PredictionYears")
VALUES (1, 'Testland', '.', 'te/st', 1, 1, 'dd-mm-yy', 'Birth', 10);
INSERT INTO "Risks" ("Risk id", "Name", "Obsolete", "Group", "Type", "Default", "Decimals", "Dependent",
                     "UnitCategory", "UnitName")
VALUES (2, 'Sex', 0, 2, 2, '1', 0, NULL, NULL, NULL),
       (4, 'Weight', 0, 1, 0, '80', 0, 'BMI', NULL, NULL),
       (5, 'Cholesterol', 0, 1, 1, '5', 2, NULL, 'Cholesterol', 'mmol/l'),
       (6, 'Smoking', 0, 1, 2, '0', 0, NULL, NULL, NULL),
       (7, 'Diabetes', 0, 2, 2, '0', 0, NULL, NULL, NULL),
       (8, 'Height', 0, 2, 0, '175', 0, NULL, NULL, NULL),
       (9, 'Old', 1, 2, 0, '3', 0, NULL, NULL, NULL),
       (10, 'Hidden', 0, 2, 0, '4', 0, NULL, NULL, NULL),
       (11, 'Disabled', 0, 1, 0, '2', 0, NULL, NULL, NULL),
       (33, 'BMI', 0, 1, 0, '25', 1, NULL, NULL, NULL);
INSERT INTO "Risks_P" ("Risk id", "CalcID", "Active", "Visible", "Enabled")
VALUES (2, 1, 1, 1, 1), (4, 1, 1, 1, 1), (5, 1, 1, 1, 1), (6, 1, 1, 1, 1), (7, 1, 1, 1, 1), (8, 1, 1, 1, 1),
       (9, 1, 1, 1, 1), (10, 1, 1, 0, 1), (11, 1, 1, 1, 0), (33, 1, 1, 1, 1);
INSERT INTO "Risks_D" SELECT * FROM "Risks_P";
INSERT INTO "Names" VALUES (1, 5, 1, 'Cholesterol level'), (1, 4, 1, 'Body weight'), (1, 5, 3, 'mg/dl'),
  (1, 6, 2, '[No;0],[Yes;1]'), (1, 2, 2, '[Female;0],[Male;1]');
INSERT INTO "UNITCNV" VALUES ('Cholesterol', 'mmol/l', 'mg/dl', '38.67');
INSERT INTO "CalcModel" VALUES (1, 'Test model');
INSERT INTO "Group_P" VALUES (1, 'All');
INSERT INTO "Group_D" VALUES (1, 'All');
INSERT INTO "General" ("Prediction") VALUES ('10');
INSERT INTO "ID" VALUES ('Birth', 'Result := GetIdentity() = ''0201501234''', '');
INSERT INTO "ItemGroup" VALUES (1, 'Groups'), (2, 'Reserved'), (3, 'Statins');
INSERT INTO "Item" VALUES (1, 'Items', 0), (2, 'Simva', 40), (3, 'Aspirin', 1500);
INSERT INTO "ItemLink" VALUES (1, 3, 2), (1, 3, 3);
)sql";

// A whole-number count from the patient or model database.
int Count(const std::string& database, const std::string& sql) {
    TQuery q;
    q.DatabaseName = database;
    q.SetSQL(sql);
    q.Open();
    return static_cast<int>(q.Fields()[0].AsInteger());
}

// The rows of a data set as "a,b|c,d" (the given fields' display texts, from the first row on).
std::string Rows(TDataSet& ds, const std::vector<std::string>& fields) {
    std::string s;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string row;
        for (const std::string& f : fields) row += (row.empty() ? "" : ",") + ds.FieldByName(f).DisplayText();
        s += (s.empty() ? "" : "|") + row;
    }
    return s;
}

struct JournalTest : ::testing::Test {
    std::unique_ptr<TModelFixture> fixture = TModelFixture::Small(kModel);
    std::unique_ptr<TCountryModule> country = CreateDataModule<TCountryModule>();
    std::unique_ptr<TCalculationModule> calc = CreateDataModule<TCalculationModule>();
    std::unique_ptr<TJournalModule> journal = CreateDataModule<TJournalModule>();
    int changes = 0;
    TSignalConnection changed;

    void SetUp() override {
        journal->SetCountryModule(country.get());
        journal->SetCalculator(calc.get());
        calc->SetCountryModule(country.get());
        changed = journal->OnChanged.Connect([this](TDataSet&) { ++changes; });
    }
    void TearDown() override {
        journal.reset();
        calc.reset();
        country.reset();
    }

    // A new patient through the module (its base values come with it).
    void NewPatient(const std::string& first, double birth = EncodeDate(1950, 1, 2), const std::string& seq = "1234") {
        TSVTable& p = journal->Patient();
        p.Append();
        p.FieldByName("First name").SetAsString(first);
        p.FieldByName("Last name").SetAsString("Hansen");
        p.FieldByName("Birth date").SetAsDateTime(birth);
        p.FieldByName("Sequence id").SetAsString(seq);
        p.Post();
    }
    void NewJournal() { journal->Journal().Append(); }
    // Types a text into the current journal's value of a risk.
    void Type(int riskId, const std::string& field, const std::string& text) {
        TSVTable& exam = journal->Exam();
        ASSERT_TRUE(exam.Locate("Risk id", Variant(riskId)));
        exam.Edit();
        exam.FieldByName(field).SetText(text);
        exam.Post();
    }
    std::string Shown(int riskId, const std::string& field = "Examination") {
        TSVTable& exam = journal->Exam();
        if (!exam.Locate("Risk id", Variant(riskId))) return "(no row)";
        return exam.FieldByName(field).DisplayText();
    }
};

TEST_F(JournalTest, APatientIsNotBornAfterTodayNorCutToItsColumns) {
    NewPatient("Anna");
    TSVTable& p = journal->Patient();
    // Born today is possible, tomorrow not, however the record is posted.
    p.Edit();
    p.FieldByName("Birth date").SetAsDateTime(Date());
    EXPECT_EQ(RaisedBy([&] { journal->CheckBirthDate(); }), TRaised{});
    p.FieldByName("Birth date").SetAsDateTime(Date() + 1);
    EXPECT_EQ(RaisedBy([&] { journal->CheckBirthDate(); }),
              Raise<Exception>("The birth date " + DateToStr(Date() + 1) + " is in the future."));
    EXPECT_EQ(RaisedBy([&] { p.Post(); }),
              Raise<Exception>("The birth date " + DateToStr(Date() + 1) + " is in the future."));
    EXPECT_EQ(p.State(), TDataSetState::dsEdit) << "kept for the user to correct";
    p.Cancel();

    // A typed name fills its column (30 characters, counted as characters, not bytes) or is
    // refused whole.
    const std::string thirty = "Østergård-Brøndum Æblehøj Åsen";
    ASSERT_EQ(thirty.size(), 36u);
    p.Edit();
    p.FieldByName("Last name").SetText(thirty);
    EXPECT_EQ(p.FieldByName("Last name").AsString(), thirty);
    EXPECT_EQ(RaisedBy([&] { p.FieldByName("Last name").SetText(thirty + "s"); }),
              Raise<EConvertError>("Last name: '" + thirty + "s' is longer than 30 characters."));
    EXPECT_EQ(RaisedBy([&] { p.FieldByName("First name").SetText(std::string(31, 'a')); }),
              Raise<EConvertError>("First name: '" + std::string(31, 'a') + "' is longer than 30 characters."));
    EXPECT_EQ(p.FieldByName("Last name").AsString(), thirty);
    EXPECT_EQ(p.FieldByName("First name").AsString(), "Anna");
    p.Post();
}

TEST_F(JournalTest, NewJournalsTakeTheNextFreeDayAndShowTheirPosition) {
    NewPatient("Anna");
    NewPatient("Bent", EncodeDate(1960, 5, 6), "0001");
    const double today = Date();
    // Tomorrow is taken by a journal written elsewhere (the module sees it after its next
    // re-read); Anna's journal on that day does not count for Bent.
    fixture->ExecPatients(R"sql(INSERT INTO "Journal" ("Patient id", "Date") VALUES (2, date('now', '+1 day')),
                                                                              (1, date('now', '+2 day'));)sql");
    for (int i = 0; i < 3; ++i) NewJournal();
    TSVTable& j = journal->Journal();
    std::vector<double> dates;
    for (j.First(); !j.Eof(); j.Next()) dates.push_back(j.FieldByName("Date").AsDateTime());
    EXPECT_EQ(dates, (std::vector<double>{today, today + 1, today + 2, today + 3}));
    j.First();
    EXPECT_EQ(j.FieldByName("CalcID").AsInteger(), 1);  // the model the journal was made under
    j.Next();
    EXPECT_EQ(j.FieldByName("RecordIndicator").AsString(), "2/4");
}

TEST_F(JournalTest, NewJournalCopiesValuesWithMarkAndMedication) {
    NewPatient("Anna");
    NewJournal();
    // The first journal has no journal before it: the defaults, and no medication to copy.
    EXPECT_EQ(Rows(journal->Exam(), {"Risk id", "Examination", "Treatment"}),
              "4,80 *,80|5,193.35 *,193.35|6,No *,No|33,25 *,25");
    EXPECT_EQ(journal->JournalLink().RecordCount(), 0);
    Type(4, "Examination", "92");
    Type(4, "Treatment", "85");
    EXPECT_EQ(Shown(4), "92");
    TSVTable& links = journal->JournalLink();
    links.Append();
    links.FieldByName("GroupID").SetAsInteger(3);
    links.FieldByName("ItemID").SetAsInteger(2);
    links.Post();

    NewJournal();
    EXPECT_EQ(journal->Journal().FieldByName("RecordIndicator").AsString(), "2/2");
    EXPECT_EQ(Rows(journal->Exam(), {"Risk id", "Examination", "Treatment"}),
              "4,92 *,85|5,193.35 *,193.35|6,No *,No|33,25 *,25");
    EXPECT_EQ(Rows(links, {"GroupID", "ItemID"}), "3,2");
    Type(4, "Examination", "90");
    EXPECT_EQ(Shown(4), "90");
    EXPECT_EQ(Shown(6), "No *");
    journal->HideTransferMark = true;
    EXPECT_EQ(Shown(6), "No");
    EXPECT_EQ(Count("PatientAlias", R"(SELECT COUNT(*) FROM Exam WHERE "Transferred" = 1)"), 6);
}

TEST_F(JournalTest, NewPatientGetsBaseDefaultsQuietly) {
    int scrolls = 0;
    const TSignalConnection scrolled = journal->OnPatientScroll.Connect([&](TDataSet&) { ++scrolls; });
    const int calcCount = calc->CalcCount;
    NewPatient("Anna");
    EXPECT_FALSE(journal->Inserting());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(calc->CalcCount, calcCount);
    // Visible, non-obsolete patient-level risks only; the diabetes flag is stored but filtered.
    EXPECT_EQ(journal->Base().RecNo(), 1);
    EXPECT_EQ(Rows(journal->Base(), {"Risk id", "Examination"}), "2,Male|8,175");
    EXPECT_EQ(Count("PatientAlias", R"(SELECT COUNT(*) FROM Base WHERE "Risk id" = 7 AND "Examination" = 0)"), 1);
    TSVTable& p = journal->Patient();
    EXPECT_FALSE(p.FieldByName("Export").AsBoolean());
    EXPECT_FALSE(p.FieldByName("Test").AsBoolean());
    EXPECT_EQ(p.FieldByName("FullName").AsString(), "Anna Hansen");
}

TEST_F(JournalTest, InitBaseMarksTheDiabeticAndKeepsExistingRows) {
    NewPatient("Anna");
    TSVTable& base = journal->Base();
    base.SetFiltered(false);
    ASSERT_TRUE(base.Locate("Risk id", Variant(8)));
    base.Edit();
    base.FieldByName("Examination").SetAsFloat(190);
    base.Post();
    journal->InitBase(base, true);
    EXPECT_EQ(base.RecNo(), 1);
    EXPECT_EQ(Rows(base, {"Risk id", "Examination"}), "2,Male|7,1|8,175");
}

TEST_F(JournalTest, BaseDefaultsAreReadWithAPointWhateverTheUsersSeparator) {
    TSVRiskTable& risks = country->Risks();
    ASSERT_TRUE(risks.Locate("Risk id", Variant(8)));
    risks.Edit();
    risks.FieldByName("Default").SetAsString("175.5");
    risks.Post();
    TDecimalSeparatorGuard comma(',');
    NewPatient("Anna");
    ASSERT_TRUE(journal->Base().Locate("Risk id", Variant(8)));
    EXPECT_EQ(journal->Base().FieldByName("Examination").AsFloat(), 175.5);
}

TEST_F(JournalTest, DeletingAPatientRemovesEverythingOfIt) {
    NewPatient("Anna");
    NewJournal();
    NewJournal();
    TSVTable& links = journal->JournalLink();
    links.Append();
    links.FieldByName("GroupID").SetAsInteger(3);
    links.FieldByName("ItemID").SetAsInteger(3);
    links.Post();
    NewPatient("Bent", EncodeDate(1960, 5, 6), "0001");
    NewJournal();
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Exam"), 12);

    ASSERT_TRUE(journal->Patient().Locate("First name", Variant("Anna")));
    const int anna = static_cast<int>(journal->Patient().FieldByName("Patient id").AsInteger());
    journal->Patient().Delete();
    EXPECT_FALSE(journal->Deleting());
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Base WHERE \"Patient id\" = " + std::to_string(anna)), 0);
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Journal WHERE \"Journal id\" <> 1"), 1);
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Exam"), 4);
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Base"), 3);  // Bent's, his flag included
    // The catalogue's rows (pseudo-journal 1) stay.
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM ItemLink"), 2);
    EXPECT_EQ(journal->Patient().RecordCount(), 1);
}

// Makes a data set event raise once, in place of its handler; the handler answers again after
// that and is given back when the guard goes.
class FailOnce {
public:
    explicit FailOnce(TDataSet::TDataSetNotify& event) : event_(event), saved_(event) {
        event_ = [this](TDataSet& ds) {
            if (!failed_) {
                failed_ = true;
                throw Exception("refused");
            }
            if (saved_) saved_(ds);
        };
    }
    ~FailOnce() { event_ = saved_; }
    FailOnce(const FailOnce&) = delete;
    FailOnce& operator=(const FailOnce&) = delete;

private:
    TDataSet::TDataSetNotify& event_;
    TDataSet::TDataSetNotify saved_;
    bool failed_ = false;
};

// A delete or insert that fails half-way must not leave the module believing it is still
// deleting or inserting: the journal's scroll handling would stay silent until it is rebuilt.
TEST_F(JournalTest, AFailedDeleteOrInsertLeavesScrollHandlingOn) {
    NewPatient("Anna");
    NewJournal();
    NewJournal();
    TJournalModule& m = *journal;
    struct Case {
        const char* what;
        TDataSet::TDataSetNotify& failing;
        std::function<void()> action;
    } cases[] = {
        {"journal delete, a value refuses to go", m.Exam().BeforeDelete, [&] { m.Journal().Delete(); }},
        {"patient delete, a base value refuses to go", m.Base().BeforeDelete, [&] { m.Patient().Delete(); }},
        {"journal insert, a copied value fails", m.Exam().AfterPost, [&] { NewJournal(); }},
        {"patient insert, a base value fails", m.Base().AfterPost,
         [&] { NewPatient("Bent", EncodeDate(1960, 5, 6), "0001"); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const FailOnce fail(c.failing);
            EXPECT_EQ(ErrorOf(c.action), "refused");
        }
        EXPECT_FALSE(m.Deleting());
        EXPECT_FALSE(m.Inserting());
        ASSERT_TRUE(m.Patient().Locate("First name", Variant("Anna")));
        const int before = changes;
        m.Journal().Last();
        m.Journal().First();
        EXPECT_GT(changes, before);
    }
}

TEST_F(JournalTest, AgeIsWholeYearsOrTheOverride) {
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    const double birthdayToday = EncodeDate(y - 40, m, d);
    struct Case {
        const char* name;
        Variant birth;
        int override_;
        int age;
    } cases[] = {
        {"no birth date", Variant(), 0, -1},
        {"birthday today", Variant::DateTime(birthdayToday), 0, 40},
        {"birthday tomorrow", Variant::DateTime(birthdayToday + 1), 0, 39},
        {"override", Variant(), 55, 55},
    };
    NewPatient("Anna");
    TSVTable& p = journal->Patient();
    for (const Case& c : cases) {
        p.Edit();
        p.FieldByName("Birth date").SetValue(c.birth);
        journal->AgeOverride = c.override_;
        EXPECT_EQ(journal->PatientAge(), c.age) << c.name;
        p.Cancel();
    }
}

TEST_F(JournalTest, IdentityFollowsTheCountryRule) {
    NewPatient("Anna");
    EXPECT_EQ(journal->GetIdentity(), "0201501234");
    EXPECT_TRUE(journal->ValidateIdentity());
    TSVTable& p = journal->Patient();
    p.Edit();
    p.FieldByName("Sequence id").SetAsString("9999");
    EXPECT_EQ(journal->GetIdentity(), "0201509999");
    EXPECT_EQ(ErrorOf<Exception>([&] { p.Post(); }), "Patient ID error");
    EXPECT_EQ(p.State(), TDataSetState::dsEdit);
    p.Cancel();
    fixture->ExecModel(R"sql(UPDATE "ID" SET "Expression" = 'Result := ' WHERE "Name" = 'Birth';)sql");
    MediatorDataModule->ID().Refresh();
    EXPECT_NE(ErrorOf<EExprError>([&] { journal->ValidateIdentity(); }), "(no error)");
}

TEST_F(JournalTest, ReservedMedicationRowsAreNotDeleted) {
    ScriptedPrompt prompt;
    prompt.ExpectMessage("Reserved word must not be deleted!");
    TSVTable& groups = journal->Group();
    ASSERT_TRUE(groups.Locate("ID", Variant(2)));
    EXPECT_EQ(ErrorOf<EAbort>([&] { groups.Delete(); }), "Operation aborted");
    ASSERT_TRUE(groups.Locate("ID", Variant(3)));
    groups.Delete();
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM ItemGroup"), 2);

    TSVTable& items = journal->Item();
    items.Open();
    items.SetFiltered(false);
    ASSERT_TRUE(items.Locate("ID", Variant(1)));
    EXPECT_EQ(ErrorOf<EAbort>([&] { items.Delete(); }), "Operation aborted");
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM Item"), 3);
}

TEST_F(JournalTest, TheCataloguesPseudoJournalIsNoExaminationOfAnyPatient) {
    // Every new patient database holds journal 1, which belongs to no patient, so the first
    // real examination is numbered after it and starts without medication.
    for (const std::string& file : {fixture->PatientFile(), std::string(VELTO_SHARE_DIR "/VeltoPatients.db")}) {
        SCOPED_TRACE(file);
        TConnection db;
        db.OpenOrRaise(file, SQLITE_OPEN_READONLY);
        TStatement q;
        q.Prepare(db.Get(), "SELECT COUNT(*) FROM Journal WHERE \"Journal id\" = 1 AND \"Patient id\" IS NULL");
        ASSERT_EQ(sqlite3_step(q.Get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(q.Get(), 0), 1);
    }
    NewPatient("Anna");
    NewJournal();
    EXPECT_GT(journal->Journal().FieldByName("Journal id").AsInteger(), 1);
    EXPECT_EQ(journal->JournalLink().RecordCount(), 0);
    journal->Journal().Delete();
    journal->Patient().Delete();
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM ItemLink"), 2);
    EXPECT_EQ(Count("PatientAlias", "SELECT COUNT(*) FROM Journal WHERE \"Journal id\" = 1"), 1);
}

TEST_F(JournalTest, DeletingAnOldRealJournalOneKeepsTheCatalogue) {
    // A database made before journal 1 was reserved may hold an examination of that number.
    NewPatient("Anna");
    const int64_t anna = journal->Patient().FieldByName("Patient id").AsInteger();
    fixture->ExecPatients("DELETE FROM Journal; INSERT INTO Journal (\"Journal id\", \"Patient id\", \"Date\") VALUES (1, " +
                          std::to_string(anna) + ", '2020-01-01');");
    journal->Journal().Refresh();
    ASSERT_EQ(journal->Journal().FieldByName("Journal id").AsInteger(), 1);
    journal->Journal().Delete();
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM ItemLink"), 2);

    fixture->ExecPatients("INSERT INTO Journal (\"Journal id\", \"Patient id\", \"Date\") VALUES (1, " +
                          std::to_string(anna) + ", '2020-01-01');");
    journal->Journal().Refresh();
    journal->Patient().Delete();
    EXPECT_EQ(Count("ApplicationAlias", "SELECT COUNT(*) FROM ItemLink"), 2);
}

TEST_F(JournalTest, LinkOffersTheItemsOfTheCurrentGroup) {
    TSVTable& groups = journal->Group();
    ASSERT_TRUE(groups.Locate("ID", Variant(3)));
    EXPECT_EQ(Rows(journal->Link(), {"FullName"}), "Aspirin (1.5 g)|Simva (40 mg)");
    ASSERT_TRUE(groups.Locate("ID", Variant(2)));
    EXPECT_EQ(journal->Link().RecordCount(), 0);
}

TEST_F(JournalTest, ValuesAreTypedInDisplayUnitsOrPickTexts) {
    NewPatient("Anna");
    NewJournal();
    struct Case {
        int riskId;
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {
        {5, "232 mg/dl", 232 / 38.67, "232.00"},
        {5, "5.2 mmol/l", 5.2, "201.08"},
        {6, "yes", 1, "Yes"},
        {4, "81.5", 81.5, "81.5"},
    };
    for (const Case& c : cases) {
        Type(c.riskId, "Examination", c.typed);
        EXPECT_NEAR(journal->Exam().FieldByName("Examination").AsFloat(), c.stored, 1e-9) << c.typed;
        EXPECT_EQ(Shown(c.riskId), c.shown) << c.typed;
    }
    ASSERT_TRUE(journal->Exam().Locate("Risk id", Variant(5)));
    EXPECT_EQ(journal->Exam().FieldByName("Locale name").AsString(), "Cholesterol level (mg/dl)");
    ASSERT_TRUE(journal->Exam().Locate("Risk id", Variant(4)));
    EXPECT_EQ(journal->Exam().FieldByName("Locale name").AsString(), "Body weight");
    EXPECT_TRUE(journal->Exam().FieldByName("Enabled").AsBoolean());
    journal->Exam().Edit();
    EXPECT_EQ(ErrorOf<EConvertError>([&] { journal->Exam().FieldByName("Examination").SetText("abc"); }),
              "Body weight: 'abc' is not a number (the decimal separator is '.').");
    journal->Exam().Cancel();
}

TEST_F(JournalTest, DiabetesSwitchFlipsOnlyWithAHandler) {
    TSVSwitch& sw = MediatorDataModule->DiabetesSwitch();
    NewPatient("Anna");
    journal->SetDiabetes(true);
    EXPECT_FALSE(sw.Diabetes());
    int flips = 0;
    const TSignalConnection flipped = journal->OnDiabetesChanged.Connect([&](TComponent& sender) {
        EXPECT_EQ(&sender, journal.get());
        ++flips;
    });
    journal->SetDiabetes(false);
    EXPECT_EQ(flips, 0);  // the switch is off already
    // The patient's flag is edited and the next patient scroll follows it.
    TSVTable& base = journal->Base();
    base.SetFiltered(false);
    ASSERT_TRUE(base.Locate("Risk id", Variant(7)));
    base.Edit();
    base.FieldByName("Examination").SetAsFloat(1);
    EXPECT_TRUE(sw.Diabetes());
    EXPECT_EQ(flips, 1);
    base.Post();
    base.SetFiltered(true);
    NewPatient("Bent", EncodeDate(1960, 5, 6), "0001");
    flips = 0;
    journal->Patient().First();
    EXPECT_TRUE(sw.Diabetes());
    journal->Patient().Next();
    EXPECT_FALSE(sw.Diabetes());
    journal->Patient().First();
    EXPECT_TRUE(sw.Diabetes());
    EXPECT_EQ(flips, 3);
}

TEST_F(JournalTest, ThePatientsDiabetesIsStoredWithItsRowMadeWhenMissing) {
    TSVSwitch& sw = MediatorDataModule->DiabetesSwitch();
    int flips = 0;
    const TSignalConnection flipped = journal->OnDiabetesChanged.Connect([&](TComponent&) { ++flips; });
    NewPatient("Anna");
    // A patient stored before the flag was kept has no row of it.
    const int64_t id = journal->Patient().FieldByName("Patient id").AsInteger();
    fixture->ExecPatients("DELETE FROM Base WHERE \"Risk id\" = 7");
    journal->Base().Refresh();
    TSVTable& base = journal->Base();
    ASSERT_TRUE(base.Locate("Risk id", Variant(8)));
    const std::string flag = "SELECT count(*) FROM Base WHERE \"Patient id\" = " + std::to_string(id) +
                             " AND \"Risk id\" = 7 AND Examination = ";
    for (const bool diabetic : {true, false, true}) {
        SCOPED_TRACE(diabetic);
        changes = 0;
        journal->SetPatientDiabetes(diabetic);
        EXPECT_EQ(Count("PatientAlias", flag + (diabetic ? "1" : "0")), 1);
        EXPECT_EQ(journal->PatientDiabetic(), diabetic);
        EXPECT_EQ(sw.Diabetes(), diabetic);
        EXPECT_GE(changes, 1) << "recalculated";
        // The flag stays out of the base values, and the cursor where it was.
        EXPECT_TRUE(base.Filtered());
        EXPECT_EQ(base.FieldByName("Risk id").AsInteger(), 8);
        EXPECT_EQ(base.State(), TDataSetState::dsBrowse);
    }
    EXPECT_EQ(flips, 3);
    // A patient still being entered has nothing to store it with.
    journal->Patient().Append();
    EXPECT_EQ(RaisedBy([&] { journal->SetPatientDiabetes(true); }), Raise<EAbort>("Operation aborted"));
    journal->Patient().Cancel();
}

TEST_F(JournalTest, PostedValuesReachTheCalculatorAndItsGoals) {
    NewPatient("Anna");
    NewJournal();
    const int calcCount = calc->CalcCount;
    changes = 0;
    Type(4, "Examination", "81");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(calc->CalcCount, calcCount + 1);
    TSVTable& snapshotExam = calc->CalcJournal().Exam();
    ASSERT_TRUE(snapshotExam.Locate("Risk id", Variant(4)));
    EXPECT_EQ(snapshotExam.FieldByName("Examination").AsFloat(), 81);
    EXPECT_EQ(Shown(33), "25 *");  // no goals without the flag

    journal->ApplyGoals = true;
    Type(4, "Examination", "100");
    // Weight's dependants list BMI: 100 / 1.75² from the height's default. The module took the
    // snapshot's rows back and stays on the weight.
    EXPECT_EQ(journal->Exam().FieldByName("Risk id").AsInteger(), 4);
    ASSERT_TRUE(journal->Exam().Locate("Risk id", Variant(33)));
    EXPECT_NEAR(journal->Exam().FieldByName("Examination").AsFloat(), 100 / (1.75 * 1.75), 1e-9);
    EXPECT_EQ(Count("PatientAlias", R"(SELECT COUNT(*) FROM Exam WHERE "Risk id" = 33 AND "Examination" > 32.6)"), 1);
}

TEST_F(JournalTest, SnapshotOpensEmptyAndTakesCopies) {
    NewPatient("Anna");
    TJournalModule snapshot(nullptr, true);
    snapshot.DoCreate();
    EXPECT_TRUE(snapshot.Patient().Active());
    EXPECT_TRUE(snapshot.Patient().IsEmpty());
    journal->AgeOverride = 33;
    snapshot.AssignFrom(*journal);
    EXPECT_EQ(snapshot.Patient().FieldByName("First name").AsString(), "Anna");
    EXPECT_EQ(snapshot.PatientAge(), 33);
    EXPECT_EQ(Rows(snapshot.Base(), {"Risk id"}), "2|8");
}

}  // namespace
