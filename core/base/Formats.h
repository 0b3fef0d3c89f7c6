// Process-wide formats and the conversions that follow them: number and date text, rounding,
// day-number date-times, and case rules for text. The program keeps one set of formats for the
// whole process (decimal separator, thousand separator, date separator, short date format, long
// time format), as the user's region sets them; code that reads numbers stored with "." switches
// the decimal separator for a while with TDecimalSeparatorGuard.
//
// Text is UTF-8 inside the program. Upper/lower case and case-insensitive comparison treat the
// Latin-1 letters (Æ Ø Å æ ø å é ü ...) as letters, not only ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <initializer_list>

namespace velto {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
};

// The process-wide formats (one instance; the user interface thread only).
TFormatSettings& FormatSettings();

// Switches the process-wide decimal separator and restores the previous one when it goes out
// of scope, also when an exception leaves the scope.
class TDecimalSeparatorGuard {
public:
    explicit TDecimalSeparatorGuard(char separator);
    ~TDecimalSeparatorGuard();
    TDecimalSeparatorGuard(const TDecimalSeparatorGuard&) = delete;
    TDecimalSeparatorGuard& operator=(const TDecimalSeparatorGuard&) = delete;

private:
    char saved_;
};

// ---- Rounding ----------------------------------------------------------------------------

// Nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t RoundToEven(double value);
// Nearest multiple of 10^-decimals, ties to even on the scaled value (0.125, 2 -> 0.12).
double RoundToEven(double value, int decimals);

// ---- Number text -------------------------------------------------------------------------

// General format: up to 15 significant digits, no trailing zeros, current decimal separator;
// exponent form ("1E20", "1.5E-7") when the exponent is below -5 or at least 15.
std::string FloatToStr(double value);
// Fixed format with exactly `decimals` decimals (at most 15 significant digits, rest zeros).
std::string FloatToStrFixed(double value, int decimals);
// Number format: thousand separators and exactly `decimals` decimals.
std::string FloatToStrNumber(double value, int decimals);
// Format pattern of the platform: '0' digit placeholder, '#' optional digit, '.' position of
// the decimal separator, ',' anywhere before it switches on thousand separators, '%' multiplies
// by 100, quoted text and other characters are literal, ';' separates positive;negative;zero
// sections. The output uses the current separators ("#0.############", "#,##0.#", "##0,#%").
std::string FormatFloat(std::string_view pattern, double value);

std::string IntToStr(int64_t value);

// Reads a number written with the current decimal separator (surrounding blanks allowed,
// optional sign, optional exponent). Raises EConvertError "'%s' is not a valid floating point
// value" with the text.
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);
// Reads a number as the user types it: the whole text (blanks around it allowed) is an optional
// sign and digits with at most one current decimal separator; no thousand separators, no
// exponent, at least one digit. False for anything else and for a number too large to hold, so
// "5,5" where the separator is "." is no number at all rather than 5 or 55.
bool TryTypedStrToFloat(std::string_view text, double& value);
// Reads an integer (decimal, or hexadecimal with "$"). Raises EConvertError "'%s' is not a valid
// integer value" with the text; values outside 32 bits are refused the same way.
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt64(std::string_view text, int64_t& value);

// ---- Message formatting ------------------------------------------------------------------

// One argument of Format.
using TFormatArg = std::variant<int64_t, double, std::string>;

// The platform's Format: %s, %d, %u, %x, %f, %e, %g, %n, %m with optional "-", width and
// ".precision" ("%.2f", "%5d", "%-10s"), "%%" for a percent sign. Floats use the current
// decimal separator. %m is a money amount written like %n (the program keeps no currency
// symbol). Width and precision of %s count characters, not bytes. A wrong argument kind or a missing argument raises EConvertError
// "Format '%s' invalid or incompatible with argument".
std::string FormatV(std::string_view format, std::initializer_list<TFormatArg> args);

