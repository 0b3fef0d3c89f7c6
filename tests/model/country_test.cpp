// The country modules on a two-country model written here: risk names in the country's language
// and their fallbacks, tables that follow the current country and the diabetes switch, country
// changes with the pick list rebuilt, the doctors, and values turned into texts and back (range
// question, unit conversion, invalid numbers). One test runs on the shipped model.
#include "core/base/Formats.h"
#include "model/country/CountryModule.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"
#include "units/VTConvertField.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

const char* const kModel = R"sql(
INSERT INTO "Country" ("Country id", "Name", "Separator name", "ISOLanguage", "CalcID", "ScaleFactor", "Enabled",
                       "BirthDateFormat", "PatientIdValidation", "PatientIdAutoNumber", "PredictionYears")
VALUES (1, 'Northland', '.', 'no/nl', 1, 10, 1, 'dd-mm-yyyy', 'Plain', 1, 10),
       (2, 'Southland', ',', 'so/sl', 2, 50, 1, 'dd-mm-yy', 'Strict', 0, 5);
INSERT INTO "Risks" ("Risk id", "Name", "Obsolete", "Group", "Type", "Decimals", "Min", "Max", "UnitCategory", "UnitName")
VALUES (1, 'SBP', 0, 1, 1, 0, 70, 260, 'Pressure', 'mmHg'),
       (3, 'Smoking', 0, 1, 2, 0, 0, 2, NULL, NULL),
       (5, 'Cholesterol', 0, 1, 1, 1, 2, 6, 'Cholesterol', 'mmol/l'),
       (9, 'Unnamed', 0, 2, 0, 0, NULL, NULL, NULL, NULL);
INSERT INTO "Risks_P" ("Risk id", "CalcID", "Active", "Visible") VALUES (1, 1, 1, 1), (3, 1, 1, 0), (5, 1, 0, 1);
INSERT INTO "Risks_D" ("Risk id", "CalcID", "Active", "Visible") VALUES (1, 1, 0, 0);
INSERT INTO "Names" VALUES
  (1, 1, 1, 'Blood pressure'), (1, 3, 1, 'Smoking habit'), (1, 5, 1, 'Cholesterol level'),
  (1, 3, 2, '[''Non smoker'';0],[Smoker;1],[Heavy;5]'), (1, 5, 2, '(150;250;50)'), (1, 5, 3, 'mg/dl'),
  (2, 1, 1, 'Blodtryk'), (2, 5, 2, '(2;3;0.5)');
INSERT INTO "Compose_P" ("Country id", "Name", "Type", "Expression")
VALUES (1, 'North head', 1, 'p1'), (2, 'South head', 1, 'p2');
INSERT INTO "Compose_D" ("Country id", "Name", "Type", "Expression") VALUES (1, 'North diabetic', 1, 'd1');
INSERT INTO "Colors" VALUES (1, 20, 'High', 2), (1, 10, 'Low', 1), (2, 5, 'Low', 3);
INSERT INTO "UNITCNV" VALUES ('Cholesterol', 'mmol/l', 'mg/dl', '38.67');
)sql";

// The rows of a data set as "a,b|c,d" (the given fields of each row, from the first row on).
std::string Rows(TDataSet& ds, const std::vector<std::string>& fields) {
    std::string s;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string row;
        for (const std::string& f : fields) row += (row.empty() ? "" : ",") + ds.FieldByName(f).AsString();
        s += (s.empty() ? "" : "|") + row;
    }
    return s;
}

std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : "|") + item;
    return s;
}

struct CountryTest : ::testing::Test {
    std::unique_ptr<TModelFixture> fixture = TModelFixture::Small(kModel);
    std::unique_ptr<TCountryModule> country;
    int changes = 0;
    TSignalConnection changed;

    void SetUp() override {
        fixture->ExecPatients(R"sql(INSERT INTO "Doctors" ("Name") VALUES ('Dr. Berg'), ('Dr. Aas');)sql");
        // The handler is there before the tables open: opening must not fire it.
        country = std::make_unique<TCountryModule>();
        changed = country->OnCountryChanged.Connect([this](TComponent& sender) {
            EXPECT_EQ(&sender, country.get());
            ++changes;
        });
        country->DoCreate();
    }
    void TearDown() override { country.reset(); }
};

