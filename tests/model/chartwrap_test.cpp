// The chart wrapper on the shipped model, drawn into recording charts: the model's colours, the
// risk bands of the bars (at the model's horizon, away from it, outside the 10-year age range,
// and when the extra calculation fails), the NNT text, the pie shares, the progress lines with
// and without treatment goals and their axis, the table of examination values, and the compose
// texts. Expected figures come from the calculation module itself or from the model file, not
// from numbers written here, so the tests hold whatever the shipped model's coefficients are.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "model/risk/ChartWrap.h"
#include "model/risk/VTExprList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/RecordingChart.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Risk ids of the shipped model.
constexpr int kSbp = 1;
constexpr int kCholesterol = 2;
constexpr int kSmoking = 3;
constexpr int kSex = 5;
constexpr int kHdl = 19;
// "Country id" of the en/gb region.
constexpr int kEnglish = 2;

// One examination value of journal `Journal` (numbered from 0: the patient's first journal).
struct TValue {
    int Journal;
    int Risk;
    double Examination, Treatment;
    bool Transferred = false;
};

// Journal ids start after the catalogue's pseudo-journal 1; dates a year apart.
int JournalId(int journal) { return journal + 2; }
std::string JournalDateSql(int journal) { return "'" + std::to_string(2021 + journal) + "-03-01'"; }

// Patient 1 (sex 1 man, 2 woman) with that many journals and those values.
std::string PatientSql(int journals, const std::vector<TValue>& values, int sex = 1) {
    TDecimalSeparatorGuard point('.');
    std::string sql =
        "INSERT INTO \"Patient\" (\"Patient id\", \"Identity\", \"Birth date\", \"Sequence id\", \"Export\", \"Test\") "
        "VALUES (1, '', NULL, '0001', 0, 0);\n"
        "INSERT INTO \"Base\" VALUES (1, " + std::to_string(kSex) + ", " + std::to_string(sex) + ");\n";
    for (int j = 0; j < journals; ++j)
        sql += "INSERT INTO \"Journal\" (\"Journal id\", \"Patient id\", \"Date\", \"CalcID\") VALUES (" +
               std::to_string(JournalId(j)) + ", 1, " + JournalDateSql(j) + ", 1);\n";
    for (const TValue& v : values)
        sql += "INSERT INTO \"Exam\" VALUES (" + std::to_string(JournalId(v.Journal)) + ", " + std::to_string(v.Risk) +
               ", " + FloatToStr(v.Examination) + ", " + FloatToStr(v.Treatment) + ", " + (v.Transferred ? "1" : "0") +
               ");\n";
    return sql;
}

// A smoker with raised pressure and cholesterol in every journal, each goal below its value.
std::vector<TValue> SmokerValues(int journal, double sbp = 160, double cholesterol = 7.5) {
    return {{journal, kSbp, sbp, 140}, {journal, kCholesterol, cholesterol, 5}, {journal, kSmoking, 2, 1}};
}

// The shipped model with the three modules linked as the window links them, automatic
// calculation on, and a count of the results the owner (the window) heard.
struct TShipped {
    std::unique_ptr<TModelFixture> fixture;
    std::unique_ptr<TCountryModule> country;
    std::unique_ptr<TJournalModule> journal;
    std::unique_ptr<TCalculationModule> calc;
    int heard = 0;
    TSignalConnection calculatedHeard, notCalculatedHeard;

    // `model`: a "CalcID" of the database instead of the region's model (0: the region's).
    explicit TShipped(const std::string& patientSql, const std::string& region = "en/gb",
                      const std::string& modelSql = "", int model = 0) {
        fixture = TModelFixture::Shipped(modelSql);
        fixture->ExecPatients(patientSql);
        country = CreateDataModule<TCountryModule>();
        journal = CreateDataModule<TJournalModule>();
        calc = CreateDataModule<TCalculationModule>();
        journal->SetCountryModule(country.get());
        journal->SetCalculator(calc.get());
        calc->SetCountryModule(country.get());
        EXPECT_TRUE(country->LocateLanguage(region));
        calc->ModelChoice = model;
        calc->LoadExpressions();
        calculatedHeard = calc->OnCalculated.Connect([this](TComponent&) { ++heard; });
        notCalculatedHeard = calc->OnNotCalculated.Connect([this](TComponent&) { ++heard; });
        calc->AutoCalc = true;
    }
    ~TShipped() {
        calc.reset();
        journal.reset();
        country.reset();
    }
    // The journal module's current journal as the window shows it: the patient at that age,
    // that horizon, one calculation; the owner has heard nothing yet.
    void Show(int age, int years) {
        journal->AgeOverride = age;
        calc->SetPredictionYears(years);
        calc->CalcJournal().AssignFrom(*journal);
        calc->AutoCalculate();
        heard = 0;
    }
    // The ages the model covers at a horizon, as the module reports them.
    std::pair<int, int> AgeRange(int years) {
        const int saved = calc->PredictionYears();
        calc->SetPredictionYears(years);
        const std::pair<int, int> range = calc->AgeRange();
        calc->SetPredictionYears(saved);
        return range;
    }
};

// What the module calculates for the current journal at a horizon; the module is left at it.
struct TFigures {
    double Exam = 0, Treat = 0;
    bool Calculated = false;
};

