// Day-number date-times: encoding and decoding, the clock, formatting with the platform's
// tokens, and reading a typed date in the order of the short date format.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"
#include "core/base/FormatsImpl.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace velto {

using detail::IsDigit;
using detail::Lower;
using detail::TrimView;

namespace {

// Puts the text into the message as it was passed in, including any blanks that TryStrToDate trims
// before it parses.
[[noreturn]] void RaiseDate(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
}

// Links the two ways of counting days: add it to a date-time's whole days to get a day number,
// subtract it to go back. 30 December 1899 is day number 693594, so it encodes to 0.
constexpr int64_t kDateDelta = 693594;  // days from 1 January 0001 (day 1) to the zero date
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMaxDayNumber = 3652059;  // 31 December 9999, counted from day 1

// Row 0 is a common year and row 1 a leap year; the column is the month minus 1.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Sunday comes first, so the index is DayOfWeek minus 1.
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
    // The limit lies beyond 31 December 9999 (2958465) and keeps the millisecond product well
    // inside int64_t; NaN and infinities would make llround meaningless.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
    // Rounding to whole milliseconds happens before the split, so a fraction just short of
    // midnight carries into the next day and never yields 24:00.
    int64_t ms = std::llround(value * static_cast<double>(kMSecsPerDay));
    day = ms / kMSecsPerDay + kDateDelta;
    msOfDay = ms % kMSecsPerDay;
    // The remainder has the sign of the value. For -1.25, ms is -108000000, which gives day -1 and
    // remainder -21600000, read as 06:00 on 29 December 1899.
    if (msOfDay < 0) msOfDay = -msOfDay;
    return true;
}

// Peels off blocks of 400, 100, 4 and 1 years, then walks through the months. Returns false for
// days outside years 1 to 9999 and leaves the outputs untouched.
bool DecodeDayNumber(int64_t day, int& year, int& month, int& dayOfMonth) {
    if (day < 1 || day > kMaxDayNumber) return false;
    const int64_t d1 = 365, d4 = d1 * 4 + 1, d100 = d4 * 25 - 1, d400 = d100 * 4 + 1;
    int64_t t = day - 1;
    int64_t y = 1 + (t / d400) * 400;
    t %= d400;
    int64_t i = t / d100;
    t %= d100;
    // The last century of a 400-year block is one day longer than d100, so its final day divides
    // to 4. Stepping back keeps 31 December 400 in year 400: t becomes 36524 in century 3 rather
    // than 0 in century 4.
    if (i == 4) {
        --i;
        t += d100;
    }
    y += i * 100;
    y += (t / d4) * 4;
    t %= d4;
    i = t / d1;
    t %= d1;
    // The same correction for the leap day that ends a 4-year block: t = 1460 gives i = 4, which
    // becomes year 3 of the block with t = 365, its 366th day.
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

// Pads with zeros on the left up to minDigits; a longer number is written whole and is never cut.
void AppendNumber(std::string& out, int64_t value, int minDigits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < minDigits) out.append(static_cast<size_t>(minDigits) - s.size(), '0');
    out += s;
}

}  // namespace

// ---- Date-times ---------------------------------------------------------------------------

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    // Keeps the table index in range; TryEncodeDate also tests the month itself before it calls
    // this.
    if (month < 1 || month > 12) return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

// Leaves date untouched when it returns false; Now relies on that to keep its zero defaults.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    const int* months = kMonthDays[IsLeapYear(year) ? 1 : 0];
    int64_t dayOfYear = day;
    for (int m = 0; m < month - 1; ++m) dayOfYear += months[m];
    const int64_t y = year - 1;
    // Whole years before this one, plus their leap days, plus the day of the year. For 1 January
    // 1900, y is 1899: 693135 + 474 - 18 + 4 + 1 - 693594 = 2.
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
    // The largest sum is 86399999, which fits an int, so the result stays below 1 and can be added
    // to a date without changing the day.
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

// A value outside years 1 to 9999 gives 0 for all three parts, which FormatDateTime tests before
// it looks up a name.
void DecodeDate(TDateTime date, int& year, int& month, int& day) {
    int64_t dayNumber = 0, ms = 0;
    if (!SplitDateTime(date, dayNumber, ms) || !DecodeDayNumber(dayNumber, year, month, day))
        year = month = day = 0;
}

