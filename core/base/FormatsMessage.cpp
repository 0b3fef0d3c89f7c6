// The message Format: printf-like specifiers over a list of typed arguments, with the
// process-wide decimal separator and character (not byte) widths for text.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"
#include "core/base/FormatsImpl.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

namespace velto {

using detail::IsDigit;
using detail::Lower;
using detail::FixedFormat;
using detail::GeneralFormat;
using detail::ExponentFormat;

namespace {

// Each byte that is not a UTF-8 continuation byte (10xxxxxx) counts as one, so "æø" has four bytes
// but gives 2. Nothing is validated, and a stray continuation byte adds nothing.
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
            // Stopping at the lead byte of the next code point, not right after the last one
            // counted, keeps that character's continuation bytes in the prefix. If s has fewer
            // than count code points, the result is its whole length.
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
    // The body runs once even for zero, which gives "0" instead of an empty text.
    do {
        s.insert(s.begin(), hex[v & 15]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Integers given to %u and %x: values that fit 32 bits are shown as 32-bit words, as the
// platform's integers are; wider values as 64-bit words.
uint64_t UnsignedWord(int64_t v) {
    // For example, -1 becomes 4294967295 (FFFFFFFF), while -2147483649 no longer fits and keeps
    // all 64 bits as FFFFFFFF7FFFFFFF.
    if (v < 0 && v >= std::numeric_limits<int32_t>::min())
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return static_cast<uint64_t>(v);
}

}  // namespace

// Copies plain text and expands each specifier in one pass. The cursor next is shared by values
// and "*" numbers, so "%*.*f" uses up width, precision and value in that order. Arguments left
// over are ignored; a missing one or one of the wrong type throws EConvertError.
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
            // The clamp makes the cast to int lossless and lets a negative width be negated
            // without overflow.
            value = static_cast<int>(std::clamp<int64_t>(std::get<int64_t>(a), -1000000, 1000000));
            return true;
        }
        // On false neither i nor value has changed, so callers keep their defaults.
        if (i >= format.size() || !IsDigit(format[i])) return false;
        value = 0;
        while (i < format.size() && IsDigit(format[i])) {
            // Further digits are consumed but ignored once value reaches 1000000, so it stays
            // below 10000000 and cannot overflow an int.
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
        // Digits are an index only when a colon follows; for "%10d" the position goes back and 10
        // is read again as the width. The IsDigit test keeps "*" out of this trial read, which
        // would otherwise use up an argument.
        if (i < format.size() && IsDigit(format[i]) && readNumber(i, number) && i < format.size() &&
            format[i] == ':') {
            // The index counts from 0 and moves the cursor for good: after "%1:s" a plain "%s"
            // takes argument 2. takeArg checks the range.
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
        // Only "*" can give a negative width; -8 means left-aligned in 8 columns.
        if (width < 0) {
            left = true;
            width = -width;
        }
        // A negative precision means none was given, also when it comes from "*"; a lone "." means
        // 0.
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
                // The sign is set aside so that zeros go between it and the digits: -5 with
                // precision 3 gives "-005".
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
                // Integers are not converted: an int64_t argument for a floating-point type
                // throws.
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
        // Width counts code points, so "æ" in width 3 gets two blanks. Longer text is never cut.
        size_t len = CodePointCount(text);
        if (static_cast<size_t>(width) > len) {
            if (left) text.append(static_cast<size_t>(width) - len, ' ');
            else text.insert(0, static_cast<size_t>(width) - len, ' ');
        }
        out += text;
    }
    return out;
}

}  // namespace velto
