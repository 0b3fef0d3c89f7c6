// Speed of the table layer on an encrypted database: opening a table of a million examination
// rows beside a bare statement loop reading the same columns, one post written through on that
// table (synchronous FULL and NORMAL), and switching the diabetes variant of a few cached tables.
// The database file is made once per run in the working folder (a real disk, so that commits
// really wait for it) and removed at the end.
#include "core/db/Database.h"
#include "core/db/SVTable.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace velto;

namespace {

constexpr int kExamRows = 1000000;
const char* const kPassword = "bench1";

// The examination layout: 100,000 journals of ten risk factors each.
struct TBenchDatabase {
    std::string path = "velto_bench_svtable.db";

    TBenchDatabase() {
        Remove();
        std::string sql =
            "CREATE TABLE \"Exam\" (\"Journal id\" INTEGER, \"Risk id\" INTEGER, \"Examination\" FLOAT,"
            " \"Treatment\" FLOAT, \"Transferred\" BOOLEAN, PRIMARY KEY (\"Journal id\", \"Risk id\"));";
        for (const char* variant : {"_P", "_D"})
            for (int t = 0; t < 5; ++t)
                sql += "CREATE TABLE \"Model" + std::to_string(t) + variant +
                       "\" (\"Risk id\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(30), \"Value\" FLOAT);";
        TDatabase::CreateDatabaseFile(path, kPassword, sql);
        TConnection connection;
        connection.Open(path, SQLITE_OPEN_READWRITE);
        sqlite3* db = connection.Get();
        sqlite3_key(db, kPassword, 6);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        TStatement statement;
        statement.Prepare(db, "INSERT INTO \"Exam\" VALUES (?1, ?2, ?3, ?4, ?5)");
        sqlite3_stmt* ins = statement.Get();
        for (int i = 0; i < kExamRows; ++i) {
            sqlite3_bind_int(ins, 1, i / 10 + 1);
            sqlite3_bind_int(ins, 2, i % 10 + 1);
            sqlite3_bind_double(ins, 3, 100.0 + i % 97);
            sqlite3_bind_double(ins, 4, 90.0 + i % 89);
            sqlite3_bind_int(ins, 5, i % 2);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        for (const char* variant : {"_P", "_D"})
            for (int t = 0; t < 5; ++t) {
                const std::string table = "\"Model" + std::to_string(t) + variant + "\"";
                statement.Prepare(db, "INSERT INTO " + table + " VALUES (?1, ?2, ?3)");
                ins = statement.Get();
                for (int r = 1; r <= 300; ++r) {
                    sqlite3_bind_int(ins, 1, r);
                    const std::string name = std::string("Risk ") + variant + std::to_string(r);
                    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_double(ins, 3, r * 0.01);
                    sqlite3_step(ins);
                    sqlite3_reset(ins);
                }
            }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        statement.Finalize();
        connection.Close();
    }
    ~TBenchDatabase() { Remove(); }
    void Remove() {
        for (const char* s : {"", "-wal", "-shm"}) std::remove((path + s).c_str());
    }
};

TBenchDatabase& BenchDatabase() {
    static TBenchDatabase db;
    return db;
}

std::unique_ptr<TDatabase> Connect(const std::string& name, const std::string& synchronous = "") {
    auto db = std::make_unique<TDatabase>();
    db->SetDatabaseName(name);
    db->FileName = BenchDatabase().path;
    db->SetParamValue("PASSWORD", kPassword);
    if (!synchronous.empty()) db->SetParamValue("SYNCHRONOUS", synchronous);
    db->Open();
    return db;
}

}  // namespace

// Opening the whole table into memory (with its primary-key index), beside the floor: a bare
// loop stepping through the same rows and columns on the same connection with nothing built from
// them. The two alternate in every iteration so that a busy machine slows both alike; the
// benchmark's time is the open's, the counters give both and their ratio.
static void BM_OpenExamTableVsBareLoop(benchmark::State& state) {
    auto db = Connect("PatientAlias");
    TSVTable t;
    t.SetDatabaseName("PatientAlias");
    t.SetTableName("Exam");
    double openSeconds = 0, bareSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Clock::now();
        double sum = 0;
        {
            TStatement select;
            select.Prepare(db->Handle(),
                           "SELECT \"Journal id\", \"Risk id\", \"Examination\", \"Treatment\", \"Transferred\" FROM \"Exam\"");
            sqlite3_stmt* st = select.Get();
            while (sqlite3_step(st) == SQLITE_ROW)
                sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1) + sqlite3_column_double(st, 2) +
                       sqlite3_column_double(st, 3) + sqlite3_column_int(st, 4);
        }
        benchmark::DoNotOptimize(sum);
        const double bare = std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        t.Open();
        benchmark::DoNotOptimize(t.RecordCount());
        const double open = std::chrono::duration<double>(Clock::now() - start).count();
        t.Close();
        state.SetIterationTime(open);
        openSeconds += open;
        bareSeconds += bare;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_ms"] = openSeconds / n * 1e3;
    state.counters["bare_ms"] = bareSeconds / n * 1e3;
    state.counters["ratio"] = openSeconds / bareSeconds;
    state.counters["rows"] = kExamRows;
}
BENCHMARK(BM_OpenExamTableVsBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

// One post written through (Edit, change "Examination", Post) on the open million-row table.
// Argument 0: synchronous FULL (the default), 1: NORMAL. Reports the median of single posts.
static void BM_PostOneRecord(benchmark::State& state) {
    const bool normal = state.range(0) == 1;
    auto db = Connect("PatientAlias", normal ? "NORMAL" : "FULL");
    TSVTable t;
    t.SetDatabaseName("PatientAlias");
    t.SetTableName("Exam");
    t.Open();
    t.SetIndexName("PRIMARY");
    TField& exam = t.FieldByName("Examination");
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        t.FindKey({Variant(1 + (i * 7919) % (kExamRows / 10)), Variant(1 + i % 10)});
        t.Edit();
        exam.SetAsFloat(200.0 + i);
        t.Post();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ++i;
    }
    if (t.ChangeCount() != 0) state.SkipWithError("a post was not written");
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}
BENCHMARK(BM_PostOneRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Flipping the diabetes switch with five open cached tables of 300 rows each.
static void BM_DiabetesSwitch(benchmark::State& state) {
    auto db = Connect("ApplicationAlias");
    TSVSwitch sw;
    sw.Suffix1 = "_P";
    sw.Suffix2 = "_D";
    std::vector<std::unique_ptr<TSVTable>> tables;
    for (int n = 0; n < 5; ++n) {
        auto t = std::make_unique<TSVTable>();
        t->SetDatabaseName("ApplicationAlias");
        t->SetTableName("Model" + std::to_string(n));
        t->DiabetesDependant = true;
        t->SetSwitch(&sw);
        t->Open();
        tables.push_back(std::move(t));
    }
    sw.SetDiabetes(true);  // both variants read once; from here on every switch is from memory
    for (auto _ : state) sw.SetDiabetes(!sw.Diabetes());
    state.counters["tables"] = static_cast<double>(tables.size());
}
BENCHMARK(BM_DiabetesSwitch)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
