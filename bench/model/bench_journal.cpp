// The module assembly over a large patient archive: how long opening it takes and how much
// memory it holds, and how long one posted examination value takes to come back as a new risk.
// The archive (patients, their base values, three examinations each with eight values) is
// written straight into the patient file with SQL in one transaction before anything is timed,
// at 100,000 and at 10,000 patients: the time of a post must not grow with the archive. A post
// is what the work window does when the user changes a value: edit the row, set the
// "Examination" text, post, with the goal flag set and automatic calculation on; it is timed
// until the calculation announces its result. One post of the systolic pressure (whose goal is
// recomputed) and one of the weight (which recomputes the BMI, its goal and the weight's goal).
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
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRegion = "en/gb";
constexpr int kJournalsPerPatient = 3;
// Risk ids of the installation data. The patient-level values: sex, family, diabetes, height,
// heart disease. The examination values: the six the model measures per examination
// (pressure, cholesterol, smoking, weight, HDL, BMI) and two of the patient-level risks, as
// archives imported from older versions carry them, so that every examination has eight rows.
constexpr int kSbpId = 1, kWeightId = 4;
const int kBaseRisks[] = {5, 6, 7, 8, 9};
const int kExamRisks[] = {1, 2, 3, 4, 19, 33, 6, 9};

bench::TModelScratch& Scratch() {
    static bench::TModelScratch scratch("journal");
    return scratch;
}

// ---- the archive ----

class TWriter {
public:
    explicit TWriter(const std::string& file) {
        if (db_.Open(file, SQLITE_OPEN_READWRITE) != SQLITE_OK) Fail("open");
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db_.Get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        auto stmt = std::make_unique<TStatement>();
        try {
            stmt->Prepare(db_.Get(), sql);
        } catch (const EDatabaseError&) {
            Fail(sql);
        }
        statements_.push_back(std::move(stmt));
        return statements_.back()->Get();
    }
    void Step(sqlite3_stmt* stmt) {
        if (sqlite3_step(stmt) != SQLITE_DONE) Fail(sqlite3_sql(stmt));
        sqlite3_reset(stmt);
    }

private:
    [[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + db_.Error()); }
    TConnection db_;  // declared first: closes after the statements
    std::vector<std::unique_ptr<TStatement>> statements_;
};

