// Pick definitions: a table of definition texts with the texts, stored numbers and decimals they
// give, or the exact error and what was read before it.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "model/country/PickDefinition.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : "|") + item;
    return s;
}

}  // namespace

TEST(PickDefinition, TableOfDefinitions) {
    struct Case {
        std::string text;
        char separator;
        std::string values, source;  // joined with "|"
        int decimals;                // the entry had 2 before parsing
        std::string error;
    } cases[] = {
        {"(0;3;0.5)", '.', "0.0|0.5|1.0|1.5|2.0|2.5|3.0", "0.0|0.5|1.0|1.5|2.0|2.5|3.0", 1, ""},
        {"(0;3;0.5)", ',', "0,0|0,5|1,0|1,5|2,0|2,5|3,0", "0,0|0,5|1,0|1,5|2,0|2,5|3,0", 1, ""},
        {"(1;2;0.3)", '.', "1.0|1.3|1.6|1.9", "1.0|1.3|1.6|1.9", 1, ""},
        // The binary sum of three steps of 0.1 lies just above 0.3; the end value still counts.
        {"(0;0.3;0.1)", '.', "0.0|0.1|0.2|0.3", "0.0|0.1|0.2|0.3", 1, ""},
        {"(0;0.1;0.05)", '.', "0.00|0.05|0.10", "0.00|0.05|0.10", 2, ""},
        {"(-20;20;10)", '.', "-20|-10|0|10|20", "-20|-10|0|10|20", 0, ""},
        {"(5;4;1)", '.', "", "", 0, ""},
        {"['Non smoker';0],['Smoker';1]", '.', "Non smoker|Smoker", "0|1", 2, ""},
        {"[Non smoker;0]", '.', "Nonsmoker", "0", 2, ""},
        {"[Age 40-50;1.5]", ',', "Age40-50", "1,5", 2, ""},
        {"['O''K'#33;$1F]", '.', "O'K!", "31", 2, ""},
        {",,[a;-1],,(1;2;1),", '.', "a|1|2", "-1|1|2", 0, ""},
        {"  ", '.', "", "", 2, ""},
        // Errors, with what was read before them.
        {"(0;3)", '.', "", "", 2, "'';'' expected on line 1"},
        {"[a;1],\n(0;3;1", '.', "a", "1", 2, "'')'' expected on line 2"},
        {"[a;1", '.', "", "", 2, "'']'' expected on line 1"},
        {"[a", '.', "", "", 2, "String expected"},
        {"[a;b]", '.', "", "", 2, "Number expected"},
        {"(x;1;1)", '.', "", "", 2, "Number expected"},
        {"[a;1] [b;2]", '.', "a", "1", 2, "Comma expected"},
        {"[a;1];", '.', "a", "1", 2, "Comma expected"},
        {"Smoker", '.', "", "", 2, "Comma expected"},
        {"[a;1],(0;3;0)", '.', "a", "1", 2, "Floating point division by zero"},
        {"(0;3;-1)", '.', "", "", 2, "Invalid floating point operation"},
        {"['a;1]", '.', "", "", 2, "Invalid string constant on line 1"},
        {"(1-2;3;1)", '.', "", "", 2, "'1-2' is not a valid floating point value"},
        {"(0;1,5;1)", '.', "", "", 2, "'';'' expected on line 1"},
        // A range of billions of values is refused before it takes the memory; the limit counts
        // what the entry holds already.
        {"(919;99999999999;4)", '.', "", "", 0, "A pick definition has at most 10000 values"},
        {"[a;1],(1;10000;1)", '.', "a", "1", 0, "A pick definition has at most 10000 values"},
        {"(-1E300;0;1)", '.', "", "", 0, "A pick definition has at most 10000 values"},
    };
    FormatSettings().DecimalSeparator = '.';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPickDefinition entry;
        entry.Decimals = 2;
        std::string error;
        try {
            ParsePickDefinition(c.text, c.separator, entry);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Join(entry.Values), c.values);
        EXPECT_EQ(Join(entry.Source), c.source);
        EXPECT_EQ(entry.Decimals, c.decimals);
        EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
    }
}

TEST(PickDefinition, RangeUpToTheLimitIsWhole) {
    TPickDefinition entry;
    ParsePickDefinition("(1;10000;1)", '.', entry);
    ASSERT_EQ(entry.Values.size(), kMaxPickValues);
    EXPECT_EQ(entry.Values.back(), "10000");
}
