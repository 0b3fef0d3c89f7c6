// The calculation module on a small model written here: the baseline example risks, the two
// passes with their group rules and the interaction term, the number needed to treat, the age
// checks, the risk functions inside and outside a calculation, expression errors, the model
// lookups and the treatment goals on the snapshot. One test runs the shipped model against the
// risk formula computed from its own rows.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Chol is measured per examination (Beta 0 and 0.7 for groups 0 and 1: only two rows), Score is
// a base value entering the score as it is, Echo reads the stored risks while a calculation
// runs. SBP is inactive, there for the coefficient functions. Weight's goal flag recomputes the
// BMI and Chol's goal. CalcModel 2 has baseline rows of its own that model 1 must not see.
const char* const kModel = R"sql(
INSERT INTO "Country" ("Country id", "Name", "Separator name", "ISOLanguage", "CalcID", "Enabled",
                       "BirthDateFormat", "PatientIdValidation", "PatientIdAutoNumber", "PredictionYears")
VALUES (1, 'Northland', '.', 'no/nl', 1, 1, 'dd-mm-yy', 'Plain', 0, 10);
INSERT INTO "Names" VALUES (1, 1, 1, 'Cholesterol level'), (1, 3, 2, '[''Non smoker'';0],[Smoker;1]');
INSERT INTO "General" ("Prediction") VALUES ('5, 10,15');
INSERT INTO "CalcModel" VALUES (1, 'Test model'), (2, 'Other model');
INSERT INTO "Risks" ("Risk id", "Name", "Obsolete", "Group", "Type", "Decimals", "Dependent") VALUES
  (1, 'Chol', 0, 1, 0, 1, NULL), (2, 'Score', 0, 2, 0, 2, NULL), (3, 'Smoking', 0, 1, 2, 0, NULL),
  (4, 'Weight', 0, 1, 0, 0, 'BMI,Chol'), (6, 'Echo', 0, 2, 0, 0, NULL), (8, 'Height', 0, 2, 0, 0, NULL),
  (11, 'SBP', 0, 1, 0, 0, NULL), (19, 'HDL', 0, 1, 0, 1, NULL), (33, 'BMI', 0, 1, 0, 1, NULL);
INSERT INTO "Risks_P" ("Risk id", "CalcID", "Active", "Visible", "Enabled", "Expression", "Adjust") VALUES
  (1, 1, 1, 1, 1, 'Result := Beta(''Chol'') * Measure(''Chol'')', 'Result := Adjust(''Chol'')'),
  (2, 1, 1, 1, 1, 'Result := Measure(''Score'')', NULL),
  (3, 1, 0, 1, 1, NULL, NULL),
  (4, 1, 1, 1, 0, 'Result := 0', NULL),
  (6, 1, 1, 1, 1, 'Result := ExaminationRisk() + TreatmentRisk()', NULL),
  (8, 1, 0, 1, 1, NULL, NULL),
  (11, 1, 0, 1, 1, NULL, NULL),
  (19, 1, 0, 1, 1, NULL, NULL),
  (33, 1, 1, 1, 1, 'Result := 0', 'Result := Min(Examination(''BMI''), 25)'),
  (1, 2, 1, 1, 1, 'Result := 0', NULL);
INSERT INTO "Values_P" ("Risk id", "Type", "Value", "CalcID") VALUES
  (1, 1, 0, 1), (1, 1, 0.7, 1), (1, 2, 6, 1), (1, 2, 6, 1), (1, 3, 0.1, 1), (1, 3, 0, 1),
  (11, 1, 0.02, 1), (11, 1, 0.03, 1), (11, 2, 120, 1), (11, 2, 110, 1),
  (1, 1, 9, 2), (1, 1, 9, 2), (1, 1, 9, 2);
INSERT INTO "Group_P" VALUES (0, 'A'), (1, 'B'), (2, 'C');
INSERT INTO "Baseline_P" ("Group", "Age", "Value", "CalcID") VALUES
  (0, 40, 0.5, 2), (0, 50, 0.1, 2),
  (0, 40, 0.99, 1), (0, 50, 0.95, 1), (0, 60, 0.90, 1),
  (1, 40, 1.0, 1), (1, 50, 0.85, 1),
  (2, 40, 0.99, 1), (2, 50, 0, 1);
)sql";