std::string IsoDate(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// Patients aged 54 to 65 (all inside the model's ages for a ten-year horizon), told apart by
// birth date and sequence id; values varied by patient and examination.
void FillArchive(const std::string& file, int patients) {
    int thisYear, month, day;
    DecodeDate(Date(), thisYear, month, day);
    TWriter db(file);
    db.Exec("BEGIN");
    sqlite3_stmt* patient = db.Prepare(
        "INSERT INTO \"Patient\" (\"Patient id\", \"Identity\", \"Birth date\", \"Sequence id\", \"First name\", "
        "\"Last name\", \"Export\", \"Test\") VALUES (?, '', ?, ?, ?, ?, 0, 0)");
    sqlite3_stmt* base = db.Prepare("INSERT INTO \"Base\" VALUES (?, ?, ?)");
    sqlite3_stmt* journal = db.Prepare(
        "INSERT INTO \"Journal\" (\"Journal id\", \"Patient id\", \"Date\", \"CalcID\") VALUES (?, ?, ?, 1)");
    sqlite3_stmt* exam = db.Prepare("INSERT INTO \"Exam\" VALUES (?, ?, ?, ?, 0)");
    const char* const firstNames[] = {"Anne", "Bo", "Carl", "Dorthe", "Erik", "Frida", "Gustav"};
    const char* const lastNames[] = {"Hansen", "Jensen", "Nielsen", "Madsen", "Olsen", "Berg"};
    int journalId = 1;  // journal 1 is the medication catalogue's, in every patient database
    for (int i = 0; i < patients; ++i) {
        const int dayIndex = i % (11 * 365), sequence = i / (11 * 365);
        const TDateTime birth = EncodeDate(thisYear - 65 + dayIndex / 365, 1, 1) + dayIndex % 365;
        int y, m, d;
        DecodeDate(birth, y, m, d);
        char sequenceText[8];
        std::snprintf(sequenceText, sizeof sequenceText, "%04d", sequence);
        const std::string birthText = IsoDate(y, m, d);
        sqlite3_bind_int(patient, 1, i + 1);
        sqlite3_bind_text(patient, 2, birthText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(patient, 3, sequenceText, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(patient, 4, firstNames[i % 7], -1, SQLITE_STATIC);
        sqlite3_bind_text(patient, 5, lastNames[i % 6], -1, SQLITE_STATIC);
        db.Step(patient);
        for (int risk : kBaseRisks) {
            const double value = risk == 5 ? 1 + i % 2 : risk == 8 ? 155 + i % 40 : 0;
            sqlite3_bind_int(base, 1, i + 1);
            sqlite3_bind_int(base, 2, risk);
            sqlite3_bind_double(base, 3, value);
            db.Step(base);
        }
        for (int j = 0; j < kJournalsPerPatient; ++j) {
            ++journalId;
            const std::string date = IsoDate(thisYear - kJournalsPerPatient + j, 1 + i % 12, 1 + i % 28);
            sqlite3_bind_int(journal, 1, journalId);
            sqlite3_bind_int(journal, 2, i + 1);
            sqlite3_bind_text(journal, 3, date.c_str(), -1, SQLITE_TRANSIENT);
            db.Step(journal);
            for (int risk : kExamRisks) {
                double value = 0, goal = 0;
                switch (risk) {
                case 1: value = 120 + (i + j) % 60, goal = std::min(value, 140.0); break;
                case 2: value = 4 + ((i + j) % 40) * 0.1, goal = std::min(value, 5.0); break;
                case 3: value = (i + j) % 3, goal = std::min(value, 1.0); break;
                case 4: value = 60 + (i + j) % 50, goal = value; break;
                case 19: value = goal = 1 + (i % 10) * 0.1; break;
                case 33: value = goal = 22 + (i + j) % 10; break;
                default: break;
                }
                sqlite3_bind_int(exam, 1, journalId);
                sqlite3_bind_int(exam, 2, risk);
                sqlite3_bind_double(exam, 3, value);
                sqlite3_bind_double(exam, 4, goal);
                db.Step(exam);
            }
        }
    }
    db.Exec("COMMIT");
}

// The central module over the model copy and the archive of that size, made on first use; one
// exists at a time, as in the program.
TMediatorDataModule& MediatorFor(int patients) {
    bench::TModelScratch& scratch = Scratch();  // made first, so that it goes last
    static std::unique_ptr<TMediatorDataModule> mediator;
    static int current = 0;
    static std::map<int, bool> filled;
    if (mediator && current == patients) return *mediator;
    mediator.reset();
    const std::string name = "patients-" + std::to_string(patients) + ".db";
    static std::map<int, std::string> files;
    if (!filled[patients]) {
        files[patients] = scratch.CreatePatientDatabase(name);
        FillArchive(files[patients], patients);
        filled[patients] = true;
    }
    const std::string& file = files[patients];
    mediator = std::make_unique<TMediatorDataModule>();
    bench::ConnectMediator(*mediator, scratch.ModelFile(), file);
    current = patients;
    return *mediator;
}

// Resident set size and heap in use, in MiB. Freed memory is given back first, so that a
// growth measured after an earlier assembly was freed counts the new one in full.
double ResidentMiB() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double HeapMiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// ---- the benchmarks ----

// Creating the assembly: the country, journal and calculation modules, the journal module
// reading the whole archive and the calculation module its snapshot.
void BM_OpenAssembly(benchmark::State& state) {
    const int patients = static_cast<int>(state.range(0));
    MediatorFor(patients);
    double residentGrowth = 0, heapGrowth = 0;
    for (auto _ : state) {
        const double resident = ResidentMiB(), heap = HeapMiB();
        const auto start = Clock::now();
        auto material = CreateDataModule<TModuleAssembly>();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        residentGrowth += ResidentMiB() - resident;
        heapGrowth += HeapMiB() - heap;
        state.SetIterationTime(seconds);
        if (material->JournalData()->Exam().IsEmpty()) {
            state.SkipWithError("the current journal shows no examination values");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rss_growth_MiB"] = residentGrowth / n;
    state.counters["heap_growth_MiB"] = heapGrowth / n;
}
BENCHMARK(BM_OpenAssembly)->Arg(100000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Posts alternating values of one risk into the current examination of the first patient and
// times each post until OnCalculated.
void PostUntilCalculated(benchmark::State& state, int riskId, const char* const values[2]) {
    MediatorFor(static_cast<int>(state.range(0)));
    auto material = bench::OpenRegion(kRegion, true);
    if (!material) {
        state.SkipWithError("the shipped model has no region en/gb");
        return;
    }
    TJournalModule& journal = *material->JournalData();
    TCalculationModule& calc = *material->CalculateData();
    // The latest examination, as the window shows a patient.
    journal.Journal().Last();
    TSVTable& exam = journal.Exam();
    if (!exam.Locate("Risk id", Variant(riskId))) {
        state.SkipWithError("the current examination has no row of the risk");
        return;
    }
    TField& field = exam.FieldByName("Examination");

    Clock::time_point calculated;
    int calculations = 0, notCalculated = 0;
    const TSignalConnection calculatedHeard = calc.OnCalculated.Connect([&](TComponent&) {
        calculated = Clock::now();
        ++calculations;
    });
    const TSignalConnection notCalculatedHeard = calc.OnNotCalculated.Connect([&](TComponent&) { ++notCalculated; });

    std::vector<double> samples;
    int turn = 0;
    for (auto _ : state) {
        calculations = notCalculated = 0;
        const auto start = Clock::now();
        journal.ApplyGoals = true;  // the user is in an examination value's editor
        exam.Edit();
        field.SetText(values[turn]);
        exam.Post();
        if (calculations != 1 || notCalculated != 0) {
            state.SkipWithError(("a post gave " + std::to_string(calculations) + " calculations and " +
                                 std::to_string(notCalculated) + " failed ones")
                                    .c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(calculated - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        turn = 1 - turn;
    }
    state.counters["median_us"] = Median(samples) * 1e6;
    state.counters["exam_risk"] = calc.Current().ExamRisk;
    state.counters["treat_risk"] = calc.Current().TreatRisk;
}

void BM_PostSystolicPressure(benchmark::State& state) {
    const char* const values[2] = {"165", "150"};
    PostUntilCalculated(state, kSbpId, values);
}
BENCHMARK(BM_PostSystolicPressure)->Arg(100000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PostWeight(benchmark::State& state) {
    const char* const values[2] = {"92", "78"};
    PostUntilCalculated(state, kWeightId, values);
}
BENCHMARK(BM_PostWeight)->Arg(100000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A new examination of the first patient, as the window's "new examination" makes it: stored at
// once with the next free date, the previous examination's values and medication copied, and
// the risk calculated. Each iteration adds one examination to the archive.
void BM_NewExamination(benchmark::State& state) {
    MediatorFor(static_cast<int>(state.range(0)));
    auto material = bench::OpenRegion(kRegion, true);
    if (!material) {
        state.SkipWithError("the shipped model has no region en/gb");
        return;
    }
    TJournalModule& journal = *material->JournalData();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        journal.Journal().Append();
        journal.Changed(journal.Journal());  // the window asks for the new risk itself
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    state.counters["median_ms"] = Median(samples) * 1e3;
}
BENCHMARK(BM_NewExamination)->Arg(100000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
