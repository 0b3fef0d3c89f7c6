// Fuzz target for the dictionary format: arbitrary text is loaded as a dictionary file into a
// dictionary that already holds one, and what loaded is read back: every language's code and
// name, and every entry in every language, current or not. A text that fails to load must leave
// the earlier dictionary as it was. Errors of the program's hierarchy are expected outcomes;
// crashes, sanitizer reports, hangs and other exceptions are findings.
//
// Run (from the build folder):
//   fuzz/fuzz_dictionary -max_total_time=480 -timeout=10 corpus-dictionary ../fuzz/corpus/fuzz_dictionary
#include "core/base/Dictionary.h"
#include "core/base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kBefore =
    "@language 0 en/gb English\n@language 1 da/dk Dansk\n"
    "key: SNotValidNumber\nen/gb: Not a valid number.\nda/dk: Ikke et gyldigt tal.\n";

void ReadBack(velto::TNlDictionary& dictionary) {
    for (int language = 0; language < dictionary.LanguageCount(); ++language) {
        (void)dictionary.LanguageCode(language);
        (void)dictionary.LanguageName(language);
        (void)dictionary.IndexOfLanguageCode(dictionary.LanguageCode(language));
    }
    for (int language = dictionary.LanguageCount() - 1; language >= 0; --language) {
        dictionary.SetCurrentLanguage(language);
        for (const std::string& key : dictionary.Keys()) {
            (void)dictionary.Translate(key);
            (void)dictionary.Translation(key, language);
        }
    }
    (void)dictionary.Translate("not in the dictionary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velto::TNlDictionary dictionary;
    dictionary.LoadFromText(kBefore, "before.mld");
    dictionary.SetCurrentLanguage(1);
    try {
        dictionary.LoadFromText(text, "fuzz.mld");
    } catch (const velto::Exception&) {
        if (dictionary.LanguageCount() != 2 || dictionary.CurrentLanguage() != 1 ||
            dictionary.Translate("SNotValidNumber") != "Ikke et gyldigt tal.") {
            std::fprintf(stderr, "a dictionary that failed to load changed the one loaded before\n");
            std::abort();
        }
        return 0;
    }
    ReadBack(dictionary);
    return 0;
}
