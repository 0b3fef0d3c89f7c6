// Process-wide formats and the number conversions that follow them: number text (general,
// fixed, number and pattern formats, parsing) and rounding. The message Format, date-times and
// text rules have their own files.
//
// Number text is produced from the exact decimal expansion of the double, so that rounding to
// the shown digits is decided on the real binary value (0.125 is a true tie, 1.005 is not) and
// never depends on the C library's locale.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"
#include "core/base/FormatsImpl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velto {

using detail::IsDigit;
using detail::TrimView;
using detail::FixedFormat;
using detail::GeneralFormat;

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

TDecimalSeparatorGuard::TDecimalSeparatorGuard(char separator)
    : saved_(FormatSettings().DecimalSeparator) {
    FormatSettings().DecimalSeparator = separator;
}

TDecimalSeparatorGuard::~TDecimalSeparatorGuard() { FormatSettings().DecimalSeparator = saved_; }

namespace {

// ---- Exact decimal digits -----------------------------------------------------------------

// |value| = 0.D1D2D3... x 10^point, with no leading or trailing zero digit; count 0 is zero.
// A double has at most 767 significant decimal digits.
struct TDecimal {
    char digits[800];
    int count = 0;
    int point = 0;
};

void ExactDecimal(double value, TDecimal& d) {
    d.count = 0;
    d.point = 0;
    double a = std::fabs(value);
    if (a == 0 || !std::isfinite(a)) return;
    // The expansion ends after as many fractional digits as the value has binary fraction bits.
    int e = 0;
    double f = std::frexp(a, &e);
    uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
    int q = e - 53;
    while (m != 0 && (m & 1) == 0) {
        m >>= 1;
        ++q;
    }
    char buf[1200];
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, q < 0 ? -q : 0);
    const char* p = buf;
    for (; p < res.ptr && *p != '.'; ++p) {
        if (d.count == 0 && *p == '0') continue;
        d.digits[d.count++] = *p;
        ++d.point;
    }
    if (p < res.ptr) ++p;  // the point
    for (; p < res.ptr; ++p) {
        if (d.count == 0 && *p == '0') {
            --d.point;
            continue;
        }
        d.digits[d.count++] = *p;
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
}

// Keeps the first `keep` significant digits, rounding half away from zero.
void RoundDecimal(TDecimal& d, int keep) {
    if (keep >= d.count) return;
    if (keep < 0) {
        d.count = 0;
        return;
    }
    bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') --i;
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            ++d.point;
        } else {
            ++d.digits[i];
            d.count = i + 1;
        }
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
}

// The value rounded to `decimals` decimals and at most `maxDigits` significant digits.
void DecimalRounded(double value, int decimals, int maxDigits, TDecimal& d) {
    ExactDecimal(value, d);
    if (d.count == 0) return;
    RoundDecimal(d, std::min(maxDigits, d.point + decimals));
}

char DigitAt(const TDecimal& d, int index) {  // index 0 is the first digit after the point shift
    return index >= 0 && index < d.count ? d.digits[index] : '0';
}

// Integer digits of d (empty for a value below 1).
std::string IntegerDigits(const TDecimal& d) {
    std::string s;
    for (int i = 0; i < d.point; ++i) s += DigitAt(d, i);
    return s;
}

void AppendGrouped(std::string& out, const std::string& intDigits, bool thousands) {
    const size_t n = intDigits.size();
    for (size_t i = 0; i < n; ++i) {
        out += intDigits[i];
        size_t fromRight = n - 1 - i;
        if (thousands && fromRight > 0 && fromRight % 3 == 0)
            out += FormatSettings().ThousandSeparator;
    }
}

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

// Fixed text of an already rounded decimal with exactly `decimals` decimals.
std::string FixedText(bool negative, const TDecimal& d, int decimals, bool thousands) {
    std::string out;
    if (negative && d.count > 0) out += '-';
    std::string intDigits = IntegerDigits(d);
    if (intDigits.empty()) intDigits = "0";
    AppendGrouped(out, intDigits, thousands);
    if (decimals > 0) {
        out += FormatSettings().DecimalSeparator;
        for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.point + i);
    }
    return out;
}

}  // namespace