TFigures Calculate(TShipped& rig, int age, int years) {
    rig.Show(age, years);
    return {rig.calc->Current().ExamRisk, rig.calc->Current().TreatRisk, rig.calc->Current().Calculated};
}

// The rows of a table read straight from the model file.
std::vector<std::vector<std::string>> QueryRows(const std::string& file, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    TConnection db;
    db.OpenOrRaise(file, SQLITE_OPEN_READONLY);
    TStatement stmt;
    stmt.Prepare(db.Get(), sql);
    while (sqlite3_step(stmt.Get()) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt.Get()); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt.Get(), c);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A country's colour bands as the model file holds them, by rising "Max".
std::vector<TRiskBand> BandRows(TShipped& rig, int countryId, std::vector<double>* maxima = nullptr) {
    std::vector<TRiskBand> bands;
    for (const auto& row : QueryRows(rig.fixture->ModelFile(),
                                     "SELECT \"Max\", \"Text\", \"Color\" FROM \"Colors\" WHERE \"Country id\" = " +
                                         std::to_string(countryId) + " ORDER BY \"Max\"")) {
        if (maxima) maxima->push_back(std::stod(row[0]));
        bands.push_back({row[1], TChartColor::FromModel(std::stoll(row[2]))});
    }
    return bands;
}

// The band the model file gives a risk: the first whose "Max" is not below it, else the highest.
TRiskBand ExpectedBand(TShipped& rig, double risk) {
    std::vector<double> maxima;
    const std::vector<TRiskBand> bands = BandRows(rig, kEnglish, &maxima);
    for (size_t i = 0; i < bands.size(); ++i)
        if (maxima[i] >= risk) return bands[i];
    return bands.back();
}

bool SameBand(const TRiskBand& a, const TRiskBand& b) { return a.Text == b.Text && a.Color == b.Color; }

void ExpectBar(const TRecordingSeries& series, const std::string& label, double value, const TRiskBand& band) {
    ASSERT_EQ(series.Points.size(), 1u);
    EXPECT_EQ(series.Points[0].Label, label);
    EXPECT_DOUBLE_EQ(series.Points[0].Value, value);
    EXPECT_EQ(series.Points[0].Color, band.Color);
    EXPECT_EQ(series.Title, band.Text);
    EXPECT_EQ(series.Color, band.Color);
}

}  // namespace

