// Speed of the in-memory record set: appending, master-detail scrolling, indexed Locate,
// copy-on-write copies with the first write after them, memory per row, and sorting names
// ignoring case (as the patient list does) beside sorting them by their bytes, each beside a
// plain reference where one makes sense.
#include "core/data/ClientDataSet.h"
#include "core/data/DataSource.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace velto;

namespace {

void FiveNumericFields(TClientDataSet& ds) {
    ds.FieldDefs().Add("A", TFieldType::ftInteger);
    ds.FieldDefs().Add("B", TFieldType::ftInteger);
    ds.FieldDefs().Add("C", TFieldType::ftFloat);
    ds.FieldDefs().Add("D", TFieldType::ftFloat);
    ds.FieldDefs().Add("E", TFieldType::ftFloat);
}

void AppendRows(TClientDataSet& ds, int n) {
    TField& a = ds.Fields()[0];
    TField& b = ds.Fields()[1];
    TField& c = ds.Fields()[2];
    TField& d = ds.Fields()[3];
    TField& e = ds.Fields()[4];
    for (int i = 0; i < n; ++i) {
        ds.Append();
        a.SetAsInteger(i);
        b.SetAsInteger(i % 1000);
        c.SetAsFloat(i * 0.5);
        d.SetAsFloat(1.0);
        e.SetAsFloat(2.0);
        ds.Post();
    }
}

std::unique_ptr<TClientDataSet> Rows(int n) {
    auto ds = std::make_unique<TClientDataSet>();
    FiveNumericFields(*ds);
    ds->CreateDataSet();
    ds->LogChanges = false;
    AppendRows(*ds, n);
    return ds;
}

struct Row5 {
    int32_t a, b;
    double c, d, e;
};

}  // namespace

static void BM_AppendRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TClientDataSet ds;
        FiveNumericFields(ds);
        ds.CreateDataSet();
        AppendRows(ds, n);
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendRows)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_AppendRows_VectorReference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<Row5> v;
        for (int i = 0; i < n; ++i) v.push_back(Row5{i, i % 1000, i * 0.5, 1.0, 2.0});
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendRows_VectorReference)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_MemoryPerRow(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double perRow = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        auto ds = Rows(n);
        size_t after = mallinfo2().uordblks;
        perRow = static_cast<double>(after - before) / n;
        benchmark::DoNotOptimize(ds.get());
    }
    state.counters["bytes_per_row"] = perRow;
    state.counters["reference_struct_bytes"] = sizeof(Row5);
}
BENCHMARK(BM_MemoryPerRow)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Master of 100,000 records; detail of N rows spread over the masters; one scroll per iteration.
static void BM_MasterDetailScroll(benchmark::State& state) {
    const int masters = 100000, details = static_cast<int>(state.range(0));
    TClientDataSet master, detail;
    master.FieldDefs().Add("Id", TFieldType::ftInteger);
    master.CreateDataSet();
    master.LogChanges = false;
    for (int i = 0; i < masters; ++i) master.AppendRecord({i});
    detail.FieldDefs().Add("MasterId", TFieldType::ftInteger);
    detail.FieldDefs().Add("Value", TFieldType::ftFloat);
    detail.CreateDataSet();
    detail.LogChanges = false;
    for (int i = 0; i < details; ++i) detail.AppendRecord({(i * 7919) % masters, i * 1.0});
    detail.SetIndexFieldNames("MasterId");
    TDataSource source(&master);
    detail.SetMasterSource(&source);
    detail.SetMasterFields("Id");
    master.First();
    for (auto _ : state) {
        master.Next();
        if (master.Eof()) master.First();
        benchmark::DoNotOptimize(detail.RecordCount());
    }
}
BENCHMARK(BM_MasterDetailScroll)->Arg(100000)->Arg(1000000);

