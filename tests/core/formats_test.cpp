// Process-wide formats: number text and parsing under both decimal separators, rounding ties,
// the separator guard, Format, day-number dates with their text and parsing, Latin-1 case
// rules and code-page conversion.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace velto;
using velto::test::ErrorOf;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Every test starts from the default formats and leaves them as it found them.
class FormatsTest : public testing::Test {
protected:
    // FormatSettings() hands out a reference to one object shared by the whole process, so a
    // separator set in one test would leak into the next. The copy is taken before the reset.
    // GoogleTest runs TearDown even when an ASSERT ends the test body early, so the saved settings
    // come back then too.
    void SetUp() override { saved_ = FormatSettings(); FormatSettings() = TFormatSettings(); }
    void TearDown() override { FormatSettings() = saved_; }

    // Both separators change together. With the default ',' still in place for thousands,
    // 1234567.891 would come out with the same character for grouping and for the decimal point.
    static void UseComma() {
        FormatSettings().DecimalSeparator = ',';
        FormatSettings().ThousandSeparator = '.';
    }

private:
    TFormatSettings saved_;
};

// EncodeDate raises EConvertError for a date that does not exist, so only valid dates belong in
// the tables that use this shorthand.
TDateTime Ymd(int y, int m, int d) { return EncodeDate(y, m, d); }

}  // namespace

// ---- Number text ------------------------------------------------------------------------

TEST_F(FormatsTest, FloatToStrUsesFifteenDigitsAndTheCurrentSeparator) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 is stored as 0.30000000000000004 and
    // still reads 0.3. The exponent form starts where plain digits run out: 999999999999999 has
    // fifteen digits and stays plain, while 1e15 needs sixteen and becomes 1E15. On the small side
    // 0.00001 is the last plain row and 0.000001 turns into 1E-6. Negative zero loses its sign.
    struct Case { double value; const char* dot; const char* comma; } cases[] = {
        {0.1 + 0.2, "0.3", "0,3"},
        {1.0 / 3, "0.333333333333333", "0,333333333333333"},
        {2.0 / 3, "0.666666666666667", "0,666666666666667"},
        {1e20, "1E20", "1E20"},
        {1.5e-7, "1.5E-7", "1,5E-7"},
        {123456789012345678.0, "1.23456789012346E17", "1,23456789012346E17"},
        {-0.0, "0", "0"},
        {0, "0", "0"},
        {-2.5, "-2.5", "-2,5"},
        {100, "100", "100"},
        {999999999999999.0, "999999999999999", "999999999999999"},
        {1e15, "1E15", "1E15"},
        {9999999999999999.0, "1E16", "1E16"},
        {0.00001, "0.00001", "0,00001"},
        {0.000001, "1E-6", "1E-6"},
        {12345.678, "12345.678", "12345,678"},
        {-1e-300, "-1E-300", "-1E-300"},
        {5e-324, "4.94065645841247E-324", "4,94065645841247E-324"},
        {nan, "NAN", "NAN"},
        {-inf, "-INF", "-INF"},
    };
    // Each value is written under both separators, so the dot has to be set again at the top of
    // every pass because the previous one ended with the comma. The thousand separator can stay as
    // it is, since this text has no grouping.
    for (const auto& c : cases) {
        FormatSettings().DecimalSeparator = '.';
        EXPECT_EQ(FloatToStr(c.value), c.dot) << c.dot;
        FormatSettings().DecimalSeparator = ',';
        EXPECT_EQ(FloatToStr(c.value), c.comma) << c.comma;
    }
}

TEST_F(FormatsTest, FixedAndNumberFormatsRoundHalfAwayOnTheBinaryValue) {
    // Ties go away from zero, but only real ties: 0.125 is exact in binary and gives 0.13, while
    // 1.005 is stored slightly lower and gives 1.00. At most fifteen significant digits are taken
    // from the value and the rest is filled with zeros, as 1/3 with 20 decimals shows. A negative
    // count of decimals acts like 0, so 7 with -3 stays 7.
    struct Case { double value; int decimals; const char* fixed; const char* number; } cases[] = {
        {0.125, 2, "0.13", "0.13"},       // an exact tie in binary
        {-0.125, 2, "-0.13", "-0.13"},
        {1.005, 2, "1.00", "1.00"},       // just below the half in binary
        {2.5, 0, "3", "3"},
        {-2.5, 0, "-3", "-3"},
        {-0.001, 2, "0.00", "0.00"},      // no sign on a zero
        {999.999, 2, "1000.00", "1,000.00"},
        {1234567.891, 2, "1234567.89", "1,234,567.89"},
        {-1234.5, 0, "-1235", "-1,235"},
        {1.0 / 3, 20, "0.33333333333333300000", "0.33333333333333300000"},
        {123456789012345678.0, 1, "123456789012346000.0", "123,456,789,012,346,000.0"},
        {7, -3, "7", "7"},
    };
    // Both functions must agree on the rounding and differ in the grouping alone, which is why one
    // row holds both texts.
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStrFixed(c.value, c.decimals), c.fixed) << c.fixed;
        EXPECT_EQ(FloatToStrNumber(c.value, c.decimals), c.number) << c.number;
    }
    UseComma();
    EXPECT_EQ(FloatToStrNumber(1234567.891, 2), "1.234.567,89");
    EXPECT_EQ(FloatToStrFixed(1234567.891, 2), "1234567,89");
}