TEST(ChartWrap, ModelColoursConvertComponentByComponent) {
    struct Case {
        int64_t model;
        TChartColor color;
    };
    const Case cases[] = {
        {0, TChartColor::Rgb(0, 0, 0)},
        {255, TChartColor::Rgb(255, 0, 0)},         // red is the low byte
        {255 * 256, TChartColor::Rgb(0, 255, 0)},
        {255 * 65536, TChartColor::Rgb(0, 0, 255)},
        {32768, TChartColor::Rgb(0, 128, 0)},
        {4243580, TChartColor::Rgb(124, 192, 64)},  // 124 + 256 x 192 + 65536 x 64
        {0xFFFFFF, TChartColor::Rgb(255, 255, 255)},
        {-1, TChartColor::Default()},               // no RGB colour: the series' own
        {0x1000000, TChartColor::Default()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(TChartColor::FromModel(c.model), c.color);
        if (!c.color.IsDefault) {
            EXPECT_EQ(c.color.ToModel(), c.model);
        }
    }
    EXPECT_EQ(TChartColor::Default().ToModel(), -1);
}

TEST(ChartWrap, ARiskTakesTheFirstBandWhoseMaxIsNotBelowIt) {
    TShipped rig(PatientSql(1, SmokerValues(0)));
    TChartWrap wrap(*rig.calc);
    std::vector<double> maxima;
    const std::vector<TRiskBand> bands = BandRows(rig, kEnglish, &maxima);
    ASSERT_GE(bands.size(), 2u);
    for (size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE(maxima[i]);
        // A band reaches up to and including its Max; just above it the next band begins.
        EXPECT_TRUE(SameBand(wrap.BandOf(maxima[i]), bands[i]));
        EXPECT_TRUE(SameBand(wrap.BandOf(maxima[i] + 0.01), bands[std::min(i + 1, bands.size() - 1)]));
    }
    EXPECT_TRUE(SameBand(wrap.BandOf(0), bands.front()));
    EXPECT_TRUE(SameBand(wrap.BandOf(maxima.back() * 10), bands.back()));
    // Every band of the shipped table is a real colour, so each bar has one.
    for (const TRiskBand& band : bands) EXPECT_FALSE(band.Color.IsDefault);
}

TEST(ChartWrap, AtTenYearsTheBarsShowTheRisksInTheBandsOfTheirValues) {
    struct Case {
        int age;
        std::vector<TValue> values;
    };
    const Case cases[] = {
        {45, {{0, kSbp, 120, 120}, {0, kCholesterol, 5, 5}, {0, kSmoking, 0, 0}}},
        {55, SmokerValues(0)},
        {64, SmokerValues(0, 180, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        TShipped rig(PatientSql(1, c.values));
        const TFigures shown = Calculate(rig, c.age, 10);
        ASSERT_TRUE(shown.Calculated);
        TChartWrap wrap(*rig.calc);
        TRecordingSeries exam, treat;
        const int counted = rig.calc->CalcCount;
        wrap.FillBars(exam, treat);
        ExpectBar(exam, "Examination", shown.Exam, ExpectedBand(rig, shown.Exam));
        ExpectBar(treat, "Treatment goal", shown.Treat, ExpectedBand(rig, shown.Treat));
        // At the bands' own horizon nothing is calculated again.
        EXPECT_EQ(rig.calc->CalcCount, counted);
        EXPECT_EQ(rig.heard, 0);
    }
}

// The tests away from ten years use the database's SCORE (2003) model (CalcID 1): the regions'
// own models are defined for ten years only.
constexpr int kScore2003 = 1;

TEST(ChartWrap, AwayFromTenYearsABarTakesTheBandOfItsTenYearRisk) {
    int differing = 0;
    for (int age : {50, 55, 60, 65}) {
        SCOPED_TRACE(age);
        TShipped rig(PatientSql(1, SmokerValues(0, 170, 8)), "en/gb", "", kScore2003);
        const TFigures tenYears = Calculate(rig, age, 10);
        const TFigures shown = Calculate(rig, age, 5);
        ASSERT_TRUE(tenYears.Calculated);
        ASSERT_TRUE(shown.Calculated);
        TChartWrap wrap(*rig.calc);
        TRecordingSeries exam, treat;
        exam.AddPoint(99, "stale", TChartColor::Default());
        wrap.FillBars(exam, treat);
        ExpectBar(exam, "Examination", shown.Exam, ExpectedBand(rig, tenYears.Exam));
        ExpectBar(treat, "Treatment goal", shown.Treat, ExpectedBand(rig, tenYears.Treat));
        // The horizon in force and its figures are current again, and the window heard none
        // of the calculations in between.
        EXPECT_EQ(rig.calc->PredictionYears(), 5);
        EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, shown.Exam);
        EXPECT_DOUBLE_EQ(rig.calc->Current().TreatRisk, shown.Treat);
        EXPECT_TRUE(rig.calc->Current().Calculated);
        EXPECT_EQ(rig.heard, 0);

        if (SameBand(ExpectedBand(rig, shown.Exam), ExpectedBand(rig, tenYears.Exam))) continue;
        ++differing;
        // Without automatic calculation no 10-year figure is produced: the shown value's band.
        rig.calc->AutoCalc = false;
        wrap.FillBars(exam, treat);
        ExpectBar(exam, "Examination", shown.Exam, ExpectedBand(rig, shown.Exam));
        EXPECT_EQ(rig.calc->PredictionYears(), 5);
    }
    // At least one patient whose bands differ between the horizons, or the rule went untested.
    EXPECT_GT(differing, 0);
}

TEST(ChartWrap, FiguresAtAnotherHorizonAreAValueThatLeavesTheModuleAlone) {
    TShipped rig(PatientSql(1, SmokerValues(0, 170, 8)), "en/gb", "", kScore2003);
    const TFigures tenYears = Calculate(rig, 60, 10);
    const TFigures shown = Calculate(rig, 60, 5);
    ASSERT_TRUE(tenYears.Calculated);
    const TRiskCalculation current = rig.calc->Current();
    const int group = rig.calc->GetGroup();
    const int counted = rig.calc->CalcCount;

    struct Case {
        int years;
        bool calculated;
        TNotCalculated reason;
        double exam;
    };
    const Case cases[] = {
        {10, true, TNotCalculated::None, tenYears.Exam},
        {5, true, TNotCalculated::None, shown.Exam},
        {-1, false, TNotCalculated::Horizon, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.years);
        const TRiskCalculation figures = rig.calc->CalculationFor(c.years);
        EXPECT_EQ(figures.Calculated, c.calculated);
        EXPECT_EQ(figures.Reason, c.reason);
        EXPECT_EQ(figures.Years, c.years);
        EXPECT_EQ(figures.Group, group);
        // The very figures Calculate gives at that horizon, to the last bit.
        EXPECT_EQ(figures.ExamRisk, c.exam);
        // Nothing of the module moved, and nobody heard of it.
        EXPECT_EQ(rig.calc->PredictionYears(), 5);
        EXPECT_EQ(rig.calc->GetGroup(), group);
        EXPECT_EQ(rig.calc->CalcCount, counted);
        EXPECT_TRUE(rig.calc->Current().Calculated);
        EXPECT_EQ(rig.calc->Current().Years, 5);
        EXPECT_EQ(rig.calc->Current().ExamRisk, current.ExamRisk);
        EXPECT_EQ(rig.calc->Current().TreatRisk, current.TreatRisk);
        EXPECT_EQ(rig.heard, 0);
    }
}

TEST(ChartWrap, TheWindowMayRedrawItsBarsWhenTheModuleHasCalculated) {
    TShipped rig(PatientSql(1, SmokerValues(0, 170, 8)), "en/gb", "", kScore2003);
    const TFigures tenYears = Calculate(rig, 60, 10);
    TChartWrap wrap(*rig.calc);
    TRecordingSeries exam, treat;
    int redraws = 0;
    // The window's reaction: every result redraws the bars, which calculate in between.
    const TSignalConnection redraw = rig.calc->OnCalculated.Connect([&](TComponent&) {
        ++redraws;
        wrap.FillBars(exam, treat);
    });
    const TFigures shown = Calculate(rig, 60, 5);
    EXPECT_EQ(redraws, 1);
    ExpectBar(exam, "Examination", shown.Exam, ExpectedBand(rig, tenYears.Exam));
    EXPECT_EQ(rig.calc->PredictionYears(), 5);
    EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, shown.Exam);
    rig.calc->AutoCalculate();
    EXPECT_EQ(redraws, 2);
}

TEST(ChartWrap, OutsideTheTenYearAgeRangeABarTakesTheBandOfItsShownValue) {
    TShipped rig(PatientSql(1, SmokerValues(0, 180, 8)), "en/gb", "", kScore2003);
    const int lastAt5 = rig.AgeRange(5).second;
    const int lastAt10 = rig.AgeRange(10).second;
    ASSERT_LT(lastAt10, lastAt5);
    const int age = lastAt10 + 1;
    EXPECT_FALSE(Calculate(rig, age, 10).Calculated);
    const TFigures shown = Calculate(rig, age, 5);
    ASSERT_TRUE(shown.Calculated);

    TChartWrap wrap(*rig.calc);
    TRecordingSeries exam, treat;
    wrap.FillBars(exam, treat);
    ExpectBar(exam, "Examination", shown.Exam, ExpectedBand(rig, shown.Exam));
    ExpectBar(treat, "Treatment goal", shown.Treat, ExpectedBand(rig, shown.Treat));
    // The failed 10-year calculation told the window nothing (it would show the age-range
    // message), and the 5-year figures are valid again.
    EXPECT_EQ(rig.heard, 0);
    EXPECT_EQ(rig.calc->PredictionYears(), 5);
    EXPECT_TRUE(rig.calc->Current().Calculated);
    EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, shown.Exam);
}

