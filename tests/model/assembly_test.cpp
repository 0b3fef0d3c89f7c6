// The module assembly: the three modules created and linked as the program links them, the
// window's event flow on the shipped model from a posted examination value through the
// treatment goal to OnCalculated, and an assembly without calculation module.
#include "core/base/Formats.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// A new patient with one examination, made through the journal module as the window makes them.
void NewPatientWithExamination(TJournalModule& journal) {
    journal.Patient().Append();
    journal.Patient().FieldByName("First name").SetAsString("Erik");
    journal.Patient().Post();
    journal.Journal().Append();
}

// Types a value into the current examination, as the window posts an edited value.
void TypeExamination(TJournalModule& journal, int riskId, const std::string& text) {
    TSVTable& exam = journal.Exam();
    ASSERT_TRUE(exam.Locate("Risk id", Variant(riskId)));
    journal.ApplyGoals = true;
    exam.Edit();
    exam.FieldByName("Examination").SetText(text);
    exam.Post();
}

// Coronary deaths of the low-risk model for a man, from the published equation.
double CoronaryRisk(int age, int years, double sbp, double cholesterol) {
    auto survival = [](int a) { return std::exp(-std::exp(-22.1) * std::pow(a - 20.0, 4.71)); };
    const double w = 0.24 * (cholesterol - 6) + 0.018 * (sbp - 120);
    return 100 * (1 - std::pow(survival(age + years) / survival(age), std::exp(w)));
}

class TNoCalculationAssembly : public TModuleAssembly {
protected:
    std::unique_ptr<TCalculationModule> CreateCalculateModule() override { return nullptr; }
};

}  // namespace

TEST(Assembly, APostedValueReachesTheCalculationThroughItsGoal) {
    auto fixture = TModelFixture::Shipped();
    TDecimalSeparatorGuard point('.');
    auto material = CreateDataModule<TModuleAssembly>();
    TCountryModule& country = *material->CountryData();
    TJournalModule& journal = *material->JournalData();
    TCalculationModule& calc = *material->CalculateData();
    EXPECT_EQ(journal.Calculator(), &calc);
    EXPECT_EQ(journal.CountryModule(), &country);
    EXPECT_EQ(calc.CountryModule(), &country);
    EXPECT_EQ(calc.CalcJournal().CountryModule(), &country);

    std::vector<std::string> events;
    const TSignalConnection changed = material->ConnectChanged([&](TDataSet&) { events.push_back("changed"); });
    const TSignalConnection calculated = calc.OnCalculated.Connect(
        [&](TComponent&) { events.push_back("calculated " + FloatToStrFixed(calc.Current().ExamRisk, 6)); });
    const TSignalConnection notCalculated =
        calc.OnNotCalculated.Connect([&](TComponent&) { events.push_back("not calculated"); });
    ASSERT_TRUE(country.LocateLanguage("en/gb"));
    calc.ModelChoice = 1;  // SCORE (2003), low-risk regions; the region itself calculates SCORE2
    calc.LoadExpressions();
    calc.UpdatePredictionYears();
    calc.SetGroup(2);
    journal.AgeOverride = 60;
    NewPatientWithExamination(journal);
    events.clear();

    // Until the window switches automatic calculation on, changes are only counted.
    const int counted = calc.CalcCount;
    TypeExamination(journal, 1, "150");
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
    EXPECT_EQ(calc.CalcCount, counted + 1);

    events.clear();
    calc.AutoCalc = true;
    TypeExamination(journal, 1, "160");
    // The goal of 140 was recomputed from the new value before the calculation read it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "calculated " + FloatToStrFixed(CoronaryRisk(60, 10, 160, 5), 6));
    EXPECT_EQ(events[1], "changed");
    EXPECT_NEAR(calc.Current().TreatRisk, CoronaryRisk(60, 10, 140, 5), 1e-9);
    EXPECT_EQ(journal.Exam().FieldByName("Risk id").AsInteger(), 1);
    EXPECT_EQ(journal.Exam().FieldByName("Treatment").AsFloat(), 140);
}

TEST(Assembly, WithoutCalculationModuleAPostOnlyAnnouncesTheChange) {
    auto fixture = TModelFixture::Shipped();
    auto material = CreateDataModule<TNoCalculationAssembly>();
    ASSERT_NE(material->JournalData(), nullptr);
    EXPECT_EQ(material->CalculateData(), nullptr);
    TJournalModule& journal = *material->JournalData();
    EXPECT_EQ(journal.Calculator(), nullptr);
    int changes = 0;
    const TSignalConnection changed = material->ConnectChanged([&](TDataSet&) { ++changes; });
    journal.Patient().Append();
    journal.Patient().Post();
    TSVTable& base = journal.Base();
    ASSERT_TRUE(base.Locate("Risk id", Variant(8)));
    base.Edit();
    base.FieldByName("Examination").SetAsFloat(182);
    base.Post();
    EXPECT_EQ(changes, 1);
}