// Patient 1 with journal 10: Score and Height as base values (Score also has an examination
// row, which the base row hides), Chol 7 with goal 5, weight, and an empty HDL value.
const char* const kPatients = R"sql(
INSERT INTO "Patient" ("Patient id", "Identity", "Birth date", "Sequence id", "First name", "Last name", "Export", "Test")
VALUES (1, '', NULL, '0001', 'Ada', 'Berg', 0, 0);
INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "CalcID") VALUES (10, 1, '2024-01-01', 1);
INSERT INTO "Base" VALUES (1, 2, 0), (1, 8, 180);
INSERT INTO "Exam" ("Journal id", "Risk id", "Examination", "Treatment") VALUES
  (10, 1, 7, 5), (10, 2, 99, 99), (10, 4, 81, 81), (10, 11, 150, 140), (10, 19, NULL, NULL);
)sql";

const double kLn2 = std::log(2.0);

// The three modules linked as the program links them, over a fixture's databases.
struct Rig {
    std::unique_ptr<TModelFixture> fixture;
    std::unique_ptr<TCountryModule> country;
    std::unique_ptr<TJournalModule> journal;
    std::unique_ptr<TCalculationModule> calc;
    int calculated = 0, notCalculated = 0;
    TSignalConnection calculatedHeard, notCalculatedHeard;

    explicit Rig(const std::string& patientSql = kPatients, const std::string& modelSql = kModel,
                 bool load = true) {
        fixture = TModelFixture::Small(modelSql);
        if (!patientSql.empty()) fixture->ExecPatients(patientSql);
        country = CreateDataModule<TCountryModule>();
        journal = CreateDataModule<TJournalModule>();
        calc = CreateDataModule<TCalculationModule>();
        journal->SetCountryModule(country.get());
        journal->SetCalculator(calc.get());
        calc->SetCountryModule(country.get());
        calc->SetPredictionYears(10);
        calculatedHeard = calc->OnCalculated.Connect([this](TComponent&) { ++calculated; });
        notCalculatedHeard = calc->OnNotCalculated.Connect([this](TComponent&) { ++notCalculated; });
        if (load) calc->LoadExpressions();
    }
    ~Rig() {
        calc.reset();
        journal.reset();
        country.reset();
    }
    // Snapshot of the journal module at that age, then one calculation.
    void Calculate(int age) {
        journal->AgeOverride = age;
        calc->CalcJournal().AssignFrom(*journal);
        calculated = notCalculated = 0;
        calc->Calculate();
    }
    // A text run on the calculation's functions: its RESULT as text.
    std::string Run(const std::string& text) {
        TNlExprResult expr;
        expr.SetSource(&calc->CalcSource());
        expr.SetExpressionText(text);
        expr.Compile();
        TVarItem& result = expr.Evaluate();
        return result.Kind() == vkString ? result.AsString() : FloatToStr(result.AsNumber());
    }
};

// One number read straight from a database file.
double QueryNumber(const std::string& file, const std::string& sql) {
    try {
        TConnection db;
        db.OpenOrRaise(file, SQLITE_OPEN_READONLY);
        TStatement stmt;
        stmt.Prepare(db.Get(), sql);
        if (sqlite3_step(stmt.Get()) == SQLITE_ROW) return sqlite3_column_double(stmt.Get(), 0);
    } catch (const EDatabaseError&) {
    }
    return NAN;
}


std::string ScoreSql(double s) { return "UPDATE \"Base\" SET \"Examination\" = " + FloatToStr(s) + " WHERE \"Risk id\" = 2;"; }

std::string CholSql(double examination, double treatment) {
    return "UPDATE \"Exam\" SET \"Examination\" = " + FloatToStr(examination) + ", \"Treatment\" = " +
           FloatToStr(treatment) + " WHERE \"Risk id\" = 1;";
}

}  // namespace