// A one-record exam with a risk field that stores in mmol/l and shows in mg/dl.
struct ExamRecord {
    TClientDataSet ds;
    TVTRiskField& value = ds.CreateField<TVTRiskField>("Value");
    TStringField& category = ds.CreateField<TStringField>("Category", TFieldKind::fkData, 30);
    TStringField& storeUnit = ds.CreateField<TStringField>("StoreUnit", TFieldKind::fkData, 15);
    TStringField& displayUnit = ds.CreateField<TStringField>("DisplayUnit", TFieldKind::fkData, 15);
    TSmallintField& riskType = ds.CreateField<TSmallintField>("RiskType");

    ExamRecord(TUnitConverter& converter, const char* categoryName, int unitType) {
        value.Name = "ExamValue";
        value.ConvertActive = true;
        value.SetConverter(&converter);
        value.SetStoreCategoryField(&category);
        value.SetStoreUnitField(&storeUnit);
        value.SetDisplayUnitField(&displayUnit);
        value.SetRiskUnitTypeField(&riskType);
        ds.CreateDataSet();
        ds.AppendRecord({4.0, categoryName, "mmol/l", "mg/dl", unitType});
        ds.Edit();
    }
};

}  // namespace

TEST_F(CountryTest, LocaleNamesAndTheRiskTable) {
    struct Case {
        int riskId;
        const char* name;
    };
    for (const Case& c : {Case{1, "Blood pressure"}, Case{9, "(Unnamed)"}, Case{99, "99?"}}) {
        SCOPED_TRACE(c.riskId);
        EXPECT_EQ(country->LocaleName(c.riskId), c.name);
    }
    // "Active" and "Visible" come from the current model's use of the risk.
    EXPECT_EQ(Rows(country->Risks(), {"Risk id", "Locale name", "Active", "Visible"}),
              "1,Blood pressure,True,True|3,Smoking habit,True,False|5,Cholesterol level,False,True|9,(Unnamed),,");

    ASSERT_TRUE(country->LocateLanguage("so/sl"));
    EXPECT_EQ(country->LocaleName(1), "Blodtryk");
    EXPECT_EQ(country->LocaleName(3), "(Smoking)");

    country->NamesLookup().Close();
    EXPECT_EQ(country->LocaleName(1), "");
}