TEST_F(FormatsTest, FormatFloatPatterns) {
    // The pattern uses '.' and ',' with fixed meanings whatever the settings say; only the output
    // follows the current separators. Rounding comes before grouping and before the choice of
    // section: 999.96 carries over to 1,000, and 0.01 under one decimal becomes zero and so takes
    // the third section. A separate negative section supplies its own sign, so -1.5 gives (1.50)
    // without a minus. A '%' multiplies by 100 first, turning 0.256 into 25.6 and then 26%.
    struct Case { const char* pattern; double value; bool comma; const char* expected; } cases[] = {
        {"#0.############", 1.0 / 3, false, "0.333333333333"},
        {"#0.############", 0.1 + 0.2, false, "0.3"},
        {"#0.############", 5, false, "5"},
        {"#0.############", 0.5, true, "0,5"},
        {"#0.############", 1234567.25, true, "1234567,25"},
        {"#0.############", 201.08399999999998, false, "201.084"},
        {"#0.############", -1e-15, false, "0"},
        {"#0.############", 1e20, false, "100000000000000000000"},
        {"#,##0.#", 1234567.25, false, "1,234,567.3"},
        {"#,##0.#", 1234.5, true, "1.234,5"},
        {"#,##0.#", 0.04, false, "0"},
        {"#,##0.#", 999.96, false, "1,000"},
        {"#,##0.#", -1234567.0, false, "-1,234,567"},
        // ',' is the thousand flag and there is no '.', so the percentage has no decimals.
        {"##0,#%", 0.256, false, "26%"},
        {"##0,#%", 0.256, true, "26%"},
        {"##0,#%", 12.5, false, "1,250%"},
        {"##0,#%", 12.5, true, "1.250%"},
        {"##0,#%", 0, true, "00%"},  // digits from the first '0' to the point are always shown
        {"##0,#%", 0.05, false, "05%"},
        {"0.00", 0.125, false, "0.13"},
        {"0.00", -0.125, true, "-0,13"},
        {"0.00;(0.00)", -1.5, false, "(1.50)"},
        {"0.0;-0.0;'zero'", 0.01, false, "zero"},
        {"0.0;-0.0;'zero'", -2, false, "-2.0"},
        {"#.##", 0.5, false, ".5"},
        {"000", 7, false, "007"},
        {"00", 12345, false, "12345"},
        {"'Value: '0.0' mg'", 3.14159, true, "Value: 3,1 mg"},
        {"\"a;b\"0", 4, false, "a;b4"},
        {"", 2.5, true, "2,5"},
    };
    // The dot rows reset the whole settings object instead of one field, because a comma row
    // before them has changed both separators.
    for (const auto& c : cases) {
        if (c.comma) UseComma();
        else FormatSettings() = TFormatSettings();
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
    }
}

TEST_F(FormatsTest, ParsesNumbersWithTheCurrentSeparatorOnly) {
    // Blanks around the number are dropped, and digits may be missing on one side of the
    // separator. A value too small for a double, such as 1e-400, quietly becomes 0, while the too
    // large 1e400 stands in the refused list below.
    struct Case { const char* text; bool comma; double expected; } valid[] = {
        {"1.5", false, 1.5}, {" -2.25 ", false, -2.25}, {"+3", false, 3}, {"1e3", false, 1000},
        {"2.5E-2", false, 0.025}, {".5", false, 0.5}, {"7.", false, 7}, {"1,5", true, 1.5},
        {"-0,125", true, -0.125}, {"1e-400", false, 0}, {"\t42\n", false, 42},
    };
    for (const auto& c : valid) {
        FormatSettings().DecimalSeparator = c.comma ? ',' : '.';
        EXPECT_EQ(StrToFloat(c.text), c.expected) << c.text;
    }
    // Several of these would pass the C library's strtod, among them inf, nan and 0x10, so the
    // parser has to refuse them itself. A '.' is not skipped as grouping when the comma is the
    // decimal separator: 1.000,5 fails as a whole.
    struct Bad { const char* text; bool comma; } invalid[] = {
        {"1,5", false}, {"1.5", true}, {"", false}, {"   ", false}, {"abc", false}, {"1e", false},
        {"--1", false}, {"1 2", false}, {"inf", false}, {"nan", false}, {"0x10", false},
        {"1e400", false}, {".", false}, {"1.000,5", true},
    };
    for (const auto& c : invalid) {
        FormatSettings().DecimalSeparator = c.comma ? ',' : '.';
        // The message quotes the text as it was given, blanks included, so the row of three spaces
        // expects three spaces between the quotes.
        EXPECT_EQ(ErrorOf<EConvertError>([&] { StrToFloat(c.text); }),
                  "'" + std::string(c.text) + "' is not a valid floating point value");
        // The 99 is a marker: a failed attempt must leave the caller's variable untouched, not set
        // it to 0 or to a partly read number.
        double v = 99;
        EXPECT_FALSE(TryStrToFloat(c.text, v));
        EXPECT_EQ(v, 99);
    }
}

