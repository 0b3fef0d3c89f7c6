// One risk calculation on the shipped model, beside the floor: the same risk computed by plain
// C++ from the same baseline survival and coefficients, read once from the model file. The
// patient is a 60-year-old man of the region en/gb, a smoker with systolic pressure 160 mmHg and
// cholesterol 7 mmol/l, entered through the journal module as the work window enters values (so
// his goals are the model's), in the group the calculation starts with. Both sides run in every
// iteration so that a busy machine slows them alike; the benchmark's time is the calculation's,
// the counters give both and their ratio. The two must agree on both risks.
#include "bench/model/ModelBenchSupport.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;

namespace {

constexpr const char* kRegion = "en/gb";
constexpr int kAge = 60;
constexpr double kSbp = 160, kCholesterol = 7, kCurrentSmoker = 2;
constexpr int kNativeBatch = 100;
// Risk ids of the installation data.
constexpr int kSbpId = 1, kCholesterolId = 2, kSmokingId = 3, kSexId = 5;

bool failed = false;

// ---- the floor: the score model in plain C++ ----

// Read-only queries on the model file for the numbers the floor needs.
class TModelReader {
public:
    explicit TModelReader(const std::string& file) {
        if (db_.Open(file, SQLITE_OPEN_READONLY) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    }
    // Every row of a one- or two-column query, as numbers.
    std::vector<std::pair<double, double>> Rows(const std::string& sql) {
        TStatement statement;
        try {
            statement.Prepare(db_.Get(), sql);
        } catch (const EDatabaseError& e) {
            throw std::runtime_error(e.Message() + ": " + sql);
        }
        sqlite3_stmt* stmt = statement.Get();
        std::vector<std::pair<double, double>> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_double(stmt, 0),
                              sqlite3_column_count(stmt) > 1 ? sqlite3_column_double(stmt, 1) : 0);
        return rows;
    }
    double One(const std::string& sql) {
        const auto rows = Rows(sql);
        if (rows.empty()) throw std::runtime_error("no row: " + sql);
        return rows.front().first;
    }

private:
    TConnection db_;
};

struct TScoreInput {
    int Age;
    double Sbp, Cholesterol, Smoking;
    double SbpGoal, CholesterolGoal, SmokingGoal;
};

struct TScoreResult {
    double ExamRisk, TreatRisk;
};

// The score model: pressure and cholesterol enter as Beta x (value - centre) when measured,
// smoking as Beta for a current smoker; a goal below the measured value adds the difference
// times Inter; the risk over the horizon is 100 x (1 - (B(age + years) / B(age)) ^ exp(score)).
class TNativeScore {
public:
    TNativeScore(TModelReader& model, int calcId, int group, int years) : years_(years) {
        const std::string variant = " FROM \"Values_P\" WHERE \"CalcID\" = " + std::to_string(calcId);
        auto coefficient = [&](int risk, int type) {
            const auto rows = model.Rows("SELECT \"Value\"" + variant + " AND \"Risk id\" = " + std::to_string(risk) +
                                         " AND \"Type\" = " + std::to_string(type) + " ORDER BY \"Value id\" LIMIT 1 OFFSET " +
                                         std::to_string(group));
            return rows.empty() ? 0.0 : rows.front().first;
        };
        const int risks[3] = {kSbpId, kCholesterolId, kSmokingId};
        for (int i = 0; i < 3; ++i) {
            beta_[i] = coefficient(risks[i], 1);
            centre_[i] = coefficient(risks[i], 2);
            inter_[i] = coefficient(risks[i], 3);
        }
        const auto rows = model.Rows("SELECT \"Age\", \"Value\" FROM \"Baseline_P\" WHERE \"CalcID\" = " +
                                     std::to_string(calcId) + " AND \"Group\" = " + std::to_string(group) +
                                     " ORDER BY \"Age\"");
        if (rows.empty()) throw std::runtime_error("no baseline rows");
        firstAge_ = static_cast<int>(rows.front().first);
        // Indexed by whole age: the table must hold every age of its range once.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].first != firstAge_ + static_cast<double>(i)) throw std::runtime_error("baseline ages are not consecutive");
            baseline_.push_back(rows[i].second);
        }
    }

    TScoreResult Risks(const TScoreInput& in) const {
        const double ratio = Baseline(in.Age + years_) / Baseline(in.Age);
        const double exam = Centred(0, in.Sbp) + Centred(1, in.Cholesterol) + Smoker(in.Smoking);
        const double treat = Centred(0, in.SbpGoal) + Treated(0, in.Sbp, in.SbpGoal) + Centred(1, in.CholesterolGoal) +
                             Treated(1, in.Cholesterol, in.CholesterolGoal) + Smoker(in.SmokingGoal) +
                             Treated(2, in.Smoking, in.SmokingGoal);
        return {100 * (1 - std::pow(ratio, std::exp(exam))), 100 * (1 - std::pow(ratio, std::exp(treat)))};
    }

private:
    double Baseline(int age) const { return baseline_[static_cast<size_t>(age - firstAge_)]; }
    double Centred(int i, double value) const { return value > 0 ? beta_[i] * (value - centre_[i]) : 0; }
    double Smoker(double value) const { return value == kCurrentSmoker ? beta_[2] : 0; }
    double Treated(int i, double value, double goal) const { return value > goal ? (value - goal) * inter_[i] : 0; }

