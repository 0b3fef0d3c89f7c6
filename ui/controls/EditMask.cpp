// The edit-mask conversion.
#include "ui/controls/EditMask.h"

#include <cstring>

namespace velto::ui {

namespace {

// Characters with a meaning in Qt's masks: as literals they need a backslash.
bool SpecialToQt(char c) { return std::strchr("AaNnXx90DdHhBb#><!\\[]{};", c) != nullptr; }

void Literal(std::string& out, char c) {
    if (SpecialToQt(c)) out += '\\';
    out += c;
}

}  // namespace

TInputMask ConvertEditMask(const std::string& editMask, char dateSeparator, char timeSeparator) {
    TInputMask result;
    if (editMask.empty()) return result;
    // The fields: the mask, then ";0" or ";1", then ";" and the blank character. A ";" escaped
    // with a backslash belongs to the mask.
    std::string mask;
    size_t i = 0;
    for (; i < editMask.size(); ++i) {
        if (editMask[i] == '\\' && i + 1 < editMask.size()) {
            mask += editMask[i];
            mask += editMask[++i];
            continue;
        }
        if (editMask[i] == ';') break;
        mask += editMask[i];
    }
    if (i < editMask.size()) {
        const std::string rest = editMask.substr(i + 1);
        const size_t semicolon = rest.find(';');
        const std::string save = rest.substr(0, semicolon);
        result.SaveLiterals = save != "0";
        if (semicolon != std::string::npos && semicolon + 1 < rest.size()) result.Blank = rest[semicolon + 1];
    }
    std::string out;
    for (size_t k = 0; k < mask.size(); ++k) {
        const char c = mask[k];
        switch (c) {
        case '!': break;  // blanks stay where they are typed
        case 'L': out += 'A'; break;
        case 'l': out += 'a'; break;
        case 'A': out += 'N'; break;
        case 'a': out += 'n'; break;
        case 'C': out += 'X'; break;
        case 'c': out += 'x'; break;
        case '0': out += '9'; break;
        case '9': out += '0'; break;
        case '#': out += '#'; break;
        case '>': out += '>'; break;
        case '<':
            if (k + 1 < mask.size() && mask[k + 1] == '>') {
                out += '!';  // "<>": no case conversion
                ++k;
            } else {
                out += '<';
            }
            break;
        case '/': Literal(out, dateSeparator); break;
        case ':': Literal(out, timeSeparator); break;
        case '\\':
            if (k + 1 < mask.size()) Literal(out, mask[++k]);
            break;
        default: Literal(out, c);
        }
    }
    if (out.empty()) return result;
    result.QtMask = out + ";" + result.Blank;
    return result;
}

}  // namespace velto::ui
