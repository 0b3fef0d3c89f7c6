// SCORE2, SCORE2-OP and SCORE2-Diabetes as the shipped model database holds them, run through
// the calculation module: for every region calibration, both sexes, ages 40 to 89, without and
// with diabetes, the examination and the treatment risk equal the published equations, which
// this test computes on its own from the constants the papers give (SCORE2: Eur Heart J
// 2021;42:2439-2454, Supplementary Methods Tables 2 and 3; SCORE2-OP: Eur Heart J
// 2021;42:2455-2467, supplementary material; SCORE2-Diabetes, patients with diabetes below 70:
// Eur Heart J 2023;44:2544-2556, supplementary material, on SCORE2's S0 and scales). A diabetic
// patient below 70 without the age at diagnosis, HbA1c or eGFR gets no figure, the value named;
// HbA1c typed in % is converted by the IFCC-NGSP master equation. The
// worked example of the SCORE2 abstract comes out as published; ages outside 40..89 and other
// horizons than ten years are not calculated; the regions' texts run for every age band. The
// group follows the patient at every calculation, and a risk not calculated says why.
#include "core/base/Formats.h"
#include "model/central/MediatorDM.h"
#include "model/risk/VTExprList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "units/VTUnitCnv.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace velto;
using namespace velto::test;