TEST(ChartWrap, AFailingTenYearCalculationLeavesHorizonFiguresAndEventsAsTheyWere) {
    // The pressure term breaks at 10 years only.
    TShipped rig(PatientSql(1, SmokerValues(0)), "en/gb",
                 "UPDATE \"Risks_P\" SET \"Expression\" = 'IF Prediction() = 10 THEN Result := Missing ELSE Result := 0' "
                 "WHERE \"Risk id\" = 1 AND \"CalcID\" = 1;",
                 kScore2003);
    const TFigures shown = Calculate(rig, 55, 5);
    ASSERT_TRUE(shown.Calculated);
    ASSERT_GT(shown.Exam, 0);

    TChartWrap wrap(*rig.calc);
    TRecordingSeries exam, treat;
    const std::string error = ErrorOf([&] { wrap.FillBars(exam, treat); });
    EXPECT_EQ(error.rfind("Runtime error ", 0), 0u) << error;
    EXPECT_EQ(rig.calc->PredictionYears(), 5);
    EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, shown.Exam);
    EXPECT_TRUE(rig.calc->Current().Calculated);
    EXPECT_EQ(rig.heard, 0);
    // The window's handlers are its own again.
    rig.calc->AutoCalculate();
    EXPECT_EQ(rig.heard, 1);
}