namespace detail {
inline TFormatArg ToFormatArg(const std::string& v) { return v; }
inline TFormatArg ToFormatArg(std::string_view v) { return std::string(v); }
inline TFormatArg ToFormatArg(const char* v) { return std::string(v); }
inline TFormatArg ToFormatArg(double v) { return v; }
inline TFormatArg ToFormatArg(float v) { return double(v); }
inline TFormatArg ToFormatArg(bool v) { return int64_t(v); }
template <typename I>
    requires std::is_integral_v<I>
inline TFormatArg ToFormatArg(I v) { return int64_t(v); }
}  // namespace detail

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
    return FormatV(format, {detail::ToFormatArg(args)...});
}

// ---- Date-times --------------------------------------------------------------------------

// Days counted from 30 December 1899 (day 0, "the zero date"); the fraction is the time of day.
using TDateTime = double;

// Raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
// Raises EConvertError "Invalid argument to time encode" for an impossible time.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& millisecond);
int DayOfWeek(TDateTime date);  // 1 = Sunday ... 7 = Saturday
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

TDateTime Now();
TDateTime Date();  // today, time of day 0

// Formats with the platform's tokens, case-insensitive: d dd (day), m mm (month), yy yyyy
// (year), h hh (hour), n nn (minute), s ss (second), z zzz (milliseconds), "/" the date
// separator, ":" the time separator, text in quotes literal; any other character literal.
// A lone "m"/"mm" right after an "h"/"hh" token means minutes (separators and literal text
// between them do not count, so "hh:mm" shows minutes).
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime date);      // the short date format
std::string TimeToStr(TDateTime time);      // the long time format
std::string DateTimeToStr(TDateTime value); // short date, then the time when it is not 0

// Reads a typed date by the order of day, month and year in the short date format (day first
// when the format has none); parts are separated by the date separator or any non-digit, or
// are given as one run of digits of the format's widths; a missing year is the current year;
// a year of one or two digits is read in the century window: it becomes the year in
// [current year - 50, current year + 49] that ends in those digits.
// Raises EConvertError "'%s' is not a valid date" with the text.
TDateTime StrToDate(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& date);

// ---- Text --------------------------------------------------------------------------------

// Capitals of ASCII, Latin-1; small letters of Latin, Greek, Cyrillic; AnsiCompareText orders as AnsiLowerCase.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
int AnsiCompareText(std::string_view a, std::string_view b);  // case-insensitive, <0, 0, >0
int AnsiCompareStr(std::string_view a, std::string_view b);   // case-sensitive
bool AnsiSameText(std::string_view a, std::string_view b);
// Whether `text` starts with `prefix`, ignoring case.
bool AnsiStartsText(std::string_view prefix, std::string_view text);

std::string Trim(std::string_view text);       // removes characters with codes 0..32 both ends
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ---- Code pages --------------------------------------------------------------------------

// Converts between the program's UTF-8 and a single-byte code page ("WINDOWS-1252" for ANSI,
// "CP850" for OEM). A character the code page cannot hold becomes "?"; bytes that are not valid
// UTF-8 also become "?", one for each such byte. A code page iconv does not know raises
// EConvertError "Code page '%s' is not supported".
std::string Utf8ToCodePage(std::string_view utf8, const char* codePage);
std::string CodePageToUtf8(std::string_view bytes, const char* codePage);

// ---- Tokens and padding ---------------------------------------------------------------

// The index-th (1-based; below 1 counts as 1) part of text between separators; empty when the
// text has fewer parts.
std::string GetToken(const std::string& text, int index, char separator);
// True when list equals token, or contains token+separator or separator+token as plain
// case-sensitive substrings (so "FirstName;Age" has the token "Name").
bool HasToken(const std::string& list, const std::string& token, char separator);
int CountChar(const std::string& text, char ch);
// Puts fill characters in front of text until it has length characters (UTF-8 characters, not
// bytes); longer text is returned unchanged.
std::string PadLeft(const std::string& text, int length, char fill);

}  // namespace velto
