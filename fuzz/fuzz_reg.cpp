// Fuzz target for the .reg text of hive files: arbitrary text is parsed and, when it parses, the
// tree is written out and parsed again. A hive the program writes must read back as the same keys
// and values (the same paths, names, types and contents, in the same order), or settings would be
// lost on the next start; a round trip that does not aborts, as does a second write that differs
// from the first. Crashes, sanitizer reports, hangs and exceptions are findings (the parser
// raises none).
//
// Run (from the build folder):
//   fuzz/fuzz_reg -max_total_time=480 -timeout=10 corpus-reg ../fuzz/corpus/fuzz_reg
#include "core/settings/RegFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool SameValue(const velto::TRegValue& a, const velto::TRegValue& b) {
    return a.Name == b.Name && a.Type == b.Type && a.Number == b.Number && a.Text == b.Text;
}

bool SameKey(const velto::TRegKey& a, const velto::TRegKey& b) {
    if (a.Path != b.Path || a.Values.size() != b.Values.size()) return false;
    for (size_t i = 0; i < a.Values.size(); ++i)
        if (!SameValue(a.Values[i], b.Values[i])) return false;
    return true;
}

[[noreturn]] void Fail(const char* what, const std::string& written) {
    std::fprintf(stderr, "reg round trip: %s\n--- written ---\n%s--- end ---\n", what, written.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velto::TRegTree tree;
    if (!tree.Parse(text)) {
        if (!tree.Keys().empty()) Fail("a refused text left keys behind", "");
        return 0;
    }
    const std::string written = tree.Serialize();
    velto::TRegTree again;
    if (!again.Parse(written)) Fail("the written text does not parse", written);
    if (again.Keys().size() != tree.Keys().size()) Fail("another number of keys", written);
    for (size_t i = 0; i < tree.Keys().size(); ++i)
        if (!SameKey(tree.Keys()[i], again.Keys()[i])) Fail("a key or value differs", written);
    if (again.Serialize() != written) Fail("the second write differs from the first", written);
    return 0;
}
