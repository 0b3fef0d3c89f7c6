// Process-wide formats and the conversions that follow them: number text (general, fixed,
// number and pattern formats, parsing), rounding, the message Format, day-number date-times
// and their text, Latin-1 aware case rules, and code-page conversion through iconv.
//
// Number text is produced from the exact decimal expansion of the double, so that rounding to
// the shown digits is decided on the real binary value (0.125 is a true tie, 1.005 is not) and
// never depends on the C library's locale.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <limits>
#include <string>
#include <unordered_map>

namespace velto {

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

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

[[noreturn]] void RaiseDate(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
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

// ---- Format -------------------------------------------------------------------------------

size_t CodePointCount(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Byte length of the first `count` code points of s.
size_t CodePointPrefix(std::string_view s, size_t count) {
    size_t i = 0, seen = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
        ++i;
    }
    return i;
}

std::string HexDigits(uint64_t v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), hex[v & 15]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Integers given to %u and %x: values that fit 32 bits are shown as 32-bit words, as the
// platform's integers are; wider values as 64-bit words.
uint64_t UnsignedWord(int64_t v) {
    if (v < 0 && v >= std::numeric_limits<int32_t>::min())
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return static_cast<uint64_t>(v);
}

// ---- Dates --------------------------------------------------------------------------------

constexpr int64_t kDateDelta = 693594;  // days from 1 January 0001 (day 1) to the zero date
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMaxDayNumber = 3652059;  // 31 December 9999, counted from day 1

const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

// Splits a date-time into its day (counted from 1 January 0001 as day 1) and the milliseconds
// of the day. The day part is truncated toward zero, so a negative value is a day before the
// zero date and its fraction, taken as positive, is still the time of day.
bool SplitDateTime(TDateTime value, int64_t& day, int64_t& msOfDay) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
    int64_t ms = std::llround(value * static_cast<double>(kMSecsPerDay));
    day = ms / kMSecsPerDay + kDateDelta;
    msOfDay = ms % kMSecsPerDay;
    if (msOfDay < 0) msOfDay = -msOfDay;
    return true;
}

bool DecodeDayNumber(int64_t day, int& year, int& month, int& dayOfMonth) {
    if (day < 1 || day > kMaxDayNumber) return false;
    const int64_t d1 = 365, d4 = d1 * 4 + 1, d100 = d4 * 25 - 1, d400 = d100 * 4 + 1;
    int64_t t = day - 1;
    int64_t y = 1 + (t / d400) * 400;
    t %= d400;
    int64_t i = t / d100;
    t %= d100;
    if (i == 4) {
        --i;
        t += d100;
    }
    y += i * 100;
    y += (t / d4) * 4;
    t %= d4;
    i = t / d1;
    t %= d1;
    if (i == 4) {
        --i;
        t += d1;
    }
    y += i;
    year = static_cast<int>(y);
    const int* months = kMonthDays[IsLeapYear(year) ? 1 : 0];
    int m = 0;
    while (t >= months[m]) {
        t -= months[m];
        ++m;
    }
    month = m + 1;
    dayOfMonth = static_cast<int>(t) + 1;
    return true;
}

void AppendNumber(std::string& out, int64_t value, int minDigits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < minDigits) out.append(static_cast<size_t>(minDigits) - s.size(), '0');
    out += s;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// ---- Case ---------------------------------------------------------------------------------

// The byte at i of s with Latin-1 letters and ASCII folded to lower case. Latin-1 capitals are
// the two-byte sequences C3 80..C3 9E (without C3 97, the multiplication sign); their small
// letters differ by 0x20 in the second byte, so folding keeps byte lengths and the byte order
// stays the order of code points.
unsigned char FoldedByte(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0x80 && c <= 0x9E && c != 0x97 && i > 0 && static_cast<unsigned char>(s[i - 1]) == 0xC3)
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

// ---- Code pages ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

// One conversion descriptor per direction and code page, per thread (a descriptor keeps state
// and must not be shared between threads).
class TIconvCache {
public:
    ~TIconvCache() {
        for (auto& entry : handles_) iconv_close(entry.second);
    }
    iconv_t Get(const char* to, const char* from) {
        std::string key = std::string(to) + '\n' + from;
        auto it = handles_.find(key);
        if (it != handles_.end()) return it->second;
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw EConvertError("Code page '" + std::string(to == std::string_view("UTF-8") ? from : to) +
                                "' is not supported");
        handles_.emplace(std::move(key), cd);
        return cd;
    }

private:
    std::unordered_map<std::string, iconv_t> handles_;
};

TIconvCache& IconvCache() {
    thread_local TIconvCache cache;
    return cache;
}

// Converts with iconv; at a position iconv refuses, `skip` tells how many input bytes to
// replace by one "?" and the conversion goes on behind them.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view input, size_t outPerIn, Skip skip) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(input.size() * outPerIn + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: a character the code page cannot hold, or bytes that are no
        // character at all; both become "?" in the output.
        if (outLeft == 0) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = '?';
        --outLeft;
        size_t n = std::min(inLeft, std::max<size_t>(1, skip(std::string_view(in, inLeft))));
        in += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(outPtr - out.data()));
    return out;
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

