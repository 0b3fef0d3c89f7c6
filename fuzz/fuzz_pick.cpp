// Fuzz target for pick definitions: arbitrary text is parsed as the pick definition of a risk
// factor, with "." or "," as the decimal separator of the texts it generates (bit 0 of the first
// byte), into an entry that may already hold elements (bit 1). The parsed lists must stay
// parallel. Errors of the program's hierarchy are expected outcomes; crashes, sanitizer reports,
// hangs and other exceptions are findings.
//
// Run (from the build folder):
//   fuzz/fuzz_pick -max_total_time=480 -timeout=10 corpus-pick ../fuzz/corpus/fuzz_pick
#include "core/base/Exceptions.h"
#include "model/country/PickDefinition.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    velto::TPickDefinition entry;
    if (options & 2) {
        entry.Values = {"Before"};
        entry.Source = {"0"};
    }
    try {
        velto::ParsePickDefinition(text, (options & 1) ? ',' : '.', entry);
    } catch (const velto::Exception&) {
    }
    if (entry.Values.size() != entry.Source.size()) {
        std::fprintf(stderr, "pick definition lists out of step: %zu values, %zu numbers\n", entry.Values.size(),
                     entry.Source.size());
        std::abort();
    }
    return 0;
}
