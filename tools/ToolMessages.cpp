// The messages of an exchange run on the terminal.
#include "tools/ToolMessages.h"

#include <iostream>

namespace velto::tool {

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool PrintRunMessages(const TStandardExchange& run) {
    bool failed = false;
    for (const TExchangeMessage& m : run.Messages()) {
        if (m.Type == TMsgDlgType::mtError) {
            std::cout.flush();
            std::cerr << TerminalText(m.Text) << '\n';
            failed = true;
        } else {
            std::cout << TerminalText(m.Text) << '\n';
        }
    }
    return failed;
}

}  // namespace velto::tool