// ---- Message formatting -------------------------------------------------------------------

std::string FormatV(std::string_view format, std::initializer_list<TFormatArg> args) {
    auto invalid = [&]() -> EConvertError {
        return EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
    };
    const TFormatArg* argv = args.begin();
    const size_t argc = args.size();
    size_t next = 0;
    auto takeArg = [&]() -> const TFormatArg& {
        if (next >= argc) throw invalid();
        return argv[next++];
    };
    // A number in the specifier, or "*" to take it from the next integer argument.
    auto readNumber = [&](size_t& i, int& value) -> bool {
        if (i < format.size() && format[i] == '*') {
            ++i;
            const TFormatArg& a = takeArg();
            if (!std::holds_alternative<int64_t>(a)) throw invalid();
            value = static_cast<int>(std::clamp<int64_t>(std::get<int64_t>(a), -1000000, 1000000));
            return true;
        }
        if (i >= format.size() || !IsDigit(format[i])) return false;
        value = 0;
        while (i < format.size() && IsDigit(format[i])) {
            if (value < 1000000) value = value * 10 + (format[i] - '0');
            ++i;
        }
        return true;
    };

    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[index:][-][width][.precision]type
        size_t save = i;
        int number = 0;
        if (i < format.size() && IsDigit(format[i]) && readNumber(i, number) && i < format.size() &&
            format[i] == ':') {
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        readNumber(i, width);
        if (width < 0) {
            left = true;
            width = -width;
        }
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!readNumber(i, precision)) precision = 0;
        }
        if (i >= format.size()) throw invalid();
        const char type = Lower(format[i++]);
        const TFormatArg& arg = takeArg();
        std::string text;
        switch (type) {
            case 'd': {
                if (!std::holds_alternative<int64_t>(arg)) throw invalid();
                int64_t v = std::get<int64_t>(arg);
                std::string digits = std::to_string(v);
                if (v < 0) digits.erase(0, 1);
                if (precision > 0 && static_cast<int>(digits.size()) < precision)
                    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
                text = (v < 0 ? "-" : "") + digits;
                break;
            }
            case 'u':
            case 'x': {
                if (!std::holds_alternative<int64_t>(arg)) throw invalid();
                uint64_t v = UnsignedWord(std::get<int64_t>(arg));
                text = type == 'u' ? std::to_string(v) : HexDigits(v);
                if (precision > 0 && static_cast<int>(text.size()) < precision)
                    text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
                break;
            }
            case 's': {
                if (!std::holds_alternative<std::string>(arg)) throw invalid();
                const std::string& s = std::get<std::string>(arg);
                text = precision >= 0 ? s.substr(0, CodePointPrefix(s, static_cast<size_t>(precision))) : s;
                break;
            }
            case 'f':
            case 'e':
            case 'g':
            case 'n':
            case 'm': {
                if (!std::holds_alternative<double>(arg)) throw invalid();
                double v = std::get<double>(arg);
                if (type == 'f') text = FixedFormat(v, precision < 0 ? 2 : precision, false);
                else if (type == 'n' || type == 'm') text = FixedFormat(v, precision < 0 ? 2 : precision, true);
                else if (type == 'e') text = ExponentFormat(v, precision < 0 ? 15 : precision);
                else text = GeneralFormat(v, precision < 0 ? 15 : precision);
                break;
            }
            default:
                throw invalid();
        }
        size_t len = CodePointCount(text);
        if (static_cast<size_t>(width) > len) {
            if (left) text.append(static_cast<size_t>(width) - len, ' ');
            else text.insert(0, static_cast<size_t>(width) - len, ' ');
        }
        out += text;
    }
    return out;
}