TEST_F(FormatsTest, TypedNumbersAreWholeNumbersOfTheCurrentSeparatorWithoutExponent) {
    // This reader is stricter than StrToFloat: 1E3 is refused here although the exponent form 1e3
    // is valid there. Signs, outer blanks and a missing digit on one side are still accepted. The
    // expected column is ignored for refused rows, where the variable must keep its 99.
    struct Case { const char* text; char separator; bool reads; double expected; } cases[] = {
        {"5.5", '.', true, 5.5}, {" -5 ", '.', true, -5}, {"+0.25", '.', true, 0.25}, {".5", '.', true, 0.5},
        {"7.", '.', true, 7}, {"5,5", ',', true, 5.5}, {"0", '.', true, 0},
        {"5,5", '.', false, 0}, {"5.5", ',', false, 0}, {"1,000.5", '.', false, 0}, {"1e22", '.', false, 0},
        {"1E3", '.', false, 0}, {"", '.', false, 0}, {"-", '.', false, 0}, {".", '.', false, 0},
        {"5.5.1", '.', false, 0}, {"5.5x", '.', false, 0}, {"--1", '.', false, 0}, {"1 2", '.', false, 0},
        {"inf", '.', false, 0}, {"nan", '.', false, 0}, {"0x10", '.', false, 0},
    };
    for (const Case& c : cases) {
        FormatSettings().DecimalSeparator = c.separator;
        double v = 99;
        EXPECT_EQ(TryTypedStrToFloat(c.text, v), c.reads) << c.text;
        EXPECT_EQ(v, c.reads ? c.expected : 99) << c.text;
    }
    // Too many digits to hold is no number either.
    FormatSettings().DecimalSeparator = '.';
    // Overflow and underflow are treated differently. Four hundred nines exceed the largest double
    // and are refused, leaving v at 99, while a 1 after four hundred zeros is too small to hold
    // and is accepted as 0.
    double v = 99;
    EXPECT_FALSE(TryTypedStrToFloat(std::string(400, '9'), v));
    EXPECT_TRUE(TryTypedStrToFloat("0." + std::string(400, '0') + "1", v));
    EXPECT_EQ(v, 0);
}

TEST_F(FormatsTest, ParsesIntegers) {
    // A '$' introduces hexadecimal digits in either case, and a minus goes before it: -$10 is -16.
    // Hexadecimal text may fill all 32 bits, so $FFFFFFFF is read as the bit pattern of -1,
    // whereas the decimal 2147483648 is refused as out of range.
    struct Case { const char* text; int32_t expected; } valid[] = {
        {"42", 42}, {" -17 ", -17}, {"+5", 5}, {"$FF", 255}, {"$ff", 255}, {"-$10", -16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"$FFFFFFFF", -1},
        {"007", 7},
    };
    for (const auto& c : valid) EXPECT_EQ(StrToInt(c.text), c.expected) << c.text;
    // The first two lie one step outside the 32-bit range on either side, and $100000000 needs a
    // 33rd bit. A sign must touch its digits, so '- 5' fails even though outer blanks are allowed.
    for (const char* text : {"2147483648", "-2147483649", "1.5", "", "$", "$G", "12a", "- 5", "$100000000"}) {
        EXPECT_EQ(ErrorOf<EConvertError>([&] { StrToInt(text); }), "'" + std::string(text) + "' is not a valid integer value");
    }
    // StrToInt64 is tested at both ends of its range and one step beyond the upper one.
    // 2147483648, which StrToInt refuses, must come through here without being cut to 32 bits.
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StrToInt64("2147483648"), 2147483648LL);
    EXPECT_EQ(ErrorOf<EConvertError>([] { StrToInt64("9223372036854775808"); }),
              "'9223372036854775808' is not a valid integer value");
    EXPECT_EQ(IntToStr(-1234567890123LL), "-1234567890123");
}

