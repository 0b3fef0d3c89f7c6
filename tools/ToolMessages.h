// How the messages of an exchange run reach the terminal: results and warnings on standard output,
// errors on standard error, each message box's line breaks as new lines.
#pragma once

#include "exchange/run/StandardExchange.h"

#include <string>

namespace velto::tool {

// A message box's text for the terminal: each line break it shows (CR LF, or CR alone) becomes a
// new line.
std::string TerminalText(const std::string& text);

// Prints the run's messages in order; true when one of them was an error.
bool PrintRunMessages(const TStandardExchange& run);

}  // namespace velto::tool