// ---- Date-times ---------------------------------------------------------------------------

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    const int* months = kMonthDays[IsLeapYear(year) ? 1 : 0];
    int64_t dayOfYear = day;
    for (int m = 0; m < month - 1; ++m) dayOfYear += months[m];
    const int64_t y = year - 1;
    date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
    return date;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
           static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, time))
        throw EConvertError("Invalid argument to time encode");
    return time;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
    int64_t dayNumber = 0, ms = 0;
    if (!SplitDateTime(date, dayNumber, ms) || !DecodeDayNumber(dayNumber, year, month, day))
        year = month = day = 0;
}

void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& millisecond) {
    int64_t dayNumber = 0, ms = 0;
    if (!SplitDateTime(time, dayNumber, ms)) ms = 0;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime date) {
    int64_t dayNumber = 0, ms = 0;
    if (!SplitDateTime(date, dayNumber, ms)) return 0;
    return static_cast<int>(((dayNumber % 7) + 7) % 7) + 1;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    TDateTime date = 0, time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                  static_cast<int>(ts.tv_nsec / 1000000), time);
    return date + time;
}

TDateTime Date() { return std::trunc(Now()); }

std::string FormatDateTime(std::string_view format, TDateTime value) {
    if (format.empty()) return DateTimeToStr(value);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    const TFormatSettings& fs = FormatSettings();
    std::string out;
    bool afterHour = false;  // the nearest token before is an hour: "m" then means minutes
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            size_t end = format.find(c, i + 1);
            if (end == std::string_view::npos) end = format.size();
            out.append(format.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const char token = Lower(c);
        if (std::strchr("dmyhnsz", token) == nullptr || token == '\0') {
            if (c == '/') out += fs.DateSeparator;
            else if (c == ':') out += fs.TimeSeparator;
            else out += c;
            ++i;
            continue;
        }
        size_t count = 0;
        while (i < format.size() && Lower(format[i]) == token) {
            ++count;
            ++i;
        }
        const int n = static_cast<int>(std::min<size_t>(count, 4));
        switch (token) {
            case 'd':
                if (n <= 2) AppendNumber(out, day, n);
                else if (year > 0) out += (n == 3 ? kShortDayNames : kLongDayNames)[DayOfWeek(value) - 1];
                break;
            case 'm':
                if (afterHour) AppendNumber(out, minute, std::min(n, 2));
                else if (n <= 2) AppendNumber(out, month, n);
                else if (month > 0) out += (n == 3 ? kShortMonthNames : kLongMonthNames)[month - 1];
                break;
            case 'y':
                if (n <= 2) AppendNumber(out, year % 100, 2);
                else AppendNumber(out, year, 4);
                break;
            case 'h':
                AppendNumber(out, hour, std::min(n, 2));
                break;
            case 'n':
                AppendNumber(out, minute, std::min(n, 2));
                break;
            case 's':
                AppendNumber(out, second, std::min(n, 2));
                break;
            case 'z':
                AppendNumber(out, msec, std::min(n, 3));
                break;
        }
        afterHour = token == 'h';
    }
    return out;
}

std::string DateToStr(TDateTime date) { return FormatDateTime(FormatSettings().ShortDateFormat, date); }

std::string TimeToStr(TDateTime time) { return FormatDateTime(FormatSettings().LongTimeFormat, time); }

std::string DateTimeToStr(TDateTime value) {
    std::string out = DateToStr(value);
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(value, hour, minute, second, msec);
    if (hour != 0 || minute != 0 || second != 0) out += ' ' + TimeToStr(value);
    return out;
}