    double beta_[3], centre_[3], inter_[3];
    int firstAge_ = 0, years_ = 0;
    std::vector<double> baseline_;
};

// ---- the program's modules ----

// Posts one stored or typed value into the row of its risk, goals switched on, as the work window
// posts an edited value.
void PostValue(TJournalModule& journal, TSVTable& table, int riskId, const std::string& text, double stored) {
    if (!table.Locate("Risk id", Variant(riskId))) throw std::runtime_error("no row of risk " + std::to_string(riskId));
    journal.ApplyGoals = true;
    table.Edit();
    TField& field = table.FieldByName("Examination");
    if (text.empty())
        field.SetAsFloat(stored);
    else
        field.SetText(text);
    table.Post();
}

double ExamValue(TJournalModule& journal, int riskId, const char* column) {
    if (!journal.Exam().Locate("Risk id", Variant(riskId))) throw std::runtime_error("no row of risk " + std::to_string(riskId));
    return journal.Exam().FieldByName(column).AsFloat();
}

void BM_CalculateVsNative(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    bench::TModelScratch scratch("calc");
    TMediatorDataModule mediator;
    bench::ConnectMediator(mediator, scratch.ModelFile(), scratch.CreatePatientDatabase("patients.db"));

    auto material = bench::OpenRegion(kRegion, false);
    if (!material) {
        state.SkipWithError("the shipped model has no region en/gb");
        failed = true;
        return;
    }
    TJournalModule& journal = *material->JournalData();
    TCalculationModule& calc = *material->CalculateData();

    // Born on the first of January, so that he is 60 on any day of the year.
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    journal.Patient().Append();
    journal.Patient().FieldByName("Birth date").SetAsDateTime(EncodeDate(year - kAge, 1, 1));
    journal.Patient().FieldByName("Sequence id").SetAsString("0001");
    journal.Patient().Post();
    journal.Journal().Append();
    PostValue(journal, journal.Base(), kSexId, "", 1);
    PostValue(journal, journal.Exam(), kSbpId, FloatToStr(kSbp), 0);
    PostValue(journal, journal.Exam(), kCholesterolId, FloatToStr(kCholesterol), 0);
    PostValue(journal, journal.Exam(), kSmokingId, "", kCurrentSmoker);
    calc.CalcJournal().AssignFrom(journal);

    // The floor reads the model file on its own: the region's model, the group the
    // calculation starts with (the first row of the group table), the region's horizon.
    TModelReader model(scratch.ModelFile());
    const std::string where = " FROM \"Country\" WHERE \"ISOLanguage\" = '" + std::string(kRegion) + "'";
    const int calcId = static_cast<int>(model.One("SELECT \"CalcID\"" + where));
    const int years = static_cast<int>(model.One("SELECT \"PredictionYears\"" + where));
    const int group = static_cast<int>(model.One("SELECT \"Group\" FROM \"Group_P\" ORDER BY rowid LIMIT 1"));
    const TNativeScore native(model, calcId, group, years);
    TScoreInput input{kAge,
                      ExamValue(journal, kSbpId, "Examination"),
                      ExamValue(journal, kCholesterolId, "Examination"),
                      ExamValue(journal, kSmokingId, "Examination"),
                      ExamValue(journal, kSbpId, "Treatment"),
                      ExamValue(journal, kCholesterolId, "Treatment"),
                      ExamValue(journal, kSmokingId, "Treatment")};

    calc.Calculate();
    const TScoreResult expected = native.Risks(input);
    char text[400];
    std::snprintf(text, sizeof text,
                  "model %d/%d, group %d/%d, years %d/%d, calculated %d, exam risk %.12f/%.12f, treatment risk %.12f/%.12f",
                  calc.CalcID(), calcId, calc.GetGroup(), group, calc.PredictionYears(), years, calc.Current().Calculated, calc.Current().ExamRisk,
                  expected.ExamRisk, calc.Current().TreatRisk, expected.TreatRisk);
    if (input.Sbp != kSbp || input.Cholesterol != kCholesterol || input.Smoking != kCurrentSmoker || calc.CalcID() != calcId ||
        calc.GetGroup() != group || calc.PredictionYears() != years || !calc.Current().Calculated ||
        std::fabs(calc.Current().ExamRisk - expected.ExamRisk) > 1e-9 || std::fabs(calc.Current().TreatRisk - expected.TreatRisk) > 1e-9) {
        state.SkipWithError((std::string("the calculation and the floor differ: ") + text).c_str());
        failed = true;
        return;
    }
    state.SetLabel(text);

    // One calculation per iteration, so that its time is the benchmark's; the floor is too quick
    // for the clock alone and runs a batch each time.
    double calcSeconds = 0, nativeSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        calc.Calculate();
        const double calcTime = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kNativeBatch; ++i) {
            benchmark::DoNotOptimize(input);
            TScoreResult result = native.Risks(input);
            benchmark::DoNotOptimize(result);
        }
        nativeSeconds += std::chrono::duration<double>(Clock::now() - start).count() / kNativeBatch;
        state.SetIterationTime(calcTime);
        calcSeconds += calcTime;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["calculate_ns"] = calcSeconds / n * 1e9;
    state.counters["native_ns"] = nativeSeconds / n * 1e9;
    state.counters["ratio"] = calcSeconds / nativeSeconds;
}
BENCHMARK(BM_CalculateVsNative)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
