// Fuzz target for record-set filter texts: arbitrary text is compiled against a fixed set of
// fields of every kind and, when it compiles, tested against a record with values and against
// one of nulls. The first byte chooses the options: bit 0 case-insensitive strings, bit 1 no
// partial compares, bit 2 "," as decimal separator and "dd-mm-yyyy" dates (else "." and
// "yyyy-mm-dd"). Errors of the program's hierarchy are expected outcomes; crashes, sanitizer
// reports, hangs and other exceptions are findings.
//
// Run (from the build folder):
//   fuzz/fuzz_filter -max_total_time=480 -timeout=10 corpus-filter ../fuzz/corpus/fuzz_filter
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/data/DataSetFilter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using K = velto::TFilterFieldKind;

struct TFuzzField {
    const char* Name;
    K Kind;
};

const TFuzzField kFields[] = {
    {"CalcID", K::Integer},  {"Enabled", K::Boolean}, {"Risk id", K::Integer}, {"Category", K::String},
    {"Value", K::Float},     {"Birth date", K::Date}, {"Seen", K::DateTime},    {"Name", K::String},
};

std::optional<velto::TFilterField> Resolve(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kFields)); ++i)
        if (name == kFields[i].Name) return velto::TFilterField{i, kFields[i].Kind};
    return std::nullopt;
}

class TRecord : public velto::IFilterRecord {
public:
    explicit TRecord(std::vector<velto::TFilterValue> values) : values_(std::move(values)) {}
    velto::TFilterValue FilterValue(int fieldIndex) const override {
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= values_.size()) __builtin_trap();
        return values_[static_cast<size_t>(fieldIndex)];
    }

private:
    std::vector<velto::TFilterValue> values_;
};

const TRecord kValues({int64_t{3}, true, int64_t{-7}, std::string("PATIENT"), 2.5, 37653.0, 37653.4375,
                       std::string("\xC3\x86r\xC3\xB8 O'Brien")});
const TRecord kNulls(std::vector<velto::TFilterValue>(std::size(kFields)));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool local = (options & 4) != 0;
    velto::TDecimalSeparatorGuard separator(local ? ',' : '.');
    velto::FormatSettings().ShortDateFormat = local ? "dd-mm-yyyy" : "yyyy-mm-dd";
    try {
        const velto::TDataSetFilter filter = velto::TDataSetFilter::Compile(
            text, Resolve, velto::TFilterOptions{(options & 1) != 0, (options & 2) != 0});
        (void)filter.Empty();
        for (const TRecord* record : {&kValues, &kNulls}) {
            try {
                (void)filter.Matches(*record);
            } catch (const velto::Exception&) {
            }
        }
    } catch (const velto::Exception&) {
    }
    return 0;
}