namespace {

// One published model for one sex: log subdistribution hazard ratios of the transformed
// factors (age, smoking, SBP, diabetes, total cholesterol, HDL) and of their interactions with
// the transformed age, the ten-year baseline survival and the mean linear predictor.
struct TPublished {
    double age, smoking, sbp, diabetes, chol, hdl;
    double smokingAge, sbpAge, diabetesAge, cholAge, hdlAge;
    double s0, mean;
};
constexpr TPublished kScore2Men{0.3742, 0.6012, 0.2777, 0.6457, 0.1458, -0.2698,
                                -0.0755, -0.0255, -0.0983, -0.0281, 0.0426, 0.9605, 0};
constexpr TPublished kScore2Women{0.4648, 0.7744, 0.3131, 0.8096, 0.1002, -0.2606,
                                  -0.1088, -0.0277, -0.1272, -0.0226, 0.0613, 0.9776, 0};
constexpr TPublished kOpMen{0.0634, 0.3524, 0.0094, 0.4245, 0.0850, -0.3564,
                            -0.0247, -0.0005, -0.0174, 0.0073, 0.0091, 0.7576, 0.0929};
constexpr TPublished kOpWomen{0.0789, 0.4921, 0.0102, 0.6010, 0.0605, -0.3040,
                              -0.0255, -0.0004, -0.0107, -0.0009, 0.0154, 0.8082, 0.2288};
constexpr TPublished kDiabetesMen{0.5368, 0.4774, 0.1322, 0.6457, 0.1102, -0.1087,
                                  -0.0672, -0.0268, -0.0983, -0.0181, 0.0095, 0.9605, 0};
constexpr TPublished kDiabetesWomen{0.6624, 0.6139, 0.1421, 0.8096, 0.1127, -0.1568,
                                    -0.1122, -0.0167, -0.1272, -0.0200, 0.0186, 0.9776, 0};
// SCORE2-Diabetes' own factors: age at diagnosis ((years - 50) / 5), HbA1c ((mmol/mol - 31) /
// 9.34), eGFR ((ln - 4.5) / 0.15) and its square, HbA1c and eGFR times the transformed age.
struct TDiabetesTerms {
    double ageDiabetes, hba1c, egfr, egfrSquare, hba1cAge, egfrAge;
};
constexpr TDiabetesTerms kDiabetesTermsMen{-0.0998, 0.0955, -0.0591, 0.0058, -0.0134, 0.0115};
constexpr TDiabetesTerms kDiabetesTermsWomen{-0.1180, 0.1173, -0.0640, 0.0062, -0.0196, 0.0169};

// Region recalibration (scale1, scale2) of the models 3 low, 4 moderate, 5 high, 6 very high
// risk: SCORE2 men, SCORE2 women, SCORE2-OP men, SCORE2-OP women.
struct TScales {
    int calcId;
    double s2Men[2], s2Women[2], opMen[2], opWomen[2];
};
constexpr TScales kRegions[] = {
    {3, {-0.5699, 0.7476}, {-0.7380, 0.7019}, {-0.34, 1.19}, {-0.52, 1.01}},
    {4, {-0.1565, 0.8009}, {-0.3143, 0.7701}, {0.01, 1.25}, {-0.10, 1.10}},
    {5, {0.3207, 0.9360}, {0.5710, 0.9369}, {0.08, 1.15}, {0.38, 1.09}},
    {6, {0.5836, 0.8294}, {0.9412, 0.8329}, {0.05, 0.70}, {0.38, 0.69}},
};

struct TPerson {
    bool woman;
    int age;
    bool smoker;
    double sbp, chol, hdl;
    bool diabetes = false;
    double ageDiabetes = 0, hba1c = 0, egfr = 0;
};

// The published ten-year risk in per cent.
double PublishedRisk(const TScales& region, const TPerson& p) {
    const bool old = p.age >= 70;
    const bool withDiabetes = p.diabetes && !old;
    const TPublished& c = old            ? (p.woman ? kOpWomen : kOpMen)
                          : withDiabetes ? (p.woman ? kDiabetesWomen : kDiabetesMen)
                                         : (p.woman ? kScore2Women : kScore2Men);
    const double* scale = old ? (p.woman ? region.opWomen : region.opMen) : (p.woman ? region.s2Women : region.s2Men);
    const double a = old ? p.age - 73.0 : (p.age - 60.0) / 5;
    const double sbp = old ? p.sbp - 150 : (p.sbp - 120) / 20;
    const double chol = p.chol - 6;
    const double hdl = old ? p.hdl - 1.4 : (p.hdl - 1.3) / 0.5;
    const double smoking = p.smoker ? 1 : 0;
    const double diabetes = p.diabetes ? 1 : 0;
    double x = c.age * a + c.smoking * smoking + c.sbp * sbp + c.chol * chol + c.hdl * hdl + c.diabetes * diabetes +
               c.smokingAge * a * smoking + c.sbpAge * a * sbp + c.cholAge * a * chol + c.hdlAge * a * hdl +
               c.diabetesAge * a * diabetes - c.mean;
    if (withDiabetes) {
        const TDiabetesTerms& d = p.woman ? kDiabetesTermsWomen : kDiabetesTermsMen;
        const double ageDiabetes = (p.ageDiabetes - 50) / 5;
        const double hba1c = (p.hba1c - 31) / 9.34;
        const double egfr = (std::log(p.egfr) - 4.5) / 0.15;
        x += d.ageDiabetes * ageDiabetes + d.hba1c * hba1c + d.egfr * egfr + d.egfrSquare * egfr * egfr +
             d.hba1cAge * hba1c * a + d.egfrAge * egfr * a;
    }
    const double uncalibrated = 1 - std::pow(c.s0, std::exp(x));
    return 100 * (1 - std::exp(-std::exp(scale[0] + scale[1] * std::log(-std::log(1 - uncalibrated)))));
}

// The shipped model with one patient and one examination; values are set as stored values.
class TScore2 : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = TModelFixture::Shipped();
        fixture_->ExecPatients(R"sql(
INSERT INTO "Patient" ("Patient id", "Identity", "Birth date", "Sequence id", "Export", "Test") VALUES (1, '', NULL, '0001', 0, 0);
INSERT INTO "Base" VALUES (1, 5, 1), (1, 9, 0), (1, 34, NULL);
INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "CalcID") VALUES (2, 1, '2024-01-01', 3);
INSERT INTO "Exam" ("Journal id", "Risk id", "Examination", "Treatment") VALUES (2, 1, 120, 120), (2, 2, 6, 6), (2, 3, 0, 0), (2, 19, 1.3, 1.3),
    (2, 35, NULL, NULL), (2, 36, NULL, NULL);
)sql");
        country_ = CreateDataModule<TCountryModule>();
        journal_ = CreateDataModule<TJournalModule>();
        calc_ = CreateDataModule<TCalculationModule>();
        journal_->SetCountryModule(country_.get());
        journal_->SetCalculator(calc_.get());
        calc_->SetCountryModule(country_.get());
        journal_->ApplyGoals = false;
    }
    void TearDown() override {
        calc_.reset();
        journal_.reset();
        country_.reset();
        fixture_.reset();
    }

    void UseModel(int calcId) {
        calc_->ModelChoice = calcId;
        calc_->LoadExpressions();
        calc_->UpdatePredictionYears();
        ASSERT_EQ(calc_->CalcID(), calcId);
    }

    void Set(TSVTable& table, int riskId, double examination, double treatment) {
        ASSERT_TRUE(table.Locate("Risk id", Variant(riskId)));
        table.Edit();
        table.FieldByName("Examination").SetAsFloat(examination);
        if (table.FindField("Treatment")) table.FieldByName("Treatment").SetAsFloat(treatment);
        table.Post();
    }

    // Stores the person's values, and the treatment goals `goal` as the examination's second
    // values.
    void SetValues(const TPerson& p, const TPerson& goal) {
        Set(journal_->Base(), 5, p.woman ? 2 : 1, 0);
        Set(journal_->Exam(), 1, p.sbp, goal.sbp);
        Set(journal_->Exam(), 2, p.chol, goal.chol);
        Set(journal_->Exam(), 3, p.smoker ? 2 : 0, goal.smoker ? 2 : 1);
        Set(journal_->Exam(), 19, p.hdl, goal.hdl);
        Set(journal_->Base(), 34, p.ageDiabetes, 0);
        Set(journal_->Exam(), 35, p.hba1c, goal.hba1c);
        Set(journal_->Exam(), 36, p.egfr, goal.egfr);
    }
    // One calculation of the stored values at that age.
    void CalculateAt(int age, int group) {
        journal_->AgeOverride = age;
        calc_->SetGroup(group);
        calc_->CalcJournal().AssignFrom(*journal_);
        calc_->Calculate();
    }
    void Calculate(const TPerson& p, const TPerson& goal, int group) {
        SetValues(p, goal);
        CalculateAt(p.age, group);
    }

    std::unique_ptr<TModelFixture> fixture_;
    std::unique_ptr<TCountryModule> country_;
    std::unique_ptr<TJournalModule> journal_;
    std::unique_ptr<TCalculationModule> calc_;
};

}  // namespace