bool TryStrToDate(std::string_view text, TDateTime& date) {
    const std::string_view t = TrimView(text);
    if (t.empty() || !IsDigit(t.front()) || !IsDigit(t.back())) return false;

    // The order of day, month and year is that of the first of them in the short date format.
    char order[3] = {'d', 'm', 'y'};
    const std::string& fmt = FormatSettings().ShortDateFormat;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = Lower(fmt[i]);
        if (fmt[i] == '\'' || fmt[i] == '"') {
            size_t end = fmt.find(fmt[i], i + 1);
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        if (c == 'm') {
            order[0] = 'm', order[1] = 'd', order[2] = 'y';
            break;
        }
        if (c == 'y') {
            order[0] = 'y', order[1] = 'm', order[2] = 'd';
            break;
        }
        if (c == 'd') break;
    }

    // Runs of digits, separated by anything else.
    std::string_view runs[3];
    int runCount = 0;
    for (size_t i = 0; i < t.size();) {
        if (!IsDigit(t[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        if (runCount == 3) return false;
        runs[runCount++] = t.substr(start, i - start);
    }

    std::string_view dayText, monthText, yearText;
    auto assign = [&](char part, std::string_view value) {
        (part == 'd' ? dayText : part == 'm' ? monthText : yearText) = value;
    };
    if (runCount == 1) {
        // One run of digits: two for the day, two for the month, the rest (none, two or four)
        // for the year, in the format's order.
        const std::string_view digits = runs[0];
        if (digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
        const size_t yearWidth = digits.size() - 4;
        size_t pos = 0;
        for (char part : order) {
            size_t width = part == 'y' ? yearWidth : 2;
            assign(part, digits.substr(pos, width));
            pos += width;
        }
    } else if (runCount == 2) {
        int k = 0;
        for (char part : order)
            if (part != 'y') assign(part, runs[k++]);
    } else {
        for (int k = 0; k < 3; ++k) assign(order[k], runs[k]);
    }

    auto toInt = [](std::string_view s, int& v) {
        if (s.empty() || s.size() > 9) return false;
        v = 0;
        for (char c : s) v = v * 10 + (c - '0');
        return true;
    };
    int day = 0, month = 0, year = 0;
    if (!toInt(dayText, day) || !toInt(monthText, month)) return false;
    int currentYear = 0, currentMonth = 0, currentDay = 0;
    if (yearText.size() <= 2) DecodeDate(Now(), currentYear, currentMonth, currentDay);
    if (yearText.empty()) {
        year = currentYear;
    } else {
        if (!toInt(yearText, year)) return false;
        if (yearText.size() <= 2) {
            // Century window: the year lands within 50 years of the current year, in
            // [current - 50, current + 49].
            const int centuryBase = currentYear - 50;
            year += centuryBase / 100 * 100;
            if (year < centuryBase) year += 100;
        }
    }
    return TryEncodeDate(year, month, day, date);
}

TDateTime StrToDate(std::string_view text) {
    TDateTime date = 0;
    if (!TryStrToDate(text, date)) RaiseDate(text);
    return date;
}

// ---- Text ---------------------------------------------------------------------------------

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char n = static_cast<unsigned char>(out[i + 1]);
            if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[++i] = static_cast<char>(n - 0x20);
        }
    }
    return out;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(FoldedByte(text, i));
    return out;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = FoldedByte(a, i), cb = FoldedByte(b, i);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

bool AnsiStartsText(std::string_view prefix, std::string_view text) {
    return text.size() >= prefix.size() && AnsiCompareText(prefix, text.substr(0, prefix.size())) == 0;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string TrimLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && IsBlank(text[b])) ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

// ---- Code pages ---------------------------------------------------------------------------

std::string Utf8ToCodePage(std::string_view utf8, const char* codePage) {
    if (codePage == nullptr) throw EConvertError("Code page '' is not supported");
    iconv_t cd = IconvCache().Get(codePage, "UTF-8");
    // A valid character the code page has no place for is skipped whole and written as "?";
    // a byte that does not begin valid UTF-8 is skipped alone and written as "?".
    return Convert(cd, utf8, 1, [](std::string_view rest) { return Utf8SequenceLength(rest, 0); });
}

std::string CodePageToUtf8(std::string_view bytes, const char* codePage) {
    if (codePage == nullptr) throw EConvertError("Code page '' is not supported");
    iconv_t cd = IconvCache().Get("UTF-8", codePage);
    // A byte with no character in the code page (five of WINDOWS-1252) is written as "?".
    return Convert(cd, bytes, 4, [](std::string_view) { return size_t{1}; });
}

// ---- Tokens and padding ----------------------------------------------------------------

std::string GetToken(const std::string& text, int index, char separator) {
    if (index < 1) index = 1;
    size_t start = 0;
    for (int part = 1; part < index; ++part) {
        const size_t sep = text.find(separator, start);
        if (sep == std::string::npos) return {};
        start = sep + 1;
    }
    const size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasToken(const std::string& list, const std::string& token, char separator) {
    return list == token || list.find(token + separator) != std::string::npos ||
           list.find(separator + token) != std::string::npos;
}

int CountChar(const std::string& text, char ch) {
    return static_cast<int>(std::count(text.begin(), text.end(), ch));
}

std::string PadLeft(const std::string& text, int length, char fill) {
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const int chars = static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
    if (chars >= length) return text;
    return std::string(static_cast<size_t>(length - chars), fill) + text;
}

}  // namespace velto