TEST_F(FormatsTest, RoundToEvenBreaksTiesToEven) {
    // Only exact halves look at the neighbour: 2.5 goes to 2 and 3.5 to 4, while 2.6 simply goes
    // to 3. This differs from the text functions, which turn 2.5 into 3, so one cannot replace the
    // other.
    struct Case { double value; int64_t expected; } whole[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4, 2}, {2.6, 3},
        {-0.4, 0}, {62.5, 62}, {1e17, 100000000000000000LL},
    };
    for (const auto& c : whole) EXPECT_EQ(RoundToEven(c.value), c.expected) << c.value;
    // Here the tie is judged after scaling, not on the stored binary value: 0.025 * 100 is 2.5 in
    // double arithmetic and rounds to 2, giving 0.02, although 0.025 is stored slightly above the
    // half. Negative decimals round to the left of the point, so 1235 with -1 is 123.5 tens and
    // becomes 1240. 1e300 must come back unchanged, far beyond what a 64-bit integer could carry.
    struct DecCase { double value; int decimals; double expected; } scaled[] = {
        {0.125, 2, 0.12}, {0.375, 2, 0.38}, {1.005, 2, 1.0}, {62.5, 0, 62}, {63.5, 0, 64},
        {-0.125, 2, -0.12}, {1.0 / 3, 2, 0.33}, {1235, -1, 1240}, {1225, -1, 1220},
        {0.025, 2, 0.02}, {0.015, 2, 0.02}, {1e300, 2, 1e300},
    };
    for (const auto& c : scaled) EXPECT_EQ(RoundToEven(c.value, c.decimals), c.expected) << c.value;
}

