// Conversions between the value kinds of the expression language, shared by the machine and the
// built-in functions: to text (general format, current decimal separator, TRUE/FALSE), to
// number (0 when text does not convert), to boolean, and the rounding of integer arguments.
#pragma once

#include "expr/NlExpr.h"

#include <string>
#include <string_view>

namespace velto::expr_detail {

std::string NumberToText(double value);
double TextToNumber(std::string_view text);
// True exactly when the text is TRUE ignoring case.
bool TextToBoolean(std::string_view text) noexcept;

// A node without value converts to the empty text, 0 and false.
std::string NodeToText(const TDataNode& node);
double NodeToNumber(const TDataNode& node);
bool NodeToBoolean(const TDataNode& node) noexcept;

// Nearest integer, ties to even; a value that fits no 64-bit integer (or is not a number)
// raises "Invalid floating point operation" instead of overflowing.
int64_t RoundInteger(double value);

// The message of reading a variable that has no value.
std::string NotAssignedMessage(const std::string& name);

// The refusal of a string that does not fit the 2-byte length of code and stack.
[[noreturn]] void StringTooLong();

// Text of one character of the 8-bit code page (codes 128..255 become their UTF-8 form).
std::string CodePageChar(uint8_t code);

}  // namespace velto::expr_detail