TEST(CalculateTest, BaselineExamplesAndTheTwoPasses) {
    const double r = 0.95 / 0.99;
    struct Case {
        const char* what;
        double score, examination, treatment;
        double examSum, treatSum, examRisk, treatRisk;
    };
    // Score is a base value: the same in both passes. Chol's Beta is 0 in group 0, so only the
    // interaction term (examination - goal) x Inter = 2 x 0.1 tells the passes apart.
    const Case cases[] = {
        {"S = 0", 0, 7, 7, 0, 0, 100 * (1 - r), 100 * (1 - r)},
        {"S = ln 2", kLn2, 7, 7, kLn2, kLn2, 100 * (1 - r * r), 100 * (1 - r * r)},
        {"goal below the value", kLn2, 7, 5, kLn2, kLn2 + 0.2, 100 * (1 - r * r),
         100 * (1 - std::pow(r, std::exp(kLn2 + 0.2)))},
        {"goal above the value", 0, 5, 7, 0, 0, 100 * (1 - r), 100 * (1 - r)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(std::string(kPatients) + ScoreSql(c.score) + CholSql(c.examination, c.treatment));
        rig.Calculate(40);
        EXPECT_EQ(rig.calculated, 1);
        EXPECT_EQ(rig.notCalculated, 0);
        EXPECT_TRUE(rig.calc->Current().Calculated);
        EXPECT_NEAR(rig.calc->Current().ExamLinearSum, c.examSum, 1e-12);
        EXPECT_NEAR(rig.calc->Current().TreatLinearSum, c.treatSum, 1e-12);
        EXPECT_NEAR(rig.calc->Current().ExamPositiveSum, c.examSum, 1e-12);
        EXPECT_NEAR(rig.calc->Current().TreatPositiveSum, c.treatSum, 1e-12);
        EXPECT_NEAR(rig.calc->Current().ExamRisk, c.examRisk, 1e-9);
        EXPECT_NEAR(rig.calc->Current().TreatRisk, c.treatRisk, 1e-9);
    }
    // The figures of the model description.
    Rig rig(std::string(kPatients) + CholSql(7, 7));
    rig.Calculate(40);
    EXPECT_EQ(FloatToStrFixed(rig.calc->Current().ExamRisk, 2), "4.04");
}

TEST(CalculateTest, NumberNeededToTreat) {
    // Group 1: ratio 0.85, Beta 0.7, Inter 0. A Chol value x with 0.7 x = ln(ln 0.8 / ln 0.85)
    // gives 20 % against the goal 0's 15 %.
    const double x = std::log(std::log(0.8) / std::log(0.85)) / 0.7;
    {
        Rig rig(std::string(kPatients) + CholSql(x, 0));
        rig.calc->SetGroup(1);
        rig.Calculate(40);
        EXPECT_NEAR(rig.calc->Current().ExamRisk, 20, 1e-9);
        EXPECT_NEAR(rig.calc->Current().TreatRisk, 15, 1e-9);
        EXPECT_EQ(rig.calc->Current().NumberNeededToTreat, 20);

        // Equal risks give 0; so does a goal that raises the risk.
        for (double goal : {x, 2 * x}) {
            rig.fixture->ExecPatients(CholSql(x, goal));
            rig.journal->Exam().Refresh();
            rig.Calculate(40);
            EXPECT_EQ(rig.calc->Current().NumberNeededToTreat, 0) << goal;
        }
    }

    // Without patient or journal nothing is calculated and no figure is left.
    Rig empty("");
    empty.Calculate(40);
    EXPECT_EQ(empty.notCalculated, 1);
    EXPECT_EQ(empty.calculated, 0);
    EXPECT_FALSE(empty.calc->Current().Calculated);
    EXPECT_EQ(empty.calc->Current().Reason, TNotCalculated::NoExamination);
    EXPECT_EQ(empty.calc->Current().ExamRisk, 0);
    EXPECT_EQ(empty.calc->Current().NumberNeededToTreat, 0);
}

TEST(CalculateTest, AgeChecksAndBaselineFailures) {
    struct Case {
        int group, age;
        int notCalculated;
        double examRisk;
    };
    // Group 0 covers 40..60, so with 10 years the ages 40..50; an age below the first baseline
    // age still finds a row, but the low end of the range refuses it. Age 0 with no birth date
    // is -1. Group 2 ends in a zero value: a zero ratio is refused too (twice when the age
    // check failed already), and the risk computed anyway is not valid.
    const double r = 0.95 / 0.99;
    const Case cases[] = {
        {0, 40, 0, 100 * (1 - r)}, {0, 50, 0, 100 * (1 - 0.90 / 0.95)}, {0, 39, 1, 100 * (1 - r)},
        {0, 51, 1, 0},             {0, 0, 1, 0},                         {2, 40, 1, 100},
        {2, 45, 2, 100},
    };
    Rig rig(std::string(kPatients) + CholSql(7, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " age " << c.age);
        rig.calc->SetGroup(c.group);
        rig.Calculate(c.age);
        EXPECT_EQ(rig.notCalculated, c.notCalculated);
        EXPECT_EQ(rig.calculated, c.notCalculated == 0 ? 1 : 0);
        EXPECT_EQ(rig.calc->Current().Calculated, c.notCalculated == 0);
        EXPECT_NEAR(rig.calc->Current().ExamRisk, c.examRisk, 1e-9);
    }
}

TEST(CalculateTest, HorizonsAndAgesTheModelCannotReachAreNotCalculated) {
    // A horizon that runs backwards would divide by a later survival (a risk below 0); the
    // largest numbers must not wrap round when the end age is formed.
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        int years, age;
    };
    const Case cases[] = {{-10, 50}, {-1, 40}, {kMin, 50}, {kMax, 40}, {10, kMax}, {kMax, kMax}, {kMin, kMin}};
    Rig rig(std::string(kPatients) + CholSql(7, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "years " << c.years << " age " << c.age);
        rig.calc->SetPredictionYears(c.years);
        rig.Calculate(c.age);
        EXPECT_GE(rig.notCalculated, 1);
        EXPECT_EQ(rig.calculated, 0);
        EXPECT_FALSE(rig.calc->Current().Calculated);
        EXPECT_GE(rig.calc->Current().ExamRisk, 0);
        EXPECT_GE(rig.calc->Current().TreatRisk, 0);
    }
    // A horizon of 0 years is a risk of 0 within the baseline.
    rig.calc->SetPredictionYears(0);
    rig.Calculate(50);
    EXPECT_EQ(rig.calculated, 1);
    EXPECT_EQ(rig.calc->Current().ExamRisk, 0);
}