// Needs no valid calendar date: any value SplitDateTime accepts has a time of day, and the others
// give 00:00:00.000. For example, 0.75 is 64800000 ms, so 18:00.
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
    // Day numbers divisible by 7 are Sundays. The zero date, 693594, leaves remainder 6 and gives
    // 7, Saturday. The extra + 7 and % 7 keep the result in 1 to 7 for negative day numbers, whose
    // remainder is negative in C++.
    return static_cast<int>(((dayNumber % 7) + 7) % 7) + 1;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    TDateTime date = 0, time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // tm_sec can be 60 in a leap second, which TryEncodeTime would refuse, leaving the time at
    // midnight; it is held at 59.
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
            // An unclosed quote takes the rest of the format as literal text, and i then passes
            // the end and stops the loop.
            if (end == std::string_view::npos) end = format.size();
            out.append(format.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const char token = Lower(c);
        // strchr also finds the terminating zero of its list, so a zero character in the format
        // needs its own test to count as literal.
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
        // The whole run is consumed, but more than four letters act like four.
        const int n = static_cast<int>(std::min<size_t>(count, 4));
        switch (token) {
            case 'd':
                // One or two letters give the number, three the short name, four the long one. The
                // year test drops the name for a date that could not be decoded, where DayOfWeek
                // may return 0 and the index would be -1.
                if (n <= 2) AppendNumber(out, day, n);
                else if (year > 0) out += (n == 3 ? kShortDayNames : kLongDayNames)[DayOfWeek(value) - 1];
                break;
            case 'm':
                if (afterHour) AppendNumber(out, minute, std::min(n, 2));
                else if (n <= 2) AppendNumber(out, month, n);
                else if (month > 0) out += (n == 3 ? kShortMonthNames : kLongMonthNames)[month - 1];
                break;
            case 'y':
                // "y" and "yy" both give two digits, so 2005 becomes "05"; three or more letters
                // give at least four.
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
                // The letters set a minimum width: 7 ms is "7" with "z" and "007" with "zzz".
                AppendNumber(out, msec, std::min(n, 3));
                break;
        }
        // Quoted and literal characters continue the loop above and so keep the flag, while any
        // other token clears it: in "hh:mm mm" the first "mm" is minutes and the second is the
        // month.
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
    // Milliseconds are not tested, so a value 500 ms after midnight shows the date alone.
    if (hour != 0 || minute != 0 || second != 0) out += ' ' + TimeToStr(value);
    return out;
}

bool TryStrToDate(std::string_view text, TDateTime& date) {
    const std::string_view t = TrimView(text);
    // Text must begin and end with a digit, so "-1/2/2024" and "1/2/" are refused although the
    // scan below would skip those characters.
    if (t.empty() || !IsDigit(t.front()) || !IsDigit(t.back())) return false;

    // The order of day, month and year is that of the first of them in the short date format.
    char order[3] = {'d', 'm', 'y'};
    const std::string& fmt = FormatSettings().ShortDateFormat;
    // The first d, m or y outside quotes settles the whole order: "mm/dd/yyyy" gives month, day,
    // year and "yyyy-mm-dd" gives year, month, day. If none is found, or a quote is left open
    // first, day, month, year stays.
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
        // A fourth run of digits is refused, so a date followed by a time does not pass.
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
        // Yields 0, 2 or 4. With day first, "240524" is day 24, month 05, year 24; with "2405" the
        // year part is empty and the current year is used.
        const size_t yearWidth = digits.size() - 4;
        size_t pos = 0;
        for (char part : order) {
            size_t width = part == 'y' ? yearWidth : 2;
            assign(part, digits.substr(pos, width));
            pos += width;
        }
    } else if (runCount == 2) {
        // Two runs are day and month in the format's order with the year skipped: where the year
        // comes first, "5/12" is month 5, day 12.
        int k = 0;
        for (char part : order)
            if (part != 'y') assign(part, runs[k++]);
    } else {
        for (int k = 0; k < 3; ++k) assign(order[k], runs[k]);
    }

    auto toInt = [](std::string_view s, int& v) {
        // Nine digits fit an int without overflow; a longer run fails even if it is mostly leading
        // zeros.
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
            // With 2025 as the current year the base is 1975, so years start from 1900: 80 becomes
            // 1980, while 30 becomes 1930, lies below the base and moves to 2030.
            year += centuryBase / 100 * 100;
            if (year < centuryBase) year += 100;
        }
    }
    // The calendar check comes last because it needs the final year: "29/2" without a year passes
    // only in a leap year.
    return TryEncodeDate(year, month, day, date);
}

TDateTime StrToDate(std::string_view text) {
    TDateTime date = 0;
    if (!TryStrToDate(text, date)) RaiseDate(text);
    return date;
}

}  // namespace velto
