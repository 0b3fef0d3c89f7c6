// The one door through which texts built in code reach the user's language. Until the
// dictionary installs its translator every text passes through unchanged.
#pragma once

#include <functional>
#include <string>

namespace velto {

using TTranslator = std::function<std::string(const std::string&)>;

// The text in the current language, or the text itself when there is no translation.
std::string TranslateText(const std::string& text);
// Installs the translator (an empty function restores the identity); returns the previous one.
TTranslator InstallTranslator(TTranslator translator);

}  // namespace velto