namespace detail {

std::string FixedFormat(double value, int decimals, bool thousands) {
    if (!std::isfinite(value)) return NonFinite(value);
    decimals = std::clamp(decimals, 0, 340);
    TDecimal d;
    DecimalRounded(value, decimals, 15, d);
    return FixedText(value < 0, d, decimals, thousands);
}

// General format with `precision` significant digits.
std::string GeneralFormat(double value, int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    precision = std::clamp(precision, 1, 15);
    TDecimal d;
    ExactDecimal(value, d);
    RoundDecimal(d, precision);
    if (d.count == 0) return "0";
    std::string out;
    if (value < 0) out += '-';
    const int exponent = d.point - 1;
    const char sep = FormatSettings().DecimalSeparator;
    if (exponent < -5 || exponent >= precision) {
        out += d.digits[0];
        if (d.count > 1) {
            out += sep;
            out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    int decimals = std::max(0, d.count - d.point);
    std::string intDigits = IntegerDigits(d);
    out += intDigits.empty() ? "0" : intDigits;
    if (decimals > 0) {
        out += sep;
        for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.point + i);
    }
    return out;
}

// Scientific format: `precision` significant digits, "E", sign and at least three digits.
std::string ExponentFormat(double value, int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    precision = std::clamp(precision, 1, 15);
    TDecimal d;
    ExactDecimal(value, d);
    RoundDecimal(d, precision);
    std::string out;
    if (value < 0 && d.count > 0) out += '-';
    const int exponent = d.count == 0 ? 0 : d.point - 1;
    out += DigitAt(d, 0);
    if (precision > 1) {
        out += FormatSettings().DecimalSeparator;
        for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
    }
    out += exponent < 0 ? "E-" : "E+";
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    out += digits;
    return out;
}

}  // namespace detail

namespace {

// Powers of ten up to 1e22 are exact doubles.
double PowerOfTen(int n) {
    static const double table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (n >= 0 && n <= 22) return table[n];
    return std::pow(10.0, n);
}

// Nearest integer, ties to even, whatever the floating-point rounding mode.
double RoundHalfEven(double x) {
    const double f = std::floor(x);
    const double frac = x - f;  // exact
    if (frac > 0.5) return f + 1;
    if (frac < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

[[noreturn]] void RaiseFloat(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void RaiseInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Reads an integer: blanks around, optional sign, decimal digits or "$" and hexadecimal digits.
// Hexadecimal text gives the bit pattern of the integer (up to `bits` bits), as the platform
// reads "$FFFFFFFF" as -1.
bool ParseInteger(std::string_view text, int bits, int64_t& value) {
    std::string_view t = TrimView(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size()) return false;
    const uint64_t limitPositive = bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull;
    if (t[i] == '$') {
        ++i;
        if (i >= t.size()) return false;
        const uint64_t maxBits = bits == 32 ? 0xFFFFFFFFull : ~0ull;
        uint64_t v = 0;
        for (; i < t.size(); ++i) {
            char c = t[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            if (v > (maxBits >> 4)) return false;
            v = (v << 4) | static_cast<uint64_t>(digit);
        }
        int64_t s = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))
                               : static_cast<int64_t>(v);
        value = negative ? static_cast<int64_t>(0ull - static_cast<uint64_t>(s)) : s;
        if (bits == 32) value = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    uint64_t v = 0;
    const uint64_t limit = negative ? limitPositive + 1 : limitPositive;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return false;
        uint64_t digit = static_cast<uint64_t>(t[i] - '0');
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = negative ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
    return true;
}

}  // namespace

// ---- Rounding -----------------------------------------------------------------------------

int64_t RoundToEven(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(RoundHalfEven(value));
}

double RoundToEven(double value, int decimals) {
    if (!std::isfinite(value) || value == 0) return value;
    const double scale = PowerOfTen(std::abs(decimals));
    if (!std::isfinite(scale) || scale == 0) return value;
    // The tie is decided on the scaled double itself: 0.125 * 100 is exactly 12.5 (a tie, to
    // 12), 1.005 * 100 is 100.49999999999999 (below the half, to 100).
    const double scaled = decimals >= 0 ? value * scale : value / scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return value;
    const double rounded = RoundHalfEven(scaled);
    return decimals >= 0 ? rounded / scale : rounded * scale;
}

// ---- Number text --------------------------------------------------------------------------

std::string FloatToStr(double value) { return GeneralFormat(value, 15); }

std::string FloatToStrFixed(double value, int decimals) { return FixedFormat(value, decimals, false); }

std::string FloatToStrNumber(double value, int decimals) { return FixedFormat(value, decimals, true); }

namespace {

struct TPatternSection {
    std::string_view text;
    int intPlaceholders = 0;
    int minIntDigits = 0;
    int decPlaceholders = 0;
    int minDecimals = 0;
    bool hasPoint = false;
    bool thousands = false;
    bool percent = false;
};

TPatternSection AnalyseSection(std::string_view text) {
    TPatternSection s;
    s.text = text;
    int firstIntZero = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            size_t end = text.find(c, i + 1);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '0' || c == '#') {
            if (s.hasPoint) {
                ++s.decPlaceholders;
                if (c == '0') s.minDecimals = s.decPlaceholders;
            } else {
                if (c == '0' && firstIntZero < 0) firstIntZero = s.intPlaceholders;
                ++s.intPlaceholders;
            }
        } else if (c == '.') {
            s.hasPoint = true;
        } else if (c == ',') {
            s.thousands = true;
        } else if (c == '%') {
            s.percent = true;
        }
    }
    if (firstIntZero >= 0) s.minIntDigits = s.intPlaceholders - firstIntZero;
    return s;
}

std::string EmitSection(const TPatternSection& s, bool negative, const TDecimal& d) {
    std::string intDigits = IntegerDigits(d);
    if (static_cast<int>(intDigits.size()) < s.minIntDigits)
        intDigits.insert(0, static_cast<size_t>(s.minIntDigits) - intDigits.size(), '0');
    std::string frac;
    for (int i = 0; i < s.decPlaceholders; ++i) frac += DigitAt(d, d.point + i);
    while (static_cast<int>(frac.size()) > s.minDecimals && frac.back() == '0') frac.pop_back();

    std::string out;
    if (negative) out += '-';
    const int n = static_cast<int>(intDigits.size());
    const char thousandSep = FormatSettings().ThousandSeparator;
    auto emitInt = [&](int index) {  // index counted from the left of intDigits
        out += intDigits[static_cast<size_t>(index)];
        int fromRight = n - 1 - index;
        if (s.thousands && fromRight > 0 && fromRight % 3 == 0) out += thousandSep;
    };
    int intSeen = 0, decSeen = 0;
    bool pointSeen = false;
    const std::string_view t = s.text;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\'' || c == '"') {
            size_t end = t.find(c, i + 1);
            if (end == std::string_view::npos) end = t.size();
            out.append(t.substr(i + 1, end - i - 1));
            i = end;
        } else if ((c == '0' || c == '#') && !pointSeen) {
            // The k-th of P integer placeholders stands for the digit P-1-k from the right; the
            // first one also takes every digit the pattern has no placeholder for.
            int fromRight = s.intPlaceholders - 1 - intSeen;
            int first = intSeen == 0 ? 0 : n - 1 - fromRight;
            int last = n - 1 - fromRight;
            for (int k = std::max(0, first); k <= last; ++k) emitInt(k);
            ++intSeen;
        } else if (c == '0' || c == '#') {
            if (decSeen < static_cast<int>(frac.size())) out += frac[static_cast<size_t>(decSeen)];
            ++decSeen;
        } else if (c == '.') {
            if (pointSeen) continue;
            pointSeen = true;
            if (s.intPlaceholders == 0)
                for (int k = 0; k < n; ++k) emitInt(k);
            if (!frac.empty()) out += FormatSettings().DecimalSeparator;
        } else if (c == ',') {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (pattern.empty()) return FloatToStr(value);
    std::string_view sections[3];
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= pattern.size() && count < 3; ++i) {
        if (i < pattern.size() && (pattern[i] == '\'' || pattern[i] == '"')) {
            size_t end = pattern.find(pattern[i], i + 1);
            i = end == std::string_view::npos ? pattern.size() - 1 : end;
            continue;
        }
        if (i == pattern.size() || pattern[i] == ';') {
            sections[count++] = pattern.substr(start, i - start);
            start = i + 1;
        }
    }
    auto round = [](const TPatternSection& s, double v, TDecimal& d) {
        DecimalRounded(s.percent ? v * 100 : v, s.decPlaceholders, 15, d);
    };
    TDecimal d;
    TPatternSection s = AnalyseSection(sections[0]);
    bool negative = value < 0;
    if (negative && count >= 2 && !sections[1].empty()) {
        s = AnalyseSection(sections[1]);
        negative = false;  // the negative section writes its own sign, if any
    }
    round(s, value, d);
    if (d.count == 0) {
        negative = false;
        if (count >= 3 && !sections[2].empty()) {
            s = AnalyseSection(sections[2]);
            round(s, 0.0, d);
        }
    }
    return EmitSection(s, negative, d);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToFloat(std::string_view text, double& value) {
    std::string_view t = TrimView(text);
    const char sep = FormatSettings().DecimalSeparator;
    std::string buf;
    buf.reserve(t.size());
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        if (negative) buf += '-';
        ++i;
    }
    int intDigits = 0, leadingFracZeros = 0, mantissaDigits = 0;
    bool nonZeroSeen = false;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        buf += t[i];
        ++mantissaDigits;
        if (t[i] != '0') nonZeroSeen = true;
        if (nonZeroSeen) ++intDigits;
    }
    if (i < t.size() && t[i] == sep) {
        buf += '.';
        for (++i; i < t.size() && IsDigit(t[i]); ++i) {
            buf += t[i];
            ++mantissaDigits;
            if (t[i] != '0') nonZeroSeen = true;
            if (!nonZeroSeen) ++leadingFracZeros;
        }
    }
    if (mantissaDigits == 0) return false;
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        buf += 'e';
        ++i;
        bool expNegative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            expNegative = t[i] == '-';
            buf += t[i];
            ++i;
        }
        size_t expStart = i;
        for (; i < t.size() && IsDigit(t[i]); ++i) {
            buf += t[i];
            if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
        }
        if (i == expStart) return false;
        if (expNegative) exponent = -exponent;
    }
    if (i != t.size()) return false;
    double result = 0;
    auto res = std::from_chars(buf.data(), buf.data() + buf.size(), result);
    if (res.ptr != buf.data() + buf.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small is zero.
        long magnitude = intDigits > 0 ? intDigits + exponent : exponent - leadingFracZeros;
        if (magnitude > 0) return false;
        result = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    value = result;
    return true;
}

bool TryTypedStrToFloat(std::string_view text, double& value) {
    const std::string_view t = TrimView(text);
    const char sep = FormatSettings().DecimalSeparator;
    size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
    int digits = 0, separators = 0;
    for (; i < t.size(); ++i) {
        if (IsDigit(t[i])) ++digits;
        else if (t[i] == sep && separators == 0) ++separators;
        else return false;
    }
    double result = 0;
    if (digits == 0 || !TryStrToFloat(t, result) || !std::isfinite(result)) return false;
    value = result;
    return true;
}

double StrToFloat(std::string_view text) {
    double value = 0;
    if (!TryStrToFloat(text, value)) RaiseFloat(text);
    return value;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    int64_t v = 0;
    if (!ParseInteger(text, 32, v)) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) RaiseInteger(text);
    return value;
}

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, 64, value); }

int64_t StrToInt64(std::string_view text) {
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) RaiseInteger(text);
    return value;
}

}  // namespace velto
