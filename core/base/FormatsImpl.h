// What the files of Formats.h share and nobody else needs: the blank and digit tests, trimming
// without a copy, ASCII lower case, and the number texts that the message Format also writes.
// Private to core/base.
#pragma once

#include <string>
#include <string_view>

namespace velto::detail {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

inline std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Fixed format with exactly `decimals` decimals (at most 15 significant digits), with thousand
// separators when asked; "NAN", "INF" and "-INF" for values that are not finite.
std::string FixedFormat(double value, int decimals, bool thousands);
// General format with `precision` significant digits (1..15).
std::string GeneralFormat(double value, int precision);
// Scientific format: `precision` significant digits, "E", sign and at least three digits.
std::string ExponentFormat(double value, int precision);

}  // namespace velto::detail