static void BM_LocateIndexed(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto ds = Rows(n);
    ds->SetIndexFieldNames("A");
    int key = 0;
    for (auto _ : state) {
        key = (key + 7919) % n;
        benchmark::DoNotOptimize(ds->Locate("A", Variant(key)));
    }
}
BENCHMARK(BM_LocateIndexed)->Arg(10000)->Arg(1000000);

static void BM_LocateScanReference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto ds = Rows(n);
    int key = 0;
    for (auto _ : state) {
        key = (key + 7919) % n;
        benchmark::DoNotOptimize(ds->Locate("C", Variant(key * 0.5)));  // no index: a scan
    }
}
BENCHMARK(BM_LocateScanReference)->Arg(10000)->Arg(1000000);

static void BM_CopyDataSet(benchmark::State& state) {
    auto source = Rows(static_cast<int>(state.range(0)));
    TClientDataSet copy;
    for (auto _ : state) {
        copy.CloneData(*source);
        benchmark::DoNotOptimize(copy.RecordCount());
    }
}
BENCHMARK(BM_CopyDataSet)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The first write after a copy, beside the copy itself: copies share rows and orders, so the
// write pays for what it unshares (one chunk of rows, the block of the insertion order and of
// the index that it touches, the tables of block pointers), not for the data set's size. The
// data set is indexed on B, which the write changes (an edit) or sets in the middle of the index
// (an append), so that the index moves too. The benchmark's time is the write's; the counters
// give both medians and their ratio.
static void CopyThenFirstWrite(benchmark::State& state, bool append) {
    auto source = Rows(static_cast<int>(state.range(0)));
    source->SetIndexFieldNames("B");
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, writes;
    for (auto _ : state) {
        TClientDataSet copy;
        auto start = Clock::now();
        copy.CloneData(*source);
        benchmark::DoNotOptimize(copy.RecordCount());
        copies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!append) copy.SetRecNo(500000);
        start = Clock::now();
        if (append) {
            copy.AppendRecord({-1, 500, 0.0, 0.0, 0.0});
        } else {
            copy.Edit();
            copy.Fields()[1].SetAsInteger(250);
            copy.Fields()[2].SetAsFloat(-1);
            copy.Post();
        }
        const double write = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        writes.push_back(write);
        state.SetIterationTime(write * 1e-6);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["copy_us"] = median(copies);
    state.counters["write_us"] = median(writes);
    state.counters["write_per_copy"] = median(writes) / std::max(median(copies), 1e-9);
}

static void BM_CopyThenFirstEdit(benchmark::State& state) { CopyThenFirstWrite(state, false); }
BENCHMARK(BM_CopyThenFirstEdit)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

static void BM_CopyThenFirstAppend(benchmark::State& state) { CopyThenFirstWrite(state, true); }
BENCHMARK(BM_CopyThenFirstAppend)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// A patient list of n names, half of them with letters beyond ASCII, sorted by a named index that
// ignores case (arg 1) or by the names' bytes (arg 0).
static void BM_SortNames(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool ignoreCase = state.range(1) != 0;
    const char* stems[] = {"hansen", "Sørensen", "Østergård", "JONES", "ærø", "Åberg", "smith", "Łódź"};
    for (auto _ : state) {
        state.PauseTiming();
        TClientDataSet ds;
        ds.FieldDefs().Add("Name", TFieldType::ftString, 30);
        ds.FieldDefs().Add("Id", TFieldType::ftInteger);
        ds.CreateDataSet();
        for (int i = 0; i < n; ++i) {
            ds.Append();
            const int64_t k = i;
            ds.Fields()[0].SetAsString(std::string(stems[k * 7919 % 8]) + std::to_string(k * 104729 % n));
            ds.Fields()[1].SetAsInteger(i);
            ds.Post();
        }
        state.ResumeTiming();
        if (ignoreCase) {
            ds.AddIndex("ByName", "Name;Id", ixCaseInsensitive);
            ds.SetIndexName("ByName");
        } else {
            ds.SetIndexFieldNames("Name;Id");
        }
        benchmark::DoNotOptimize(ds.RecordCount());
    }
}
BENCHMARK(BM_SortNames)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