TEST_F(FormatsTest, DecimalSeparatorGuardRestoresAlsoOnError) {
    FormatSettings().DecimalSeparator = ',';
    // The lambda ends in an exception on purpose, so that the outer guard is destroyed by stack
    // unwinding and not by a normal return. RaisedBy takes the exception, and the comma set before
    // the call must be back afterwards.
    EXPECT_EQ(RaisedBy([&] {
                  TDecimalSeparatorGuard guard('.');
                  EXPECT_EQ(StrToFloat("2.5"), 2.5);
                  {
                      TDecimalSeparatorGuard inner(';');
                      EXPECT_EQ(FormatSettings().DecimalSeparator, ';');
                  }
                  // The inner guard restores what it found, the dot of the outer guard, and not
                  // the comma from the start. With the comma back, the next call would accept 2,5
                  // and nothing would be raised.
                  EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
                  StrToFloat("2,5");
              }),
              Raise<EConvertError>("'2,5' is not a valid floating point value"));
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

// ---- Format -----------------------------------------------------------------------------

TEST_F(FormatsTest, FormatFillsArguments) {
    EXPECT_EQ(Format("%d items", 5), "5 items");
    EXPECT_EQ(Format("[%5d|%-5d]", 42, 42), "[   42|42   ]");
    // For integers the precision is a minimum count of digits, filled with zeros and not counting
    // the sign: -5 with .3 becomes -005.
    EXPECT_EQ(Format("%.3d", -5), "-005");
    // The width of the argument decides how a negative number wraps: an int of -1 reads as
    // 4294967295, not as a 64-bit value, while a 64-bit argument keeps its full size.
    EXPECT_EQ(Format("%u %u", -1, int64_t{5000000000}), "4294967295 5000000000");
    EXPECT_EQ(Format("%x %.4x %x", 255, 255, -1), "FF 00FF FFFFFFFF");
    EXPECT_EQ(Format("%s and %s", "a", std::string("b")), "a and b");
    // Width and precision count characters, not UTF-8 bytes. 'æble' has four characters in five
    // bytes and still gets two blanks to reach six; cutting 'æøå' by bytes would leave only the
    // 'æ'.
    EXPECT_EQ(Format("%-6s|%6s|", "æble", "øl"), "æble  |    øl|");
    EXPECT_EQ(Format("%.2s", "æøå"), "æø");
    EXPECT_EQ(Format("%.2f %f %.2f %.0f", 3.14159, 2.0, 0.125, 2.5), "3.14 2.00 0.13 3");
    // In %e the precision counts significant digits, not decimals, so .3 gives -1.23, and the
    // exponent has at least three digits.
    EXPECT_EQ(Format("%e|%.3e", 1234.5, -0.000123), "1.23450000000000E+003|-1.23E-004");
    EXPECT_EQ(Format("%g %g %.3g", 1e20, 0.5, 2.0 / 3), "1E20 0.5 0.667");
    EXPECT_EQ(Format("%n|%.0n|%m", 1234567.891, -1234.5, 1234.5), "1,234,567.89|-1,235|1,234.50");
    EXPECT_EQ(Format("100%%"), "100%");
    // An explicit index also moves the position for what follows: after %0:s the plain %s takes
    // argument 1, which gives the second b.
    EXPECT_EQ(Format("%1:s %0:s %s", "a", "b"), "b a b");
    // Each '*' uses up one argument before the value itself: 4 and 7 give a field of four, 3 and 8
    // a left-aligned field of three, and 1 and 2.25 one decimal, where the exact tie goes up to
    // 2.3.
    EXPECT_EQ(Format("%*d|%-*d|%.*f", 4, 7, 3, 8, 1, 2.25), "   7|8  |2.3");
    EXPECT_EQ(Format("ITEM_%D", 3), "ITEM_3");
    EXPECT_EQ(Format("%d", true), "1");
    EXPECT_EQ(Format("%s", std::string_view("view")), "view");
    UseComma();
    EXPECT_EQ(Format("%.2f %n %g", 0.125, 1234.5, 1.5e-7), "0,13 1.234,50 1,5E-7");
}

TEST_F(FormatsTest, FormatRefusesWrongOrMissingArguments) {
    // Each lambda fixes the argument types at compile time, and the row supplies the format text
    // for both the call and the expected message. Integers are not converted for %f, nor numbers
    // for %s. A format that ends before its type letter fails like an unknown letter does.
    struct Case { const char* format; std::function<void(const char*)> call; } cases[] = {
        {"%d", [](const char* f) { Format(f, "x"); }},
        {"%s", [](const char* f) { Format(f, 5); }},
        {"%f", [](const char* f) { Format(f, 5); }},
        {"%d and %d", [](const char* f) { Format(f, 1); }},
        {"%q", [](const char* f) { Format(f, 1); }},
        {"abc %", [](const char* f) { Format(f, 1); }},
        {"%5.", [](const char* f) { Format(f, 1); }},
        {"%*d", [](const char* f) { Format(f, "x", 1); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf<EConvertError>([&] { c.call(c.format); }),
                  "Format '" + std::string(c.format) + "' invalid or incompatible with argument");
}

// ---- Date-times -------------------------------------------------------------------------

TEST_F(FormatsTest, EncodesDatesAsDaysFromTheZeroDate) {
    // Day 0 is 30 December 1899, so 31 December is 1 and 1 January 1900 is 2. Earlier dates count
    // downwards. The last two rows are the limits of the supported range, years 1 to 9999, and
    // their day numbers bound the loop in the next test.
    struct Case { int y, m, d; double days; } cases[] = {
        {1899, 12, 30, 0}, {1899, 12, 29, -1}, {1900, 1, 1, 2}, {2000, 1, 1, 36526},
        {2024, 2, 29, 45351}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m;
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. The other rows step just
    // outside the month, day or year range.
    struct Bad { int y, m, d; } invalid[] = {
        {2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}, {0, 1, 1}, {10000, 1, 1}, {2024, 1, 0},
    };
    for (const auto& c : invalid)
        EXPECT_EQ(ErrorOf<EConvertError>([&] { EncodeDate(c.y, c.m, c.d); }), "Invalid argument to date encode");
    EXPECT_EQ(ErrorOf<EConvertError>([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");
    EXPECT_EQ(ErrorOf<EConvertError>([] { EncodeTime(1, 60, 0, 0); }), "Invalid argument to time encode");
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
}

TEST_F(FormatsTest, DecodeIsTheInverseOfEncodeOverTheWholeRange) {
    int y = 0, m = 0, d = 0;
    for (int day = -693593; day <= 2958465; ++day) {
        // The fraction is time of day and points away from zero for negative numbers: -1.75 still
        // belongs to day -1. Three quarters of a day also exposes rounding to the nearest day,
        // which would land on the neighbouring date.
        DecodeDate(day < 0 ? day - 0.75 : day + 0.75, y, m, d);
        TDateTime back = 0;
        // ASSERT stops at the first wrong day; an EXPECT here could print millions of failures, as
        // the loop covers more than 3.6 million days.
        ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << day;
        ASSERT_EQ(back, day);
    }
    DecodeDate(2958466, y, m, d);  // past 9999
    // Beyond the last day all three parts are set to 0. They still held the date of the last loop
    // pass, so values left untouched would show up here.
    EXPECT_EQ(y * 10000 + m * 100 + d, 0);
}

TEST_F(FormatsTest, NegativeDateTimesKeepTheFractionAsTimeOfDay) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    // -1.25 is day -1 plus a quarter of a day, that is 29 December at 06:00, not six hours before
    // that day. Likewise -0.5 below is noon of day 0.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({1899, 12, 29, 6, 0, 0, 0}));
    DecodeDate(-0.5, y, m, d);
    EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({1899, 12, 30}));
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", -1.25), "29/12/1899 06:00");
    // Days count from 1 for Sunday to 7 for Saturday. The year 1 check matters because its day
    // number is negative, where C++'s % operator gives a negative remainder.
    EXPECT_EQ(DayOfWeek(0), 7);                    // a Saturday
    EXPECT_EQ(DayOfWeek(Ymd(2024, 1, 1)), 2);      // a Monday
    EXPECT_EQ(DayOfWeek(Ymd(1, 1, 1)), 2);
    // The last millisecond of the day must survive its trip through a double fraction without
    // falling to 998 or rolling over to 24:00.
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
    EXPECT_EQ(std::vector<int>({h, n, s, ms}), std::vector<int>({23, 59, 59, 999}));
}

TEST_F(FormatsTest, FormatsDateTimesWithTokens) {
    const TDateTime t = Ymd(2003, 2, 1) + EncodeTime(10, 5, 9, 7);  // a Saturday
    // Only '/' and ':' are replaced by the current separators; '-' and '\\' are copied as they
    // stand. 'mm' means minutes directly after an hour token, so hh:mm:ss gives 10:05:09, but in
    // 'hh dd mm' the day stands between them and it is the month again, 02. Quoted text is copied
    // without looking for tokens or separators.
    struct Case { const char* format; char dateSep; char timeSep; const char* expected; } cases[] = {
        {"dd/mm/yyyy", '/', ':', "01/02/2003"},
        {"dd/mm/yyyy", '-', ':', "01-02-2003"},
        {"d/m/yy", '.', ':', "1.2.03"},
        {"DD\\MM\\YY", '-', ':', "01\\02\\03"},
        {"dd-mm-yy", '/', ':', "01-02-03"},
        {"yyyymmdd", '/', ':', "20030201"},
        {"YYMMDD", '/', ':', "030201"},
        {"hh:mm:ss", '/', ':', "10:05:09"},
        {"hh:nn:ss.zzz", '/', ':', "10:05:09.007"},
        {"h:n:s", '/', ':', "10:5:9"},
        {"hh:nn", '/', '.', "10.05"},
        {"hh dd mm", '/', ':', "10 01 02"},
        {"dd mmm yyyy", '/', ':', "01 Feb 2003"},
        {"dddd d mmmm", '/', ':', "Saturday 1 February"},
        {"'dd/mm:' dd", '-', ':', "dd/mm: 01"},
        {"\"at\" hh", '/', ':', "at 10"},
    };
    for (const auto& c : cases) {
        FormatSettings().DateSeparator = c.dateSep;
        FormatSettings().TimeSeparator = c.timeSep;
        EXPECT_EQ(FormatDateTime(c.format, t), c.expected) << c.format;
    }
    // The table leaves its last separators behind, and the functions below take theirs from the
    // settings, so the defaults are restored first.
    FormatSettings() = TFormatSettings();
    EXPECT_EQ(FormatDateTime("yyyy", Ymd(33, 1, 1)), "0033");
    EXPECT_EQ(DateToStr(t), "01/02/2003");
    EXPECT_EQ(TimeToStr(t), "10:05:09");
    EXPECT_EQ(DateTimeToStr(t), "01/02/2003 10:05:09");
    // Without a time of day the time part is left out altogether, not written as 00:00:00.
    EXPECT_EQ(DateTimeToStr(Ymd(2003, 2, 1)), "01/02/2003");
}

TEST_F(FormatsTest, ReadsTypedDatesByTheShortDateFormat) {
    int thisYear = 0, m = 0, d = 0;
    DecodeDate(Date(), thisYear, m, d);
    // The format decides the order of the parts, while the separator typed may differ from the
    // configured one: 1.2.2003 is read under '/'. Without separators the digit count decides:
    // eight carry a full year, six a two-digit year and four only day and month, completed with
    // the current year. Under mm/dd/yyyy the text 02/01 is therefore 1 February.
    struct Case { const char* format; char sep; const char* text; TDateTime expected; } cases[] = {
        {"dd/mm/yyyy", '/', "01/02/2003", Ymd(2003, 2, 1)},
        {"dd/mm/yyyy", '/', " 1/2/2003 ", Ymd(2003, 2, 1)},
        {"dd/mm/yyyy", '/', "1.2.2003", Ymd(2003, 2, 1)},
        {"dd/mm/yyyy", '/', "29/02/2024", Ymd(2024, 2, 29)},
        {"dd/mm/yyyy", '/', "01022003", Ymd(2003, 2, 1)},
        {"dd/mm/yyyy", '/', "0102", Ymd(thisYear, 2, 1)},
        {"dd/mm/yyyy", '/', "01/02", Ymd(thisYear, 2, 1)},
        {"DD\\MM\\YY", '/', "01\\02\\03", Ymd(2003, 2, 1)},
        {"DD\\MM\\YY", '/', "010203", Ymd(2003, 2, 1)},
        {"dd-mm-yy", '-', "01-02-03", Ymd(2003, 2, 1)},
        {"dd-mm-yy", '-', "010203", Ymd(2003, 2, 1)},
        {"dd-mm-yy", '-', "01022003", Ymd(2003, 2, 1)},
        {"mm/dd/yyyy", '/', "02/01/2003", Ymd(2003, 2, 1)},
        {"mm/dd/yyyy", '/', "02/01", Ymd(thisYear, 2, 1)},
        {"yyyy-mm-dd", '-', "2003-02-01", Ymd(2003, 2, 1)},
        {"yyyy-mm-dd", '-', "20030201", Ymd(2003, 2, 1)},
        {"", '/', "01/02/2003", Ymd(2003, 2, 1)},  // day first without a format
    };
    for (const auto& c : cases) {
        FormatSettings().ShortDateFormat = c.format;
        FormatSettings().DateSeparator = c.sep;
        EXPECT_EQ(StrToDate(c.text), c.expected) << c.format << " " << c.text;
    }
}

TEST_F(FormatsTest, TwoDigitYearsLandWithinFiftyYearsOfThisYear) {
    FormatSettings().ShortDateFormat = "dd-mm-yy";
    int thisYear = 0, m = 0, d = 0;
    DecodeDate(Date(), thisYear, m, d);
    // The year is reduced to two digits as a user would type it. The window runs from 50 years
    // back to 49 ahead: seen from 2024, 73 means 2073 but 74 means 1974. A year 51 back shares its
    // digits with the one 49 ahead and lands there.
    auto yy = [](int year) { return Format("01-01-%.2d", year % 100); };
    EXPECT_EQ(StrToDate(yy(thisYear + 49)), Ymd(thisYear + 49, 1, 1));
    EXPECT_EQ(StrToDate(yy(thisYear + 50)), Ymd(thisYear - 50, 1, 1));
    EXPECT_EQ(StrToDate(yy(thisYear)), Ymd(thisYear, 1, 1));
    EXPECT_EQ(StrToDate(yy(thisYear - 51)), Ymd(thisYear + 49, 1, 1));
    EXPECT_EQ(StrToDate("01-01-1903"), Ymd(1903, 1, 1));  // four digits are taken as written
}

TEST_F(FormatsTest, RefusesInvalidDates) {
    FormatSettings().ShortDateFormat = "dd-mm-yy";
    FormatSettings().DateSeparator = '-';
    // Besides impossible dates the list holds broken shapes: too many parts, an empty part at
    // either end, seven digits that fit no split, a day alone, and a number too large for an int.
    // The text with outer blanks must be quoted with them in the message.
    for (const char* text : {"", "abc", "29-02-2023", "31-04-2024", "32-01-2003", "01-13-2003", "00-01-2003",
                             "1-2-3-4", "01-02-", "-01-02-03", "0102030", "01", " 29-02-2023 ", "99999999999-1-1"}) {
        EXPECT_EQ(ErrorOf<EConvertError>([&] { StrToDate(text); }), "'" + std::string(text) + "' is not a valid date");
        TDateTime v = 42;
        EXPECT_FALSE(TryStrToDate(text, v));
        EXPECT_EQ(v, 42);
    }
}

// ---- Text -------------------------------------------------------------------------------

TEST_F(FormatsTest, CaseMappingKnowsLettersBeyondAscii) {
    // Upper-casing is narrower than lower-casing: ω and ÿ stay as they are here, although Ω and Ÿ
    // are lowered in the next check. Code that needs two texts to match should therefore not
    // compare their upper-case forms. × and ÷ sit among the Latin-1 letters but have no case.
    EXPECT_EQ(AnsiUpperCase("æøå abc é ü ÿ ß µ × ÷ ω"), "ÆØÅ ABC É Ü ÿ ß µ × ÷ ω");
    EXPECT_EQ(AnsiLowerCase("ÆØÅ ABC É Ü × ÷ Ω ŁÓDŹ ŐZ ÄÖÜß ΣΟΦΊΑ МОСКВА Ÿ Ẁ"),
              "æøå abc é ü × ÷ ω łódź őz äöüß σοφία москва ÿ ẁ");
    EXPECT_EQ(AnsiUpperCase("\xC3"), "\xC3");          // a cut-off sequence passes unchanged
    EXPECT_EQ(AnsiLowerCase("a\xFF\x80Z"), "a\xFF\x80z");

    // The '_' row shows which way the folding goes: '_' sorts before 'a' but after 'A', so folding
    // to capitals would reverse it. Letters such as Å sort after z, by code and not by any
    // language's alphabet. The final sigma must equal the ordinary one, and stray bytes compare as
    // themselves.
    struct Case { const char* a; const char* b; int expected; } cases[] = {
        {"æble", "ÆBLE", 0}, {"Ærø", "ærØ", 0}, {"a", "B", -1}, {"B", "a", 1}, {"Å", "z", 1},
        {"abc", "abcd", -1}, {"", "", 0}, {"_", "a", -1}, {"é", "É", 0}, {"×", "÷", -1},
        {"hansen", "Sørensen", -1}, {"jones", "J", 1}, {"ŁÓDŹ", "łódź", 0}, {"Ő", "ő", 0}, {"ΣΟΦΊΑ", "σοφία", 0},
        {"МОСКВА", "москва", 0}, {"Ÿ", "ÿ", 0}, {"ΣΟΦΟΣ", "σοφος", 0}, {"a\xFF", "A\xFF", 0}, {"\xFF", "ẁ", 1},
    };
    for (const auto& c : cases) {
        int r = AnsiCompareText(c.a, c.b);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(AnsiSameText(c.a, c.b), c.expected == 0);
    }
    // Comparing ignoring case orders texts as their small-letter copies are ordered, so that an
    // index may fold its keys once; broken UTF-8 included.
    const char* texts[] = {"", "a", "Å", "å", "ÅB", "z", "Ø", "\xC3", "\xC3\x85", "\xC3x", "\xFF", "Ÿ", "ẞ", "ẀA", "ŁA", "l", "İ", "i"};
    for (const char* a : texts)
        for (const char* b : texts) {
            // std::string compares its bytes as unsigned values, which is the order an index over
            // folded keys would have. Every pair is tried both ways round, so a comparison that is
            // not symmetric fails as well.
            const int folded = AnsiLowerCase(a).compare(AnsiLowerCase(b));
            EXPECT_EQ((AnsiCompareText(a, b) > 0) - (AnsiCompareText(a, b) < 0), (folded > 0) - (folded < 0)) << a << " " << b;
        }
    EXPECT_GT(AnsiCompareStr("a", "B"), 0);
    EXPECT_EQ(AnsiCompareStr("æ", "æ"), 0);
    EXPECT_TRUE(AnsiStartsText("ÆB", "æble"));
    EXPECT_FALSE(AnsiStartsText("æbler", "æble"));
    EXPECT_EQ(Trim("\t a b \n"), "a b");
    EXPECT_EQ(TrimLeft("  æ "), "æ ");
    EXPECT_EQ(TrimRight("  æ "), "  æ");
}

TEST_F(FormatsTest, CodePagesRoundTripAndReplaceWhatTheyCannotHold) {
    // The literal is split after \xC6 because a hex escape takes in every hex digit that follows,
    // and the 'b' of 'ble' is one.
    struct Case { const char* utf8; const char* cp; const char* bytes; } cases[] = {
        {"Æble € ü", "WINDOWS-1252", "\xC6" "ble \x80 \xFC"},
        {"æøå ÆØÅ", "CP850", "\x91\x9B\x86 \x92\x9D\x8F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToCodePage(c.utf8, c.cp), c.bytes);
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.cp), c.utf8);
    }
    // Characters the code page has no place for, and bytes that are not UTF-8.
    struct Lossy { std::string utf8; const char* cp; std::string bytes; } lossy[] = {
        {"5 €", "CP850", "5 ?"},
        {"Ω日本x", "WINDOWS-1252", "???x"},
        {"a\xFF" "b", "WINDOWS-1252", "a?b"},
        {"\xC3", "CP850", "?"},
        {"x\xE2\x82", "CP850", "x??"},
        {"\xC0\xAF", "WINDOWS-1252", "??"},
        {"\xED\xA0\x80", "WINDOWS-1252", "???"},
        {std::string("a\0b", 3), "CP850", std::string("a\0b", 3)},
    };
    for (const auto& c : lossy) EXPECT_EQ(Utf8ToCodePage(c.utf8, c.cp), c.bytes) << c.utf8;
    EXPECT_EQ(CodePageToUtf8("a\x81z", "WINDOWS-1252"), "a?z");

    std::string all;
    // Going from bytes to UTF-8 and back without loss requires a distinct character for each of
    // the 256 bytes, control codes and zero included.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all, "CP850"), "CP850"), all);
    EXPECT_EQ(ErrorOf<EConvertError>([] { Utf8ToCodePage("x", "NO-SUCH-PAGE"); }), "Code page 'NO-SUCH-PAGE' is not supported");
    EXPECT_EQ(ErrorOf<EConvertError>([] { CodePageToUtf8("x", "NO-SUCH-PAGE"); }), "Code page 'NO-SUCH-PAGE' is not supported");
}
