// Writing and then reading 500,000 exchange lines of three record types through the flex file,
// beside the floor: the same bytes written with fwrite and read back with fgets, every field
// formatted and parsed by hand. The two alternate in every repetition so that a busy machine
// slows both alike; the benchmark's time is the flex file's, the counters give both and their
// ratio. The files are compared once, so both sides do the same work.
#include "core/base/Formats.h"
#include "exchange/NlFlexFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velto;

namespace {

constexpr int kLines = 500000;

// P 37 bytes, E 22, J 11.
const std::vector<std::string> kSchemes = {
    "P;Record type;A;1;1;0", "P;Name;A;2;20;0", "P;Birth date;D;22;8;0", "P;Smoker;L;30;1;0", "P;Weight;N;31;7;2",
    "E;Record type;A;1;1;0", "E;Risk;N;2;4;0",  "E;Value;N;6;9;3",       "E;Date;D;15;8;0",
    "J;Record type;A;1;1;0", "J;Note;A;2;10;0",
};

const char* const kNames[] = {"Anne Hansen", "Bo Jensen", "Carl Nielsen", "Dorthe Madsen"};
const char* const kNotes[] = {"Diet", "Walk more", "No smoking"};

// The values of line i.
char TypeOf(int i) { return "PEEEJ"[i % 5]; }
double WeightOf(int i) { return 50 + (i % 4000) * 0.01; }
double ValueOf(int i) { return (i % 100000) * 0.125; }
TDateTime DateOf(int i) { return EncodeDate(1940 + i % 60, 1 + i % 12, 1 + i % 28); }

// A private folder in the system's temporary folder, removed with its files at the end.
class TScratchDir {
public:
    TScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velto-bench-flexfile-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        dir_ = pattern;
    }
    ~TScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string Path(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// ---- the floor: stdio and hand-made formatting ----

void PutDate(char* at, TDateTime date) {
    int y, m, d;
    DecodeDate(date, y, m, d);
    std::snprintf(at, 9, "%04d%02d%02d", y, m, d);
}

void PutNumber(char* at, int width, double value, int decimals) {
    const long long n = static_cast<long long>(std::nearbyint(value * std::pow(10.0, decimals)));
    char text[32];
    std::snprintf(text, sizeof text, "%*lld", width, n);
    std::memcpy(at, text, static_cast<size_t>(width));
}

void PutText(char* at, int width, const char* text) {
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(width));
    std::memcpy(at, text, n);
    std::memset(at + n, ' ', static_cast<size_t>(width) - n);
}

double ReadNumber(const char* at, int width, int decimals) {
    char text[32];
    std::memcpy(text, at, static_cast<size_t>(width));
    text[width] = 0;
    return std::strtod(text, nullptr) / std::pow(10.0, decimals);
}

TDateTime ReadDate(const char* at) {
    auto two = [&](int i) { return (at[i] - '0') * 10 + (at[i + 1] - '0'); };
    TDateTime date = 0;
    return TryEncodeDate(two(0) * 100 + two(2), two(4), two(6), date) ? date : 0;
}

double StdioWriteRead(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    char line[64];
    for (int i = 0; i < kLines; ++i) {
        size_t length = 0;
        line[0] = TypeOf(i);
        switch (line[0]) {
        case 'P':
            PutText(line + 1, 20, kNames[i % 4]);
            PutDate(line + 21, DateOf(i));
            line[29] = i % 3 == 0 ? 'T' : 'F';
            PutNumber(line + 30, 7, WeightOf(i), 2);
            length = 37;
            break;
        case 'E':
            PutNumber(line + 1, 4, i % 40, 0);
            PutNumber(line + 5, 9, ValueOf(i), 3);
            PutDate(line + 14, DateOf(i));
            length = 22;
            break;
        default:
            PutText(line + 1, 10, kNotes[i % 3]);
            length = 11;
        }
        line[length] = '\r';
        line[length + 1] = '\n';
        std::fwrite(line, 1, length + 2, out);
    }
    std::fclose(out);

    FILE* in = std::fopen(path.c_str(), "rb");
    double sum = 0;
    std::string text;
    while (std::fgets(line, sizeof line, in)) {
        switch (line[0]) {
        case 'P': {
            size_t n = 20;
            while (n > 0 && line[n] == ' ') --n;
            text.assign(line + 1, n);
            sum += static_cast<double>(text.size()) + ReadDate(line + 21) + (line[29] == 'T') + ReadNumber(line + 30, 7, 2);
            break;
        }
        case 'E': sum += ReadNumber(line + 1, 4, 0) + ReadNumber(line + 5, 9, 3) + ReadDate(line + 14); break;
        default: {
            size_t n = 10;
            while (n > 0 && line[n] == ' ') --n;
            text.assign(line + 1, n);
            sum += static_cast<double>(text.size());
        }
        }
    }
    std::fclose(in);
    return sum;
}

// ---- the flex file ----

double FlexWriteRead(const std::string& path) {
    TNlFlexFile file;
    file.Name = "Bench";
    file.FileName = path;
    file.SetSchemeList(kSchemes);
    file.CreateEmptyFile();
    file.Open();
    TField& name = file.FieldByName("P.Name");
    TField& birth = file.FieldByName("P.Birth date");
    TField& smoker = file.FieldByName("P.Smoker");
    TField& weight = file.FieldByName("P.Weight");
    TField& risk = file.FieldByName("E.Risk");
    TField& value = file.FieldByName("E.Value");
    TField& date = file.FieldByName("E.Date");
    TField& note = file.FieldByName("J.Note");
    for (int i = 0; i < kLines; ++i) {
        const char type = TypeOf(i);
        file.Append();
        TNlFlexFile::SetRecordType(file, std::string(1, type));
        switch (type) {
        case 'P':
            name.SetAsString(kNames[i % 4]);
            birth.SetAsDateTime(DateOf(i));
            smoker.SetAsBoolean(i % 3 == 0);
            weight.SetAsFloat(WeightOf(i));
            break;
        case 'E':
            risk.SetAsFloat(i % 40);
            value.SetAsFloat(ValueOf(i));
            date.SetAsDateTime(DateOf(i));
            break;
        default: note.SetAsString(kNotes[i % 3]);
        }
        file.Post();
    }
    file.Close();

    // The fields are made anew at every open.
    file.ReadOnly = true;
    file.Open();
    TField& name2 = file.FieldByName("P.Name");
    TField& birth2 = file.FieldByName("P.Birth date");
    TField& smoker2 = file.FieldByName("P.Smoker");
    TField& weight2 = file.FieldByName("P.Weight");
    TField& risk2 = file.FieldByName("E.Risk");
    TField& value2 = file.FieldByName("E.Value");
    TField& date2 = file.FieldByName("E.Date");
    TField& note2 = file.FieldByName("J.Note");
    double sum = 0;
    for (; !file.Eof(); file.Next()) {
        const std::string type = file.RecordType();
        if (type == "P")
            sum += static_cast<double>(name2.AsString().size()) + birth2.AsDateTime() + smoker2.AsBoolean() +
                   weight2.AsFloat();
        else if (type == "E")
            sum += risk2.AsFloat() + value2.AsFloat() + date2.AsDateTime();
        else
            sum += static_cast<double>(note2.AsString().size());
    }
    file.Close();
    return sum;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_FlexFileWriteReadVsStdio(benchmark::State& state) {
    const TScratchDir scratch;
    const std::string stdioPath = scratch.Path("stdio.txt"), flexPath = scratch.Path("flex.txt");
    using Clock = std::chrono::steady_clock;
    double stdioSeconds = 0, flexSeconds = 0;
    bool checked = false;
    for (auto _ : state) {
        auto start = Clock::now();
        const double stdioSum = StdioWriteRead(stdioPath);
        const double stdio = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        const double flexSum = FlexWriteRead(flexPath);
        const double flex = std::chrono::duration<double>(Clock::now() - start).count();
        if (!checked) {
            const std::string a = Contents(stdioPath), b = Contents(flexPath);
            if (a != b) {
                size_t at = 0;
                while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
                const size_t from = at < 40 ? 0 : at - 40;
                state.SkipWithError(("the files differ at byte " + std::to_string(at) + ": stdio \"" +
                                     a.substr(from, 80) + "\" flex \"" + b.substr(from, 80) + "\"").c_str());
                break;
            }
            if (std::fabs(stdioSum - flexSum) > 1e-6 * std::fabs(stdioSum)) {
                state.SkipWithError(("the two sides read different values: " + std::to_string(stdioSum) + " and " + std::to_string(flexSum)).c_str());
                break;
            }
            checked = true;
        }
        state.SetIterationTime(flex);
        stdioSeconds += stdio;
        flexSeconds += flex;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["stdio_ms"] = stdioSeconds / n * 1e3;
    state.counters["flex_ms"] = flexSeconds / n * 1e3;
    state.counters["ratio"] = flexSeconds / stdioSeconds;
}
BENCHMARK(BM_FlexFileWriteReadVsStdio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