TEST(ChartWrap, TheNntLabelShowsTheModulesNumberOrADash) {
    struct Case {
        const char* what;
        std::vector<TValue> values;
        bool treated;
    };
    const Case cases[] = {
        {"goals below the values", SmokerValues(0), true},
        {"goals equal to the values", {{0, kSbp, 160, 160}, {0, kCholesterol, 7, 7}, {0, kSmoking, 2, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TShipped rig(PatientSql(1, c.values));
        Calculate(rig, 60, 10);
        TChartWrap wrap(*rig.calc);
        if (c.treated) {
            ASSERT_GT(rig.calc->Current().NumberNeededToTreat, 0);
            EXPECT_EQ(wrap.ShowNNT(), FloatToStr(rig.calc->Current().NumberNeededToTreat));
        } else {
            EXPECT_EQ(rig.calc->Current().NumberNeededToTreat, 0);
            EXPECT_EQ(wrap.ShowNNT(), "-");
        }
    }
}

TEST(ChartWrap, PieSlicesAreTheFactorsSharesOfThePositiveSum) {
    struct Case {
        const char* what;
        std::vector<TValue> values;
        bool smokingSlice;
    };
    const Case cases[] = {
        {"smoker", SmokerValues(0), true},
        {"non-smoker", {{0, kSbp, 160, 140}, {0, kCholesterol, 7.5, 5}, {0, kSmoking, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TShipped rig(PatientSql(1, c.values));
        Calculate(rig, 60, 10);
        ASSERT_GT(rig.calc->Current().ExamPositiveSum, 0);
        // A finished calculation may leave the treatment pass selected; the shares are the
        // examination values' all the same.
        rig.calc->UseTreatment = true;
        TChartWrap wrap(*rig.calc);
        wrap.BuildContributions();

        std::vector<TChartItem> expected;
        TExprList& terms = rig.calc->ExprList();
        for (int i = 0; i < terms.Count(); ++i) {
            TExprItem& item = terms.Exprs(i);
            if (item.Group != 1) continue;
            rig.calc->UseTreatment = false;
            const double share = item.Expr->Evaluate().AsNumber() * 100 / rig.calc->Current().ExamPositiveSum;
            if (share > 0) expected.push_back({item.Name, share, TChartColor::FromModel(item.Color)});
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(wrap.PieList().Count(), static_cast<int>(expected.size()));
        std::set<std::string> names;
        for (int i = 0; i < wrap.PieList().Count(); ++i) {
            const TChartItem& slice = wrap.PieList().Items(i);
            EXPECT_EQ(slice.Text, expected[static_cast<size_t>(i)].Text);
            EXPECT_DOUBLE_EQ(slice.Value, expected[static_cast<size_t>(i)].Value);
            EXPECT_EQ(slice.Color, expected[static_cast<size_t>(i)].Color);
            names.insert(slice.Text);
        }
        EXPECT_EQ(names.count(rig.country->LocaleName(kSmoking)), c.smokingSlice ? 1u : 0u);
        // The colour is the risk's own, converted from the model's integer.
        const auto colour = QueryRows(rig.fixture->ModelFile(), "SELECT \"Color\" FROM \"Risks\" WHERE \"Risk id\" = 1");
        for (int i = 0; i < wrap.PieList().Count(); ++i)
            if (wrap.PieList().Items(i).Text == rig.country->LocaleName(kSbp)) {
                EXPECT_EQ(wrap.PieList().Items(i).Color, TChartColor::FromModel(std::stoll(colour.at(0).at(0))));
            }

        TRecordingSeries pie;
        wrap.FillPie(pie);
        EXPECT_TRUE(wrap.LastFillHadItems());
        ASSERT_EQ(pie.Points.size(), expected.size());
        EXPECT_EQ(pie.Points[0].Label, expected[0].Text);
        EXPECT_DOUBLE_EQ(pie.Points[0].Value, expected[0].Value);
        EXPECT_EQ(pie.Points[0].Color, expected[0].Color);
    }
}

TEST(ChartWrap, NoPositiveContributionGivesAnEmptyPie) {
    // An examination without values: no factor adds to the score.
    TShipped rig(PatientSql(1, {}));
    Calculate(rig, 60, 10);
    TChartWrap wrap(*rig.calc);
    wrap.PieList().Add("stale", TChartColor::Default(), 50);
    wrap.BuildContributions();
    EXPECT_EQ(wrap.PieList().Count(), 0);
    TRecordingSeries pie;
    pie.AddPoint(1, "stale", TChartColor::Default());
    wrap.FillPie(pie);
    EXPECT_TRUE(pie.Points.empty());
    EXPECT_FALSE(wrap.LastFillHadItems());
    EXPECT_EQ(ErrorOf([&] { wrap.PieList().Items(0); }), "List index out of bounds (0)");
}

TEST(ChartWrap, TheAbsoluteRiskProgressIsTheModulesRiskOfEachJournal) {
    std::vector<TValue> values = SmokerValues(0, 150, 6);
    for (const TValue& v : SmokerValues(1, 165, 7)) values.push_back(v);
    for (const TValue& v : {TValue{2, kSbp, 140, 130}, TValue{2, kCholesterol, 6.5, 5}, TValue{2, kSmoking, 1, 1}})
        values.push_back(v);
    TShipped rig(PatientSql(3, values));
    const int age = 60;

    // What the module calculates for each journal, the window's way.
    std::vector<double> exams, treats;
    std::vector<std::string> dates;
    rig.journal->AgeOverride = age;
    rig.calc->SetPredictionYears(10);
    for (TSVTable& journal = rig.journal->Journal(); !journal.Eof(); journal.Next()) {
        rig.calc->CalcJournal().AssignFrom(*rig.journal);
        rig.calc->Calculate();
        exams.push_back(rig.calc->Current().ExamRisk);
        treats.push_back(rig.calc->Current().TreatRisk);
        dates.push_back(journal.FieldByName("Date").AsString());
    }
    ASSERT_EQ(exams.size(), 3u);
    // The window shows the middle journal.
    rig.journal->Journal().Last();
    rig.journal->Journal().Prior();
    const TFigures current = Calculate(rig, age, 10);

    TChartWrap wrap(*rig.calc);
    wrap.CollectProgress();  // no factor chosen yet: nothing
    EXPECT_EQ(wrap.ExamProgress().Count(), 0);
    wrap.RiskId = kSbp;
    wrap.CollectProgress();
    std::vector<double> collectedExam, collectedTreat;
    for (int i = 0; i < wrap.ExamProgress().Count(); ++i) {
        const TChartItem& e = wrap.ExamProgress().Items(i);
        const TChartItem& t = wrap.TreatProgress().Items(i);
        EXPECT_EQ(e.Text, dates[static_cast<size_t>(i)]);
        EXPECT_EQ(t.Text, dates[static_cast<size_t>(i)]);
        EXPECT_TRUE(e.Color.IsDefault);
        collectedExam.push_back(e.Value);
        collectedTreat.push_back(t.Value);
    }
    EXPECT_EQ(collectedExam, exams);
    EXPECT_EQ(collectedTreat, treats);
    // The snapshot is back on the shown journal with its figures, and the window heard nothing.
    EXPECT_EQ(rig.calc->CalcJournal().Journal().FieldByName("Journal id").AsInteger(), JournalId(1));
    EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, current.Exam);
    EXPECT_DOUBLE_EQ(rig.calc->Current().TreatRisk, current.Treat);
    EXPECT_EQ(rig.heard, 0);

    // Without treatment goals only the examination line is drawn and the axis fits itself.
    TRecordingChart chart;
    chart.Treat.AddPoint(1, "stale", TChartColor::Default());
    wrap.FillProgress(chart.Exam, chart.Treat);
    EXPECT_EQ(chart.Exam.Values(), exams);
    EXPECT_EQ(chart.Exam.Labels(), dates);
    EXPECT_TRUE(chart.Treat.Points.empty());
    EXPECT_EQ(chart.Exam.Title, "Examination");
    EXPECT_EQ(chart.Treat.Title, "Treatment goal");
    wrap.ScaleProgressAxis(chart);
    EXPECT_TRUE(chart.Axis.AutomaticMinimum);
    EXPECT_TRUE(chart.Axis.AutomaticMaximum);

    // With them both lines, and the axis from the lowest point to 8 % above the highest.
    wrap.ShowTreatment = true;
    wrap.FillProgress(chart.Exam, chart.Treat);
    EXPECT_EQ(chart.Treat.Values(), treats);
    wrap.ScaleProgressAxis(chart);
    EXPECT_FALSE(chart.Axis.AutomaticMinimum);
    EXPECT_FALSE(chart.Axis.AutomaticMaximum);
    EXPECT_DOUBLE_EQ(chart.Axis.Maximum(),
                     std::max(*std::max_element(exams.begin(), exams.end()), *std::max_element(treats.begin(), treats.end())) *
                         1.08);
    EXPECT_DOUBLE_EQ(chart.Axis.Minimum(), std::min(*std::min_element(exams.begin(), exams.end()),
                                                    *std::min_element(treats.begin(), treats.end())));
    EXPECT_EQ(rig.heard, 0);
}

TEST(ChartWrap, AProgressPointTheModelCannotCalculateIsZero) {
    TShipped rig(PatientSql(2, [] {
        std::vector<TValue> values = SmokerValues(0);
        for (const TValue& v : SmokerValues(1)) values.push_back(v);
        return values;
    }()));
    const int age = rig.AgeRange(10).second + 1;
    rig.journal->Journal().Last();
    EXPECT_FALSE(Calculate(rig, age, 10).Calculated);
    TChartWrap wrap(*rig.calc);
    wrap.RiskId = kSbp;
    wrap.CollectProgress();
    ASSERT_EQ(wrap.ExamProgress().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(wrap.ExamProgress().Items(i).Value, 0);
        EXPECT_EQ(wrap.TreatProgress().Items(i).Value, 0);
    }
    EXPECT_EQ(rig.heard, 0);
}

TEST(ChartWrap, ASingleFactorsProgressDrawsItsValuesAsShown) {
    // Journal 1 lacks the pressure row, journal 2 holds the journal's mark for a missing value.
    const std::vector<TValue> values = {
        {0, kSbp, 150, 140, false}, {0, kCholesterol, 7, 5, false},
        {1, kCholesterol, 6.5, 5, true},
        {2, kSbp, -1, -1, false}, {2, kCholesterol, 6, 5, true},
        {3, kSbp, 145, 140, true},
    };
    struct Case {
        const char* region;
        int risk;
        std::vector<double> exam, treat;
    };
    const Case cases[] = {
        {"en/gb", kSbp, {150, 0, 0, 145}, {140, 0, 0, 140}},
        {"en/gb", kCholesterol, {7, 6.5, 6, 0}, {5, 5, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.risk);
        TShipped rig(PatientSql(4, values), c.region);
        Calculate(rig, 60, 10);
        TChartWrap wrap(*rig.calc);
        wrap.RiskId = c.risk;
        wrap.SingleRisk = true;
        wrap.CollectProgress();
        std::vector<double> exam, treat;
        for (int i = 0; i < wrap.ExamProgress().Count(); ++i) {
            exam.push_back(wrap.ExamProgress().Items(i).Value);
            treat.push_back(wrap.TreatProgress().Items(i).Value);
        }
        EXPECT_EQ(exam, c.exam);
        EXPECT_EQ(treat, c.treat);
        EXPECT_TRUE(rig.calc->CalcJournal().HideTransferMark);
        // The examination filter is gone again: the calculation sees every value.
        EXPECT_FALSE(rig.calc->CalcJournal().Exam().Filtered());
        EXPECT_EQ(rig.heard, 0);
    }

    // Where cholesterol is shown in mg/dl, the line runs in mg/dl, rounded to the shown decimal.
    TDecimalSeparatorGuard comma(',');
    TShipped rig(PatientSql(4, values), "de/de");
    Calculate(rig, 60, 10);
    const double factor =
        std::stod(QueryRows(rig.fixture->ModelFile(),
                            "SELECT \"Expression\" FROM \"UNITCNV\" WHERE \"FromUnit\" = 'mmol/l' AND \"ToUnit\" = 'mg/dl'")
                      .at(0)
                      .at(0));
    TChartWrap wrap(*rig.calc);
    wrap.RiskId = kCholesterol;
    wrap.SingleRisk = true;
    wrap.CollectProgress();
    ASSERT_EQ(wrap.ExamProgress().Count(), 4);
    EXPECT_NEAR(wrap.ExamProgress().Items(0).Value, 7 * factor, 0.05);
    EXPECT_NEAR(wrap.TreatProgress().Items(1).Value, 5 * factor, 0.05);
}

TEST(ChartWrap, ProgressWithoutAChosenFactorKeepsTheLists) {
    TShipped rig(PatientSql(1, SmokerValues(0)));
    Calculate(rig, 60, 10);
    TChartWrap wrap(*rig.calc);
    wrap.ExamProgress().Add("kept", TChartColor::Default(), 3);
    wrap.TreatProgress().Add("kept", TChartColor::Default(), 2);
    wrap.RiskId = -1;
    const int counted = rig.calc->CalcCount;
    wrap.CollectProgress();
    ASSERT_EQ(wrap.ExamProgress().Count(), 1);
    EXPECT_EQ(wrap.ExamProgress().Items(0).Text, "kept");
    ASSERT_EQ(wrap.TreatProgress().Count(), 1);
    EXPECT_EQ(rig.calc->CalcCount, counted);
}

TEST(ChartWrap, TheProgressAxisIsSetInAnOrderTheChartAcceptsAndNeverEmpty) {
    struct Case {
        const char* what;
        std::vector<double> exam, treat;
        double axisMin, axisMax;  // the axis before
        double min, max;          // after
    };
    const Case cases[] = {
        {"below the axis: minimum first", {10, 20}, {5, 8}, 50, 60, 5, 20 * 1.08},
        {"above the axis: maximum first", {10, 20}, {12, 15}, -10, 0, 10, 20 * 1.08},
        {"treatment line higher", {10, 12}, {9, 30}, 0, 100, 9, 30 * 1.08},
        {"every value 0", {0, 0}, {0, 0}, 0, 100, 0, 1},
        {"no journal", {}, {}, 0, 100, 0, 1},
    };
    TShipped rig(PatientSql(1, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TChartWrap wrap(*rig.calc);
        for (double v : c.exam) wrap.ExamProgress().Add("d", TChartColor::Default(), v);
        for (double v : c.treat) wrap.TreatProgress().Add("d", TChartColor::Default(), v);
        wrap.ShowTreatment = true;
        TRecordingChart chart;
        chart.Axis = TStrictAxis(c.axisMin, c.axisMax);
        wrap.FillProgress(chart.Exam, chart.Treat);
        ASSERT_NO_THROW(wrap.ScaleProgressAxis(chart));
        EXPECT_DOUBLE_EQ(chart.Axis.Minimum(), c.min);
        EXPECT_DOUBLE_EQ(chart.Axis.Maximum(), c.max);
        EXPECT_GT(chart.Axis.Maximum(), chart.Axis.Minimum());
    }
    // The same rule for an axis an adapter fits itself.
    double low = 0, high = 0;
    WidenEmptyRange(low, high);
    EXPECT_EQ(high, 1);
    low = 2, high = 5;
    WidenEmptyRange(low, high);
    EXPECT_EQ(high, 5);
}

TEST(ChartWrap, TheNumberGridHoldsEveryJournalsValuesUnderItsFactors) {
    // HDL's name here begins with cholesterol's, so a value must find its column by its factor.
    const std::string modelSql =
        "UPDATE \"Names\" SET \"Name\" = (SELECT \"Name\" FROM \"Names\" WHERE \"Country id\" = 2 AND \"Risk id\" = 2 "
        "AND \"Type\" = 1) || ', HDL' WHERE \"Country id\" = 2 AND \"Risk id\" = 19 AND \"Type\" = 1;";
    // Journal 1 lacks cholesterol but has HDL; journal 2 carried the pressure over.
    const std::vector<TValue> values = {
        {0, kSbp, 150, 140}, {0, kSmoking, 2, 1}, {0, kHdl, 1.2, 1.2},
        {1, kSbp, 145, 140, true}, {1, kCholesterol, 6.5, 5}, {1, kSmoking, 2, 1, true},
    };
    TShipped rig(PatientSql(2, values), "en/gb", modelSql);

    // The columns the model file makes: visible, enabled, not obsolete per-examination factors
    // of the region's model, in risk order.
    std::vector<int> columns;
    for (const auto& row : QueryRows(rig.fixture->ModelFile(),
                                     "SELECT r.\"Risk id\" FROM \"Risks\" r JOIN \"Risks_P\" p ON p.\"Risk id\" = r.\"Risk id\" "
                                     "AND p.\"CalcID\" = 1 WHERE r.\"Group\" = 1 AND NOT r.\"Obsolete\" AND p.\"Visible\" "
                                     "AND p.\"Enabled\" ORDER BY r.\"Risk id\""))
        columns.push_back(std::stoi(row[0]));
    auto column = [&](int risk) {
        const auto at = std::find(columns.begin(), columns.end(), risk);
        EXPECT_NE(at, columns.end()) << risk;
        return static_cast<int>(at - columns.begin()) + 1;
    };
    // The journal's own names of the values (with their units) and its dates.
    std::map<int, std::string> journalNames;
    std::vector<std::string> dates;
    for (TSVTable& journal = rig.journal->Journal(); !journal.Eof(); journal.Next()) {
        dates.push_back(journal.FieldByName("Date").AsString());
        for (TSVTable& exam = rig.journal->Exam(); !exam.Eof(); exam.Next())
            journalNames[static_cast<int>(exam.FieldByName("Risk id").AsInteger())] =
                exam.FieldByName("Locale name").AsString();
    }
    // The window shows the first journal.
    rig.journal->Journal().First();
    const TFigures current = Calculate(rig, 60, 10);

    TChartWrap wrap(*rig.calc);
    TRecordingGrid grid;
    grid.SetSize(10, 10);
    grid.SetCell(9, 9, "stale");
    wrap.FillNumberGrid(grid);
    ASSERT_EQ(grid.RowCount(), 3);
    ASSERT_EQ(grid.ColCount(), static_cast<int>(columns.size()) + 1);
    EXPECT_EQ(grid.Cell(0, 1), dates[0]);
    EXPECT_EQ(grid.Cell(0, 2), dates[1]);
    // A heading with a placed value gains the journal's unit; one without stays the country's.
    for (int risk : {kSbp, kCholesterol}) {
        EXPECT_EQ(grid.Cell(column(risk), 0), journalNames.at(risk));
        EXPECT_GT(journalNames.at(risk).size(), rig.country->LocaleName(risk).size());
    }
    const int unused = columns.back();
    ASSERT_EQ(journalNames.count(unused), 0u);
    EXPECT_EQ(grid.Cell(column(unused), 0), rig.country->LocaleName(unused));

    EXPECT_EQ(grid.Cell(column(kSbp), 1), "150");
    EXPECT_EQ(grid.Cell(column(kSbp), 2), "145 *");
    EXPECT_EQ(grid.Cell(column(kCholesterol), 1), "");
    EXPECT_EQ(grid.Cell(column(kCholesterol), 2), "6.5");
    EXPECT_EQ(grid.Cell(column(kHdl), 1), "1.2");
    EXPECT_EQ(grid.Cell(column(kSmoking), 1), rig.country->ValueText(kSmoking, 2));
    EXPECT_EQ(grid.Cell(column(kSmoking), 2), rig.country->ValueText(kSmoking, 2) + " *");
    EXPECT_EQ(grid.Cell(column(unused), 1), "");

    EXPECT_FALSE(rig.calc->CalcJournal().HideTransferMark);
    EXPECT_EQ(rig.calc->CalcJournal().Journal().FieldByName("Journal id").AsInteger(), JournalId(0));
    EXPECT_DOUBLE_EQ(rig.calc->Current().ExamRisk, current.Exam);
    EXPECT_EQ(rig.heard, 0);
}

TEST(ChartWrap, ANumberGridWithoutJournalsHasOnlyItsHeadings) {
    TShipped rig(PatientSql(0, {}));
    Calculate(rig, 60, 10);
    TChartWrap wrap(*rig.calc);
    TRecordingGrid grid;
    wrap.FillNumberGrid(grid);
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_GT(grid.ColCount(), 1);
    EXPECT_EQ(grid.Cell(1, 0), rig.country->LocaleName(kSbp));
    wrap.RiskId = kSbp;
    wrap.CollectProgress();
    EXPECT_EQ(wrap.ExamProgress().Count(), 0);
}

TEST(ChartWrap, ComposeTextsGiveTheirResultOrNameTheirError) {
    const std::string brokenSql =
        "INSERT INTO \"Compose_P\" (\"Compose id\", \"Country id\", \"Name\", \"Type\", \"Expression\") VALUES "
        "(990, 2, 'Broken', 1, 'Result := ('), (991, 2, 'Unassigned', 1, 'X := 1');";
    auto composeOf = [&](int sex, int smoking, int id) {
        TShipped rig(PatientSql(1, {{0, kSmoking, static_cast<double>(smoking), 0}}, sex), "en/gb", brokenSql);
        Calculate(rig, 60, 10);
        TChartWrap wrap(*rig.calc);
        TDataNode node;
        wrap.EvaluateCompose(id, node);
        return node;
    };
    // A group text answers with a number that follows the patient's sex; an advice text with
    // a text that follows the values.
    const TDataNode man = composeOf(1, 2, 201), woman = composeOf(2, 2, 201);
    EXPECT_EQ(man.Kind, vkNumber);
    EXPECT_NE(man.Number, woman.Number);
    const TDataNode smoker = composeOf(1, 2, 210), nonSmoker = composeOf(1, 0, 210);
    EXPECT_EQ(smoker.Kind, vkString);
    EXPECT_FALSE(smoker.String.empty());
    EXPECT_NE(smoker.String, nonSmoker.String);
    // An unknown id is the empty text.
    const TDataNode none = composeOf(1, 2, 12345);
    EXPECT_EQ(none.Kind, vkString);
    EXPECT_EQ(none.String, "");

    TShipped rig(PatientSql(1, SmokerValues(0)), "en/gb", brokenSql);
    Calculate(rig, 60, 10);
    TChartWrap wrap(*rig.calc);
    // The caller's filter on one type and its row are kept.
    TSVComposeTable& compose = rig.country->Compose();
    compose.SetSelectType(2);
    compose.Next();
    const Variant at = compose.FieldByName("Compose id").Value();
    TDataNode node;
    wrap.EvaluateCompose(201, node);
    EXPECT_EQ(compose.SelectType(), 2);
    EXPECT_TRUE(compose.Filtered());
    EXPECT_EQ(compose.FieldByName("Compose id").Value(), at);

    // Errors keep their class and carry the text's name.
    std::string compileError;
    {
        TSolvaneExpr expr(nullptr);
        expr.SetSource(&rig.calc->CalcSource());
        expr.SetExpressionText("Result := (");
        compileError = ErrorOf([&] { expr.Compile(); });
    }
    EXPECT_EQ(RaisedBy([&] { wrap.EvaluateCompose(990, node); }),
              Raise<EExprError>("Compose error Broken: " + compileError));
    const TRaised unassigned = RaisedBy([&] { wrap.EvaluateCompose(991, node); });
    EXPECT_EQ(unassigned.Message.rfind("Compose error Unassigned: ", 0), 0u) << unassigned.Message;
    EXPECT_EQ(compose.SelectType(), 2);
}
