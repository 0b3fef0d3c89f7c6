// The installed translator of texts built in code; identity until the dictionary installs one.
#include "core/base/Translate.h"

#include <utility>

namespace velto {

namespace {
TTranslator& Translator() {
    static TTranslator translator;
    return translator;
}
}  // namespace

std::string TranslateText(const std::string& text) {
    const TTranslator& translator = Translator();
    return translator ? translator(text) : text;
}

TTranslator InstallTranslator(TTranslator translator) {
    return std::exchange(Translator(), std::move(translator));
}

}  // namespace velto