TEST_F(CountryTest, CountryChangeMovesTheDetailsAndRebuildsThePickList) {
    // Opening does not notify, but the first country's pick entries are there.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Join(country->PickValues(3)), "Non smoker|Smoker|Heavy");
    EXPECT_EQ(Rows(country->Names(), {"Risk id", "Type"}), "3,2|5,2");
    EXPECT_EQ(Rows(country->Colors(), {"Max", "Text"}), "10,Low|20,High");
    EXPECT_EQ(Rows(country->Compose(), {"Name"}), "North head");
    EXPECT_EQ(country->CountrySeparator(), '.');
    EXPECT_EQ(country->PredictionText(), "Risk estimation for the next 10 years.");

    // The same country again, or an unknown language, is no change.
    EXPECT_TRUE(country->LocateLanguage("NO/NL"));
    EXPECT_FALSE(country->LocateLanguage("xx/xx"));
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(country->LocateLanguage("SO/sl"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(country->CountryId(), 2);
    EXPECT_EQ(country->CountrySeparator(), ',');
    EXPECT_EQ(country->PickList().Separator, ',');
    EXPECT_EQ(Join(country->PickValues(5)), "2,0|2,5|3,0");
    EXPECT_EQ(Join(country->PickValues(3)), "");
    EXPECT_EQ(Rows(country->Colors(), {"Max", "Text"}), "5,Low");
    EXPECT_EQ(Rows(country->Compose(), {"Name"}), "South head");
    EXPECT_EQ(country->PredictionText(), "Risk estimation for the next 5 years.");
    EXPECT_EQ(country->BirthDateFormat(), "dd-mm-yy");
    EXPECT_EQ(country->PatientIdValidation(), "Strict");
    EXPECT_FALSE(country->PatientIdAutoNumber());
    EXPECT_EQ(country->ScaleFactor(), 50);
    EXPECT_EQ(country->CalcID(), 2);

    EXPECT_TRUE(country->LocateLanguage("so/sl"));
    EXPECT_EQ(changes, 1);
    country->Country().First();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Join(country->PickValues(3)), "Non smoker|Smoker|Heavy");
}

TEST_F(CountryTest, ComposeAndTheModelsRisksFollowTheDiabetesSwitch) {
    TSVSwitch& diabetes = fixture->Mediator().DiabetesSwitch();
    diabetes.SetDiabetes(true);
    EXPECT_EQ(country->Compose().PhysicalTableName(), "Compose_D");
    EXPECT_EQ(Rows(country->Compose(), {"Name", "Expression"}), "North diabetic,d1");
    EXPECT_EQ(Rows(country->Risks(), {"Risk id", "Active", "Visible"}), "1,False,False|3,,|5,,|9,,");

    diabetes.SetDiabetes(false);
    EXPECT_EQ(Rows(country->Compose(), {"Name", "Expression"}), "North head,p1");
    ASSERT_TRUE(country->LocateLanguage("so/sl"));
    EXPECT_EQ(Rows(country->Compose(), {"Name"}), "South head");
}

TEST_F(CountryTest, AComposeTextEndsItsLinesAtCrLfOrCrLf) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A line break at the very end opens no line of its own; LF CR is two breaks.
    const Case cases[] = {
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r", {"a"}},
        {"a\r\n", {"a"}},
        {"\r", {""}},
        {"", {}},
    };
    TSVComposeTable& compose = country->Compose();
    ASSERT_TRUE(compose.Locate("Name", Variant("North head")));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        compose.Edit();
        compose.FieldByName("Expression").SetAsString(c.text);
        compose.Post();
        EXPECT_EQ(compose.ExpressionLines(), c.lines);
    }
}

TEST_F(CountryTest, FillDoctorsReplacesTheListInTableOrder) {
    std::vector<std::string> list = {"stale"};
    country->FillDoctors(list);
    EXPECT_EQ(Join(list), "Dr. Berg|Dr. Aas");
}