TEST_F(TScore2, EveryCalibrationFollowsThePublishedEquationsAtEveryAge) {
    // Profiles around and away from the centres of the models; the goal stops smoking and
    // lowers pressure, cholesterol and HbA1c. Patients with diabetes are calculated with the
    // "_D" tables: SCORE2-Diabetes below 70 with its own factors, SCORE2-OP from 70 with its
    // diabetes term (the diabetes values stored make no difference there).
    const struct {
        bool smoker;
        double sbp, chol, hdl, sbpGoal, cholGoal;
        double ageDiabetes, hba1c, egfr, hba1cGoal;
    } profiles[] = {
        {true, 140, 5.5, 1.3, 130, 4.5, 50, 31, 90, 31},   {false, 120, 6, 1.3, 120, 6, 60, 50, 90, 50},
        {true, 175, 7.8, 0.9, 140, 5, 35, 86, 25, 53},     {false, 105, 3.9, 2.2, 105, 3.9, 45, 42, 130, 42},
        {true, 150, 6, 1.4, 130, 5.4, 62, 70, 60, 53},
    };
    for (const bool diabetes : {false, true}) {
        MediatorDataModule->DiabetesSwitch().SetDiabetes(diabetes);
        for (const TScales& region : kRegions) {
            UseModel(region.calcId);
            for (const bool woman : {false, true}) {
                for (const auto& f : profiles) {
                    const TPerson stored{woman, 0, f.smoker, f.sbp, f.chol, f.hdl, diabetes, f.ageDiabetes, f.hba1c, f.egfr};
                    const TPerson storedGoal{woman, 0, false, f.sbpGoal, f.cholGoal, f.hdl, diabetes, f.ageDiabetes,
                                             f.hba1cGoal, f.egfr};
                    SetValues(stored, storedGoal);
                    for (int age = 40; age <= 89; ++age) {
                        TPerson person = stored, goal = storedGoal;
                        person.age = goal.age = age;
                        // Groups 2..5 repeat the men's and women's rows.
                        const int group = (woman ? 1 : 0) + 2 * (age % 3);
                        CalculateAt(age, group);
                        SCOPED_TRACE(testing::Message() << "model " << region.calcId << (woman ? " woman " : " man ") << age
                                                        << " sbp " << f.sbp << " group " << group
                                                        << (diabetes ? " diabetes" : ""));
                        ASSERT_TRUE(calc_->Current().Calculated);
                        EXPECT_NEAR(calc_->Current().ExamRisk, PublishedRisk(region, person), 1e-9);
                        EXPECT_NEAR(calc_->Current().TreatRisk, PublishedRisk(region, goal), 1e-9);
                    }
                }
            }
        }
    }
    MediatorDataModule->DiabetesSwitch().SetDiabetes(false);
}