TEST(CalculateTest, RiskFunctions) {
    Rig rig(std::string(kPatients) + ScoreSql(0.25));
    rig.journal->AgeOverride = 40;
    rig.calc->CalcJournal().AssignFrom(*rig.journal);
    struct Case {
        int group;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {0, "Result := Examination('Chol')", "7"},
        {0, "Result := Treatment('chol')", "5"},
        {0, "Result := Measure('Chol')", "7"},
        // A base value comes before an examination row of the same risk.
        {0, "Result := Examination('Score')", "0.25"},
        {0, "Result := Measure('Height')", "180"},
        // No row, an unknown name, an empty value.
        {0, "Result := Measure('Smoking')", "-1"},
        {0, "Result := Measure('Nobody')", "-1"},
        {0, "Result := Measure('HDL')", "0"},
        {0, "Result := Beta('SBP')", "0.02"},
        {0, "Result := Const('SBP')", "120"},
        {0, "Result := Inter('Chol')", "0.1"},
        {0, "Result := Calc('SBP')", "0.6"},
        {0, "Result := Adjust('SBP')", "120"},
        {0, "Result := Adjust('Chol')", "6"},
        {0, "Result := Prediction()", "10"},
        {0, "Result := Translate('Smoking', 1)", "Smoker"},
        {0, "Result := Translate('Chol', 2.5)", "2.5"},
        {1, "Result := Beta('SBP')", "0.03"},
        {1, "Result := Calc('SBP')", "1.2"},
        {1, "Result := Beta('Chol')", "0.7"},
        // Two rows only: the third group has no coefficient, and the Const rows that follow
        // are not it.
        {2, "Result := Beta('Chol')", "0"},
        {2, "Result := Beta('Nobody')", "0"},
        // A value the model requires: as measured when there is one, 0 when not.
        {0, "Result := Required('Chol')", "7"},
        {0, "Result := Required('Height')", "180"},
        {0, "Result := Required('HDL')", "0"},
        {0, "Result := Ln(1) + Ln(100) / Ln(10)", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rig.calc->SetGroup(c.group);
        EXPECT_EQ(rig.Run(c.text), c.result);
    }
    // Examination and Treatment leave the pass as they found it; Measure follows it.
    rig.calc->SetGroup(0);
    rig.calc->UseTreatment = true;
    EXPECT_EQ(rig.Run("Result := Examination('Chol') * 10 + Measure('Chol')"), "75");
    EXPECT_TRUE(rig.calc->UseTreatment);
    rig.calc->UseTreatment = false;
    EXPECT_EQ(rig.Run("Result := Treatment('Chol') * 10 + Measure('Chol')"), "57");
    EXPECT_FALSE(rig.calc->UseTreatment);
    // Required follows the pass too, and names the first value it found missing.
    rig.calc->UseTreatment = true;
    EXPECT_EQ(rig.Run("Result := Required('Chol')"), "5");
    rig.calc->UseTreatment = false;
    rig.calc->ForgetMissingValue();
    rig.Run("Result := Required('HDL') + Required('Smoking')");
    EXPECT_EQ(rig.calc->MissingValue(), "(HDL)");  // this region has no name for it: the model's, bracketed
    EXPECT_EQ(RaisedBy([&] { rig.Run("Result := Ln(0)"); }),
              Raise<Exception>("Ln(0): the logarithm needs a number above 0."));
}

TEST(CalculateTest, StoredRisksReadZeroInsideACalculationAndRoundedOutside) {
    // Echo's term adds ExaminationRisk + TreatmentRisk: inside Calculate both read 0, so a
    // second calculation gives the same sums.
    Rig rig(std::string(kPatients) + ScoreSql(kLn2));
    rig.Calculate(40);
    rig.Calculate(40);
    EXPECT_NEAR(rig.calc->Current().ExamLinearSum, kLn2, 1e-12);
    EXPECT_NEAR(rig.calc->Current().TreatLinearSum, kLn2 + 0.2, 1e-12);
    // 7.92 % and 9.58 % outside: rounded to whole numbers.
    EXPECT_EQ(rig.Run("Result := ExaminationRisk()"), "8");
    EXPECT_EQ(rig.Run("Result := TreatmentRisk()"), "10");
}

TEST(CalculateTest, ExpressionErrorsNameTheRisk) {
    {
        Rig rig(kPatients, std::string(kModel) + "UPDATE \"Risks_P\" SET \"Expression\" = 'Result := (' WHERE \"Risk id\" = 1;",
                false);
        EXPECT_EQ(ErrorOf<EExprError>([&] { rig.calc->LoadExpressions(); }),
                  "Parser error Cholesterol level: Symbol expected )");
    }
    Rig rig(kPatients, std::string(kModel) + "UPDATE \"Risks_P\" SET \"Expression\" = 'Result := Measure(''Score'') / ''x''' WHERE \"Risk id\" = 2;");
    rig.journal->AgeOverride = 40;
    rig.calc->CalcJournal().AssignFrom(*rig.journal);
    EXPECT_EQ(ErrorOf<EExprError>([&] { rig.calc->Calculate(); }), "Runtime error (Score): The stack dosen't contain 2 numbers");
}

TEST(CalculateTest, ModelLookups) {
    Rig rig;
    TCalculationModule& calc = *rig.calc;
    EXPECT_EQ(calc.CalcID(), 1);
    EXPECT_EQ(calc.Baseline().Filter(), "CalcID = 1");
    EXPECT_EQ(MediatorDataModule->CalcRisks().Filter(), "CalcID = 1");
    EXPECT_EQ(calc.AgeRange(), std::make_pair(40, 50));
    calc.SetPredictionYears(15);
    EXPECT_EQ(calc.AgeRange(), std::make_pair(40, 45));
    calc.UpdatePredictionYears();
    EXPECT_EQ(calc.PredictionYears(), 10);

    std::vector<std::string> choices{"old"};
    calc.PredictionChoices(choices);
    EXPECT_EQ(choices, (std::vector<std::string>{"5", "10", "15"}));

    EXPECT_TRUE(calc.IsRiskEnabled(1));
    EXPECT_FALSE(calc.IsRiskEnabled(4));
    EXPECT_FALSE(calc.IsRiskEnabled(99));
    EXPECT_EQ(calc.RiskIdByName("wEIGHT"), 4);
    EXPECT_EQ(calc.RiskIdByName("Nobody"), -1);

    // Only the active, non-obsolete rows of the current model, in table order.
    ASSERT_EQ(calc.ExprList().Count(), 5);
    EXPECT_EQ(calc.ExprList().Exprs(0).Name, "Cholesterol level");
    EXPECT_EQ(calc.ExprList().Exprs(0).Group, 1);
    EXPECT_EQ(calc.ExprList().Exprs(1).Name, "(Score)");
    EXPECT_EQ(calc.AdjustList().Count(), 5);

    calc.SetGroup(2);
    EXPECT_EQ(calc.GetGroup(), 2);
    EXPECT_EQ(ErrorOf([&] { calc.SetGroup(9); }), "The following group '9' doesn't exists");
    EXPECT_EQ(calc.GetGroup(), 2);
    auto other = CreateDataModule<TCalculationModule>();
    other->AssignFrom(calc);
    EXPECT_EQ(other->GetGroup(), 2);

    // Another model, as the country's: its baseline rows and risks.
    TSVCountryTable& country = rig.country->Country();
    country.Edit();
    country.FieldByName("CalcID").SetAsInteger(2);
    country.Post();
    calc.LoadExpressions();
    EXPECT_EQ(calc.CalcID(), 2);
    EXPECT_EQ(calc.ExprList().Count(), 1);
    EXPECT_EQ(calc.Baseline().Filter(), "CalcID = 2");
    EXPECT_EQ(MediatorDataModule->CalcRisks().Filter(), "CalcID = 2");
    calc.SetGroup(0);
    EXPECT_EQ(calc.Baseline().BaselineValue(0, 40), 0.5);
    EXPECT_EQ(calc.CoefficientValue(1, 1), 9);
}

TEST(CalculateTest, EachCalculationSeesTheModelAndTheValuesAsTheyAreNow) {
    // Chol 7, goal 5: the examination sum is Beta(Chol) x 7, whatever was asked before.
    Rig rig(std::string(kPatients) + CholSql(7, 5));
    TCalculationModule& calc = *rig.calc;
    calc.SetGroup(1);
    rig.Calculate(40);
    EXPECT_NEAR(calc.Current().ExamLinearSum, 0.7 * 7, 1e-12);
    calc.SetGroup(0);
    rig.Calculate(40);
    EXPECT_NEAR(calc.Current().ExamLinearSum, 0, 1e-12);

    // A coefficient changed in the model table.
    calc.SetGroup(1);
    TSVValueTable& values = calc.Values();
    ASSERT_TRUE(values.FindKey({Variant(1), Variant(1), Variant(1)}));
    values.Next();
    values.Edit();
    values.FieldByName("Value").SetAsFloat(0.5);
    values.Post();
    rig.Calculate(40);
    EXPECT_NEAR(calc.Current().ExamLinearSum, 0.5 * 7, 1e-12);

    // A value posted in the journal module reaches the next calculation.
    TSVTable& exam = rig.journal->Exam();
    ASSERT_TRUE(exam.Locate("Risk id", Variant(1)));
    exam.Edit();
    exam.FieldByName("Examination").SetAsFloat(8);
    exam.Post();
    rig.Calculate(40);
    EXPECT_NEAR(calc.Current().ExamLinearSum, 0.5 * 8, 1e-12);
    EXPECT_NEAR(calc.Current().TreatLinearSum, 0.5 * 5 + 3 * 0, 1e-12);
}

TEST(CalculateTest, ShippedEndpointGroupsFollowTheRiskFormula) {
    auto fixture = TModelFixture::Shipped();
    // A 55-year-old smoker, SBP 150 with goal 140, cholesterol 7 mmol/l with goal 5, who is to
    // stop smoking (2 current smoker, 1 former smoker).
    fixture->ExecPatients(R"sql(
INSERT INTO "Patient" ("Patient id", "Identity", "Birth date", "Sequence id", "Export", "Test") VALUES (1, '', NULL, '0001', 0, 0);
INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "CalcID") VALUES (2, 1, '2024-01-01', 1);
INSERT INTO "Exam" ("Journal id", "Risk id", "Examination", "Treatment") VALUES (2, 1, 150, 140), (2, 2, 7, 5), (2, 3, 2, 1);
)sql");
    auto country = CreateDataModule<TCountryModule>();
    auto journal = CreateDataModule<TJournalModule>();
    auto calc = CreateDataModule<TCalculationModule>();
    journal->SetCountryModule(country.get());
    journal->SetCalculator(calc.get());
    calc->SetCountryModule(country.get());
    calc->ModelChoice = 1;  // SCORE (2003), low-risk regions; the regions calculate SCORE2
    calc->LoadExpressions();
    calc->SetPredictionYears(10);
    journal->AgeOverride = 55;
    ASSERT_EQ(calc->CalcID(), 1);

    const std::string file = fixture->ModelFile();
    for (int group = 2; group <= 5; ++group) {
        SCOPED_TRACE(group);
        // A missing row is 0, as for the calculation.
        auto coefficient = [&](int risk, int type) {
            const double value =
                QueryNumber(file, "SELECT \"Value\" FROM \"Values_P\" WHERE \"CalcID\" = 1 AND \"Risk id\" = " +
                                      std::to_string(risk) + " AND \"Type\" = " + std::to_string(type) +
                                      " ORDER BY \"Value id\" LIMIT 1 OFFSET " + std::to_string(group));
            return std::isnan(value) ? 0 : value;
        };
        auto baseline = [&](int age) {
            return QueryNumber(file, "SELECT \"Value\" FROM \"Baseline_P\" WHERE \"CalcID\" = 1 AND \"Group\" = " +
                                         std::to_string(group) + " AND \"Age\" = " + std::to_string(age));
        };
        // The SCORE terms: Beta x (value - centre) for pressure and cholesterol, Beta for a
        // current smoker; a goal below the value adds (value - goal) x Inter.
        auto score = [&](double sbp, double chol, bool smoker, double interSbp, double interChol) {
            return coefficient(1, 1) * (sbp - coefficient(1, 2)) + coefficient(2, 1) * (chol - coefficient(2, 2)) +
                   (smoker ? coefficient(3, 1) : 0) + interSbp * coefficient(1, 3) + interChol * coefficient(2, 3);
        };
        const double ratio = baseline(65) / baseline(55);
        const double examSum = score(150, 7, true, 0, 0);
        const double treatSum = score(140, 5, false, 10, 2) + 1 * coefficient(3, 3);
        ASSERT_GT(ratio, 0);
        ASSERT_LT(ratio, 1);

        calc->SetGroup(group);
        calc->CalcJournal().AssignFrom(*journal);
        calc->Calculate();
        EXPECT_TRUE(calc->Current().Calculated);
        EXPECT_NEAR(calc->Current().ExamLinearSum, examSum, 1e-12);
        EXPECT_NEAR(calc->Current().TreatLinearSum, treatSum, 1e-12);
        EXPECT_NEAR(calc->Current().ExamRisk, 100 * (1 - std::pow(ratio, std::exp(examSum))), 1e-9);
        EXPECT_NEAR(calc->Current().TreatRisk, 100 * (1 - std::pow(ratio, std::exp(treatSum))), 1e-9);
        EXPECT_GT(calc->Current().ExamRisk, calc->Current().TreatRisk);
    }
}