TEST_F(CountryTest, ValueTexts) {
    struct Case {
        int riskId;
        double x;
        const char* text;
    };
    for (const Case& c : {Case{3, 1, "Smoker"}, Case{3, 7, "0"}, Case{5, 200, "200"}, Case{1, 123.5, "123.5"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(country->ValueText(c.riskId, c.x), c.text);
    }
    EXPECT_EQ(Join(country->PickValues(1)), "");
}

TEST_F(CountryTest, SetValueTextStoresOrCancels) {
    // riskId, text, the warning expected (empty: none) and its answer, the value afterwards and
    // whether the record is still being edited.
    struct Case {
        int riskId;
        const char* text;
        const char* warning;
        TModalResult answer;
        double stored;
        bool editing;
        const char* error;
    };
    const Case cases[] = {
        {3, "SMOKER", "", mrNone, 1, true, "(no error)"},
        {3, "Heavy", "Smoking habit must be below 2. Change risk value anyway?", mrYes, 5, true, "(no error)"},
        {3, "Heavy", "Smoking habit must be below 2. Change risk value anyway?", mrNo, 4, false, "(no error)"},
        {3, "Nonsense", "", mrNone, 4, true, "Smoking habit: 'Nonsense' is not one of the values to choose from."},
        // Without a pick entry the number is read whole and checked alike.
        {1, "300.5", "Blood pressure must be below 260. Change risk value anyway?", mrYes, 300.5, true, "(no error)"},
        {1, "100", "", mrNone, 100, true, "(no error)"},
        {1, "3x", "", mrNone, 4, true, "Blood pressure: '3x' is not a number (the decimal separator is '.')."},
        {1, "0", "", mrNone, 4, true, "Blood pressure: '0' is not a possible value; it must be above 0."},
        {1, "", "", mrNone, 4, true, "Blood pressure: a value must be typed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.answer));
        TClientDataSet ds;
        TFloatField& value = ds.CreateField<TFloatField>("Value");
        ds.CreateDataSet();
        ds.AppendRecord({4.0});
        ds.Edit();
        ScriptedPrompt prompt;
        if (*c.warning) prompt.ExpectWarning(c.warning, c.answer);
        EXPECT_EQ(ErrorOf([&] { country->SetValueText(c.text, c.riskId, value); }), c.error);
        EXPECT_EQ(value.AsFloat(), c.stored);
        EXPECT_EQ(ds.State() == TDataSetState::dsEdit, c.editing);
    }
}

TEST_F(CountryTest, SetValueTextConvertsPickValuesToTheStoreUnit) {
    TUnitConverter& converter = fixture->Mediator().UnitConverter();
    {
        ExamRecord exam(converter, "Cholesterol", 1);
        ScriptedPrompt prompt;
        country->SetValueText("200", 5, exam.value);
        EXPECT_DOUBLE_EQ(exam.value.AsFloat(), 200 / 38.67);
    }
    {
        // The warning names the risk in the country's language and the bound in the display unit.
        ExamRecord exam(converter, "Cholesterol", 1);
        ScriptedPrompt prompt;
        prompt.ExpectWarning("Cholesterol level must be below 232.02. Change risk value anyway?", mrYes);
        country->SetValueText("250", 5, exam.value);
        EXPECT_DOUBLE_EQ(exam.value.AsFloat(), 250 / 38.67);
    }
    {
        // A risk field that does not convert takes the pick value as it is.
        ExamRecord exam(converter, "Cholesterol", 2);
        ScriptedPrompt prompt;
        prompt.ExpectWarning("Cholesterol level must be below 6. Change risk value anyway?", mrNo);
        country->SetValueText("150", 5, exam.value);
        EXPECT_EQ(exam.value.AsFloat(), 4.0);
        EXPECT_EQ(exam.ds.State(), TDataSetState::dsBrowse);
    }
    {
        // Errors other than conversion errors keep their message.
        ExamRecord exam(converter, "Volume", 1);
        EXPECT_EQ(ErrorOf([&] { country->SetValueText("200", 5, exam.value); }), "Category not found.");
    }
}

TEST_F(CountryTest, InvalidNumberMessageFollowsTheDictionary) {
    TNlDictionary& dictionary = fixture->Mediator().MainDictionary();
    struct Case {
        const char* file;
        int language;
        const char* message;
    };
    const Case cases[] = {
        {"Absent.mld", 0, "Blood pressure: 'many' is not a number (the decimal separator is '.')."},
        {VELTO_DATA_SOURCE_DIR "/Velto.mld", 0, "Blood pressure: 'many' is not a number (the decimal separator is '.')."},
        {VELTO_DATA_SOURCE_DIR "/Velto.mld", 1, "Blood pressure: 'many' er ikke et tal (decimaltegnet er '.')."},
    };
    TClientDataSet ds;
    TFloatField& value = ds.CreateField<TFloatField>("Value");
    ds.CreateDataSet();
    ds.Append();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        dictionary.SetFileName((std::string(c.file) == "Absent.mld" ? (fixture->Dir() / c.file).string() : c.file));
        dictionary.SetCurrentLanguage(c.language);
        EXPECT_EQ(ErrorOf<EConvertError>([&] { country->SetValueText("many", 1, value); }), c.message);
    }
}

TEST(CountryShipped, DanishFirstThenEnglish) {
    auto fixture = TModelFixture::Shipped();
    auto country = CreateDataModule<TCountryModule>();
    int changes = 0;
    const TSignalConnection changed = country->OnCountryChanged.Connect([&](TComponent&) { ++changes; });

    EXPECT_EQ(country->CountryName(), "Danmark");
    EXPECT_EQ(country->LocaleName(1), "Systolisk blodtryk");
    EXPECT_EQ(Join(country->PickValues(3)), "Ikke-ryger|Tidligere ryger|Ryger");
    EXPECT_EQ(country->PickValues(2).front(), "2,0");

    ASSERT_TRUE(country->LocateLanguage("en/gb"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(country->LocaleName(3), "Smoking");
    EXPECT_EQ(country->ValueText(3, 2), "Smoker");
    EXPECT_EQ(country->PickValues(2).front(), "2.0");
    EXPECT_EQ(country->PredictionText(), "Risk estimation for the next 10 years.");
}