TEST_F(TScore2, TheWorkedExampleOfThePaper) {
    // A 50-year-old smoker, SBP 140 mmHg, total cholesterol 5.5 mmol/l, HDL 1.3 mmol/l: men 5.9 %
    // in the low-risk to 14.0 % in the very high-risk region, women 4.2 % to 13.7 % (abstract).
    const struct {
        int calcId;
        bool woman;
        const char* risk;
    } cases[] = {{3, false, "5.9"}, {6, false, "14.0"}, {3, true, "4.2"}, {6, true, "13.7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.calcId << (c.woman ? " woman" : " man"));
        UseModel(c.calcId);
        const TPerson person{c.woman, 50, true, 140, 5.5, 1.3};
        Calculate(person, person, c.woman ? 1 : 0);
        EXPECT_TRUE(calc_->Current().Calculated);
        EXPECT_EQ(FloatToStrFixed(calc_->Current().ExamRisk, 1), c.risk);
    }
}

TEST_F(TScore2, OnlyTheAgesAndTheHorizonOfTheModels) {
    UseModel(3);
    EXPECT_EQ(calc_->PredictionYears(), 10);
    EXPECT_EQ(calc_->AgeRange(), std::make_pair(40, 89));
    std::vector<std::string> choices;
    calc_->PredictionChoices(choices);
    EXPECT_EQ(choices, std::vector<std::string>{"10"});
    const TPerson person{false, 60, true, 140, 5.5, 1.3};
    for (const int age : {39, 40, 89, 90}) {
        TPerson at = person;
        at.age = age;
        Calculate(at, at, 0);
        EXPECT_EQ(calc_->Current().Calculated, age >= 40 && age <= 89) << age;
    }
    for (const int years : {5, 15, 20}) {
        calc_->SetPredictionYears(years);
        Calculate(person, person, 0);
        EXPECT_FALSE(calc_->Current().Calculated) << years;
        EXPECT_EQ(calc_->Current().ExamRisk, 0) << years;
    }
    // SCORE (2003) keeps every horizon it had.
    UseModel(1);
    calc_->PredictionChoices(choices);
    EXPECT_EQ(choices, (std::vector<std::string>{"5", "10", "15", "20"}));
}

TEST_F(TScore2, TheRegionsTextsRunForEveryAgeBand) {
    // Every text of every region, without and with diabetes, for a man and a woman below 50, in
    // the middle years and past 70: it compiles, runs, and a group button chooses the sex.
    for (const bool diabetic : {false, true}) {
        MediatorDataModule->DiabetesSwitch().SetDiabetes(diabetic);
        for (const char* region : {"da/dk", "en/gb", "de/de", "pl/pl"}) {
            ASSERT_TRUE(country_->LocateLanguage(region));
            UseModel(country_->CalcID());
            for (const int age : {45, 60, 75}) {
                for (const bool woman : {false, true}) {
                    const TPerson person{woman, age, true, 150, 6.5, 1.1, diabetic, 50, 64, 80};
                    const TPerson goal{woman, age, false, 130, 4.5, 1.1, diabetic, 50, 53, 80};
                    Calculate(person, goal, woman ? 1 : 0);
                    ASSERT_TRUE(calc_->Current().Calculated);
                    TSVComposeTable& compose = country_->Compose();
                    int texts = 0;
                    for (compose.First(); !compose.Eof(); compose.Next(), ++texts) {
                        const std::string name = compose.FieldByName("Name").AsString();
                        SCOPED_TRACE(testing::Message() << region << (diabetic ? " diabetic " : " ") << age
                                                        << (woman ? " woman: " : " man: ") << name);
                        TSolvaneExpr expr(nullptr);
                        expr.SetSource(&calc_->CalcSource());
                        expr.SetExpression(compose.ExpressionLines());
                        ASSERT_NO_THROW(expr.Compile());
                        TVarItem* result = nullptr;
                        ASSERT_NO_THROW(result = &expr.Evaluate());
                        if (compose.FieldByName("Type").AsInteger() == 1)
                            EXPECT_EQ(result->AsNumber(), woman ? 1 : 0);
                        else
                            EXPECT_FALSE(result->AsString().empty());
                    }
                    EXPECT_GE(texts, 18);
                }
            }
        }
    }
    MediatorDataModule->DiabetesSwitch().SetDiabetes(false);
}

// Each calculation takes its group from the region's group text, evaluated for whoever the
// snapshot holds then: a woman after a man is calculated as a woman and the man after her as a
// man again, and a text that reads a measured value follows that value.
TEST_F(TScore2, TheGroupFollowsThePatientAtEveryCalculation) {
    ASSERT_TRUE(country_->LocateLanguage("en/gb"));
    UseModel(3);
    TSVComposeTable& compose = country_->Compose();
    compose.SetSelectType(1);
    compose.First();
    ASSERT_FALSE(compose.Eof());
    calc_->GroupCompose = static_cast<int>(compose.FieldByName("Compose id").AsInteger());
    compose.SetSelectType(-1);
    auto calculate = [&](const TPerson& p) {
        SetValues(p, p);
        journal_->AgeOverride = p.age;
        calc_->CalcJournal().AssignFrom(*journal_);
        calc_->Calculate();
    };
    const TPerson man{false, 60, true, 140, 5.5, 1.3};
    const TPerson woman{true, 60, true, 140, 5.5, 1.3};
    for (const TPerson& p : {man, woman, man, woman, man}) {
        calculate(p);
        ASSERT_TRUE(calc_->Current().Calculated);
        EXPECT_EQ(calc_->GetGroup(), p.woman ? 1 : 0);
        EXPECT_NEAR(calc_->Current().ExamRisk, PublishedRisk(kRegions[0], p), 1e-9);
    }

    auto setText = [&](const std::string& text) {
        ASSERT_TRUE(compose.Locate("Compose id", Variant(calc_->GroupCompose)));
        compose.Edit();
        compose.FieldByName("Expression").SetAsString(text);
        compose.Post();
    };
    setText("IF Examination('SBP') > 150 THEN Result := 1 ELSE Result := 0");
    TPerson raised = man;
    raised.sbp = 160;
    calculate(raised);
    EXPECT_EQ(calc_->GetGroup(), 1);
    calculate(man);
    EXPECT_EQ(calc_->GetGroup(), 0);

    // A text that names a group the model lacks is an error, not the group before.
    setText("Result := 9");
    EXPECT_EQ(RaisedBy([&] { calculate(man); }), Raise<Exception>("The following group '9' doesn't exists"));
    // Without a group text the group set stays.
    calc_->GroupCompose = 0;
    calc_->SetGroup(1);
    calculate(man);
    EXPECT_EQ(calc_->GetGroup(), 1);
}

// A risk that is not calculated says why, the first reason in the order: a condition the model
// is not made for, a horizon it lacks (or that no age of its baseline allows), an age outside
// its baseline. Neither an excluded patient
// nor a missing horizon leaves a figure behind.
TEST_F(TScore2, ARiskNotCalculatedSaysWhy) {
    using TReason = TCalculationModule::TNotCalculated;
    const std::string heart = "Unable to calculate the risk. The model is for people without earlier heart disease.";
    const std::string horizon = "Unable to calculate the risk. The model has no prediction for 5 years.";
    const std::string age = "Unable to calculate the risk. The age must be between 40 and 89 years!";
    const struct {
        const char* what;
        int calcId, age, years;
        double heartDisease;
        TReason reason;
        std::string text;
    } cases[] = {
        {"calculated", 3, 60, 10, 0, TReason::None, ""},
        {"earlier heart disease", 3, 60, 10, 1, TReason::Condition, heart},
        {"earlier heart disease in SCORE (2003)", 1, 60, 10, 1, TReason::Condition, heart},
        {"a horizon the model lacks", 3, 60, 5, 0, TReason::Horizon, horizon},
        {"a horizon longer than the baseline of a model of every horizon", 1, 60, 40, 0, TReason::Horizon,
         "Unable to calculate the risk. The model has no prediction for 40 years."},
        {"an age outside the model", 3, 30, 10, 0, TReason::Age, age},
        {"no birth date", 3, 0, 10, 0, TReason::NoBirthDate, "Unable to calculate the risk. The patient has no birth date."},
        {"heart disease before horizon and age", 3, 30, 5, 1, TReason::Condition, heart},
        {"the horizon before the age", 3, 30, 5, 0, TReason::Horizon, horizon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseModel(c.calcId);
        Set(journal_->Base(), 9, c.heartDisease, 0);
        calc_->SetPredictionYears(c.years);
        const TPerson person{false, c.age, true, 150, 6.5, 1.1};
        Calculate(person, person, 0);
        EXPECT_EQ(calc_->Current().Calculated, c.reason == TReason::None);
        EXPECT_EQ(calc_->Current().Reason, c.reason);
        EXPECT_EQ(calc_->NotCalculatedText(), c.text);
        if (c.reason == TReason::Condition || c.reason == TReason::Horizon) {
            EXPECT_EQ(calc_->Current().ExamRisk, 0);
            EXPECT_EQ(calc_->Current().NumberNeededToTreat, 0);
        }
    }
}

// A patient with diabetes below 70 is calculated with SCORE2-Diabetes, which cannot do without
// the age at diagnosis, HbA1c and eGFR: without one of them (no row, or a row without a value)
// there is no figure at all, only the reason naming the first value missing in the region's
// words. SCORE2-OP from 70 and the patients without diabetes do not need them; an age outside
// the models is told as such.
TEST_F(TScore2, ADiabeticPatientWithoutAValueTheModelNeedsGetsNoFigure) {
    using TReason = TCalculationModule::TNotCalculated;
    const std::string prefix = "Unable to calculate the risk. The model needs a value for ";
    const struct {
        const char* what;
        const char* region;
        bool diabetes;
        int age;
        double ageDiabetes, hba1c, egfr;
        bool dropHba1cRow;
        TReason reason;
        std::string text;
    } cases[] = {
        {"every value", "en/gb", true, 60, 52, 58, 85, false, TReason::None, ""},
        {"no age at diagnosis", "en/gb", true, 60, 0, 58, 85, false, TReason::Missing, prefix + "Age at diabetes diagnosis."},
        {"no HbA1c", "en/gb", true, 45, 40, 0, 85, false, TReason::Missing, prefix + "HbA1c."},
        {"no HbA1c row at all", "en/gb", true, 69, 40, 58, 85, true, TReason::Missing, prefix + "HbA1c."},
        {"no eGFR", "en/gb", true, 40, 38, 58, 0, false, TReason::Missing, prefix + "eGFR."},
        {"none of them: the first term's", "en/gb", true, 60, 0, 0, 0, false, TReason::Missing,
         prefix + "Age at diabetes diagnosis."},
        {"the region's name", "da/dk", true, 60, 0, 58, 85, false, TReason::Missing, prefix + "Alder ved diabetesdiagnose."},
        {"SCORE2-OP needs none of them", "en/gb", true, 70, 0, 0, 0, false, TReason::None, ""},
        {"without diabetes none is needed", "en/gb", false, 60, 0, 0, 0, false, TReason::None, ""},
        {"an age below the models is told as such", "en/gb", true, 39, 0, 0, 0, false, TReason::Age,
         "Unable to calculate the risk. The age must be between 40 and 89 years!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediatorDataModule->DiabetesSwitch().SetDiabetes(c.diabetes);
        ASSERT_TRUE(country_->LocateLanguage(c.region));
        UseModel(3);
        const TPerson person{false, c.age, true, 150, 6.5, 1.1, c.diabetes, c.ageDiabetes, c.hba1c, c.egfr};
        TPerson goal = person;
        goal.hba1c = std::min(c.hba1c, 53.0);
        SetValues(person, goal);
        if (c.dropHba1cRow) {
            ASSERT_TRUE(journal_->Exam().Locate("Risk id", Variant(35)));
            journal_->Exam().Delete();
        }
        CalculateAt(c.age, 0);
        EXPECT_EQ(calc_->Current().Calculated, c.reason == TReason::None);
        EXPECT_EQ(calc_->Current().Reason, c.reason);
        EXPECT_EQ(calc_->NotCalculatedText(), c.text);
        if (c.reason == TReason::Missing) {
            EXPECT_EQ(calc_->Current().ExamRisk, 0);
            EXPECT_EQ(calc_->Current().TreatRisk, 0);
            EXPECT_EQ(calc_->Current().NumberNeededToTreat, 0);
        } else if (c.reason == TReason::None) {
            EXPECT_NEAR(calc_->Current().ExamRisk, PublishedRisk(kRegions[0], person), 1e-9);
            EXPECT_NEAR(calc_->Current().TreatRisk, PublishedRisk(kRegions[0], goal), 1e-9);
        }
        if (c.dropHba1cRow) {
            journal_->Exam().Append();
            journal_->Exam().FieldByName("Journal id").SetAsInteger(2);
            journal_->Exam().FieldByName("Risk id").SetAsInteger(35);
            journal_->Exam().Post();
        }
    }
    MediatorDataModule->DiabetesSwitch().SetDiabetes(false);
}

// HbA1c is kept in mmol/mol (IFCC), the unit of the equation; in % (NGSP) it converts by the
// master equation NGSP = 0.09148 x IFCC + 2.152, both ways, so a value converted there and back
// is the value typed.
TEST_F(TScore2, HbA1cConvertsBetweenPercentAndMmolPerMolByTheMasterEquation) {
    const TUnitCategory* hba1c = fixture_->Mediator().UnitConverter().FindCategory("HbA1c");
    ASSERT_NE(hba1c, nullptr);
    const struct {
        double percent, mmolPerMol;
    } cases[] = {{7.0, 52.995190205509400}, {6.5, 47.529514648010490}, {5.0, 31.132487975513773},
                 {10.0, 85.789243550502842}, {2.152, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_NEAR(hba1c->Convert("%", "mmol/mol", c.percent), c.mmolPerMol, 1e-9);
        EXPECT_NEAR(hba1c->Convert("mmol/mol", "%", c.mmolPerMol), c.percent, 1e-12);
    }
    EXPECT_NEAR(hba1c->Convert("mmol/mol", "%", 53), 7.00044, 1e-12);
    for (const double mmol : {20.0, 48.0, 58.0, 97.0, 150.0})
        EXPECT_NEAR(hba1c->Convert("%", "mmol/mol", hba1c->Convert("mmol/mol", "%", mmol)), mmol, 1e-9) << mmol;
    // eGFR in ml/s as some laboratories report it: 1 ml/min is 1/60 ml/s.
    const TUnitCategory* egfr = fixture_->Mediator().UnitConverter().FindCategory("eGFR");
    ASSERT_NE(egfr, nullptr);
    EXPECT_NEAR(egfr->Convert("ml/s/1.73 m²", "ml/min/1.73 m²", 1.5), 90, 1e-9);
}