TEST(CalculateTest, TreatmentGoalsRecomputeTheBmiAndTheDependentGoals) {
    struct Case {
        const char* what;
        const char* extraSql;
        double bmi;
    };
    // Weight 72 at 180 cm; a height that rounds to 0 gives 25; an existing BMI row is edited.
    const Case cases[] = {
        {"appended", "", 72 / (1.8 * 1.8)},
        {"height rounding to 0", "UPDATE \"Base\" SET \"Examination\" = 0.4 WHERE \"Risk id\" = 8;", 25},
        {"edited", "INSERT INTO \"Exam\" VALUES (10, 33, 30, 30, 0);", 72 / (1.8 * 1.8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(std::string(kPatients) + "UPDATE \"Exam\" SET \"Examination\" = 72 WHERE \"Risk id\" = 4;" + c.extraSql);
        TJournalModule& snapshot = rig.calc->CalcJournal();
        snapshot.AssignFrom(*rig.journal);
        // No dependent risks, or no model row: nothing changes.
        EXPECT_FALSE(rig.calc->ApplyTreatmentGoals(1));
        EXPECT_FALSE(rig.calc->ApplyTreatmentGoals(99));
        // Weight lists BMI (its value, then its goal: at most 25) and Chol (goal: at most Const 6).
        EXPECT_TRUE(rig.calc->ApplyTreatmentGoals(4));
        const double goal = std::min(c.bmi, 25.0);
        ASSERT_TRUE(snapshot.Exam().Locate("Journal id;Risk id", {Variant(10), Variant(33)}));
        EXPECT_NEAR(snapshot.Exam().FieldByName("Examination").AsFloat(), c.bmi, 1e-12);
        EXPECT_NEAR(snapshot.Exam().FieldByName("Treatment").AsFloat(), goal, 1e-12);
        ASSERT_TRUE(snapshot.Exam().Locate("Journal id;Risk id", {Variant(10), Variant(1)}));
        EXPECT_EQ(snapshot.Exam().FieldByName("Treatment").AsFloat(), 6);
        // The posts went to the database.
        const std::string file = rig.fixture->PatientFile();
        EXPECT_NEAR(QueryNumber(file, "SELECT \"Examination\" FROM \"Exam\" WHERE \"Risk id\" = 33"), c.bmi, 1e-12);
        EXPECT_EQ(QueryNumber(file, "SELECT COUNT(*) FROM \"Exam\" WHERE \"Risk id\" = 33"), 1);
        EXPECT_EQ(QueryNumber(file, "SELECT \"Treatment\" FROM \"Exam\" WHERE \"Risk id\" = 1"), 6);
    }
}

TEST(CalculateTest, AWeightPostedWithTheGoalFlagReachesTheJournalModule) {
    Rig rig;
    TSVTable& exam = rig.journal->Exam();
    auto post = [&](int riskId, const char* column, double value) {
        ASSERT_TRUE(exam.Locate("Journal id;Risk id", {Variant(10), Variant(riskId)}));
        exam.Edit();
        exam.FieldByName(column).SetAsFloat(value);
        exam.Post();
    };
    // A treatment value typed directly (goal flag off) recomputes nothing.
    rig.journal->ApplyGoals = false;
    post(4, "Treatment", 70);
    EXPECT_FALSE(exam.Locate("Journal id;Risk id", {Variant(10), Variant(33)}));
    EXPECT_EQ(QueryNumber(rig.fixture->PatientFile(), "SELECT \"Treatment\" FROM \"Exam\" WHERE \"Risk id\" = 1"), 5);

    // The weight with the flag set: the BMI and Chol's goal, in the journal module's own table,
    // which stays on the weight row.
    rig.journal->ApplyGoals = true;
    post(4, "Examination", 90);
    EXPECT_EQ(exam.FieldByName("Risk id").AsInteger(), 4);
    ASSERT_TRUE(exam.Locate("Journal id;Risk id", {Variant(10), Variant(33)}));
    EXPECT_NEAR(exam.FieldByName("Examination").AsFloat(), 90 / (1.8 * 1.8), 1e-12);
    EXPECT_EQ(exam.FieldByName("Treatment").AsFloat(), 25);
    ASSERT_TRUE(exam.Locate("Journal id;Risk id", {Variant(10), Variant(1)}));
    EXPECT_EQ(exam.FieldByName("Treatment").AsFloat(), 6);
}

TEST(CalculateTest, TheAgeCoefficientsOfItsOwnAndTheHorizonsOfAModel) {
    // Score's term reads the age; Chol has coefficients of types 4 and 5 of its own (groups 0
    // and 1); model 2 is defined for 10 years alone.
    const std::string model = std::string(kModel) + R"sql(
UPDATE "Risks_P" SET "Expression" = 'Result := PatientAge() / 100' WHERE "Risk id" = 2 AND "CalcID" = 1;
INSERT INTO "Values_P" ("Risk id", "Type", "Value", "CalcID") VALUES (1, 4, 0.25, 1), (1, 4, 0.5, 1), (1, 5, 3, 1), (1, 5, 4, 1);
INSERT INTO "CalcHorizon" VALUES (2, 10);
)sql";
    {
        Rig rig(kPatients, model);
        rig.Calculate(47);
        EXPECT_NEAR(rig.calc->Current().ExamLinearSum, 0.47, 1e-12);
        EXPECT_EQ(rig.Run("Result := PatientAge()"), "47");
        rig.journal->AgeOverride = -1;
        rig.calc->CalcJournal().AssignFrom(*rig.journal);
        EXPECT_EQ(rig.Run("Result := PatientAge()"), "-1") << "no birth date";

        struct Case {
            int group;
            const char* text;
            const char* result;
        };
        // Each (risk, type) is a coefficient of its own: Score (2) has no Beta, whatever Chol's type 5
        // holds, and a type that is no whole number of the table reads none.
        const Case cases[] = {
            {0, "Result := Coefficient('Chol', 4)", "0.25"}, {1, "Result := Coefficient('Chol', 4)", "0.5"},
            {1, "Result := Coefficient('Chol', 5)", "4"},    {1, "Result := Beta('Score')", "0"},
            {0, "Result := Coefficient('Chol', 3)", "0.1"},  {0, "Result := Coefficient('Chol', 4.5)", "0"},
            {0, "Result := Coefficient('Chol', 0)", "0"},    {0, "Result := Coefficient('Nobody', 4)", "0"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            rig.calc->SetGroup(c.group);
            EXPECT_EQ(rig.Run(c.text), c.result);
        }

        // Model 1 names no horizons: every choice, every horizon.
        std::vector<std::string> choices;
        rig.calc->PredictionChoices(choices);
        EXPECT_EQ(choices, (std::vector<std::string>{"5", "10", "15"}));
        EXPECT_TRUE(rig.calc->ModelHorizons().empty());

        // The model chosen instead of the country's stays in force when the expressions reload.
        rig.calc->ModelChoice = 2;
        rig.calc->LoadExpressions();
        rig.calc->LoadExpressions();
        EXPECT_EQ(rig.calc->CalcID(), 2);
        EXPECT_EQ(rig.calc->ModelHorizons(), std::vector<int>{10});
        rig.calc->PredictionChoices(choices);
        EXPECT_EQ(choices, std::vector<std::string>{"10"});
        rig.calc->SetGroup(0);
        for (const int years : {5, 10, 15}) {
            SCOPED_TRACE(years);
            rig.calc->SetPredictionYears(years);
            rig.Calculate(40);
            EXPECT_EQ(rig.calculated, years == 10 ? 1 : 0);
            EXPECT_EQ(rig.calc->Current().Calculated, years == 10);
            EXPECT_NEAR(rig.calc->Current().ExamRisk, years == 10 ? 100 * (1 - 0.1 / 0.5) : 0, 1e-9);
        }
        rig.calc->ModelChoice = 0;
        rig.calc->LoadExpressions();
        EXPECT_EQ(rig.calc->CalcID(), 1);
        // A model the table does not hold: the country's.
        rig.calc->ModelChoice = 2;
        rig.calc->LoadExpressions();
        rig.calc->ModelChoice = 9;
        rig.calc->LoadExpressions();
        EXPECT_EQ(rig.calc->CalcID(), 1);

    }

    // A model database made before models named their horizons and the patients they exclude:
    // every horizon, every patient.
    Rig older(kPatients, model + "DROP TABLE \"CalcHorizon\"; DROP TABLE \"CalcExclusion\";", false);
    older.calc->ModelChoice = 2;
    older.calc->LoadExpressions();
    EXPECT_TRUE(older.calc->ModelHorizons().empty());
    EXPECT_TRUE(older.calc->ModelExclusions().empty());
    older.calc->SetPredictionYears(5);
    older.Calculate(40);
    EXPECT_EQ(older.calculated, 1);
}
