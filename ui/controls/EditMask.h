// Edit masks of fields ("!99-99-99;1;_", the mask language of the platform the program comes
// from) turned into Qt's input masks, so that a masked box accepts what the field's mask allows.
// Qt-free, so that the conversion is tested by a table alone.
#pragma once

#include <string>

namespace velto::ui {

struct TInputMask {
    std::string QtMask;        // for QLineEdit::setInputMask, with ";" and the blank character
    bool SaveLiterals = true;  // the field's text keeps the mask's literal characters
    char Blank = '_';          // shown where nothing is typed yet
};

// Converts a field's edit mask: required/optional letters (L l), letters or digits (A a), any
// character (C c), digits (0 9) and digit or sign (#), case switches (> < <>), escaped literals
// (\), the date and time separators (/ :) as the given characters, and the leading "!" (dropped:
// Qt keeps blanks where they are typed). The second field ("0" or "1") says whether literals are
// saved, the third is the blank character. Characters that are special to Qt are escaped. An
// empty mask gives an empty Qt mask (no mask).
TInputMask ConvertEditMask(const std::string& editMask, char dateSeparator = '-', char timeSeparator = ':');

}  // namespace velto::ui
