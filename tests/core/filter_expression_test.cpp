// Record-set filter texts: which records pass, how literals meet field kinds, the filter
// options, and the exact errors of unknown fields and malformed texts.
#include "core/data/DataSetFilter.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace velto;

namespace {

using K = TFilterFieldKind;

// The number beside each name is its slot in a TFakeRecord, which holds exactly kFields.size()
// values, so the numbers must run from 0 without gaps or repeats; a fifteenth field takes 14. The
// transparent std::less<> lets Resolve search by string_view without building a string.
const std::map<std::string, TFilterField, std::less<>> kFields = {
    {"CalcID", {0, K::Integer}},   {"Enabled", {1, K::Boolean}},    {"Type", {2, K::Integer}},
    {"ID", {3, K::Integer}},       {"Risk id", {4, K::Integer}},    {"Country id", {5, K::Integer}},
    {"Category", {6, K::String}},  {"Export", {7, K::Boolean}},     {"Field", {8, K::Integer}},
    {"Name", {9, K::String}},      {"Value", {10, K::Float}},       {"Birth date", {11, K::Date}},
    {"Code", {12, K::String}},     {"Seen", {13, K::DateTime}},
};

// Handed to Compile as the field lookup. Names match exactly, case included, and an empty result
// is what ends in the "Field '...' not found" error.
std::optional<TFilterField> Resolve(std::string_view name) {
    auto it = kFields.find(name);
    if (it == kFields.end()) return std::nullopt;
    return it->second;
}

// A record whose fields are all null except those given.
class TFakeRecord : public IFilterRecord {
public:
    // Values are given by name and stored by index, so {"Risk id", 5} lands in slot 4. A name that
    // kFields lacks throws from at() instead of quietly leaving a null that could let a case pass
    // for the wrong reason.
    TFakeRecord(std::initializer_list<std::pair<const char*, TFilterValue>> values) : values_(kFields.size()) {
        for (const auto& [name, value] : values) values_.at(static_cast<size_t>(kFields.at(name).Index)) = value;
    }
    // The index asked for is the one Resolve gave out for the name; one outside the table throws.
    TFilterValue FilterValue(int fieldIndex) const override { return values_.at(static_cast<size_t>(fieldIndex)); }

private:
    std::vector<TFilterValue> values_;
};

// Returns the message Compile raises. Only EDatabaseError is caught, so an exception of another
// kind escapes and fails the test. A text that compiles gives "(no error)", which equals none of
// the expected messages.
std::string ErrorOf(std::string_view text, TFilterOptions options = {}) {
    try {
        // The compiled filter is dropped and no record is matched, so the errors have to come at
        // compile time.
        TDataSetFilter::Compile(text, Resolve, options);
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return "(no error)";
}

constexpr TFilterOptions kExact{};
// The first flag ignores case and the second turns off partial matching. They are set by position,
// so the order must follow the members of TFilterOptions.
constexpr TFilterOptions kNoCase{true, false};
constexpr TFilterOptions kNoPartial{false, true};

}  // namespace

TEST(DataSetFilter, SelectsRecords) {
    // Date literals are read by this global format: '01-02-2003' is 1 February here, not 2
    // January. It has to be set before any case is compiled.
    FormatSettings().ShortDateFormat = "dd-mm-yyyy";
    // As a day count this is 37653, the number one of the cases below compares with the same
    // field.
    const TDateTime feb1 = EncodeDate(2003, 2, 1);
    // One text, one record and the expected answer; a row without options runs with kExact. The
    // pair around 9007199254740993 (2^53 + 1) needs whole-number comparison: as a double it rounds
    // to 9007199254740992 and both rows would match. A comparison with a null field is false even
    // for <>, unless the other side is Null.
    struct Case {
        const char* text;
        TFakeRecord record;
        bool expected;
        TFilterOptions options = kExact;
    } cases[] = {
        // The texts the program uses.
        {"CalcID = 3", {{"CalcID", int64_t{3}}}, true},
        {"CalcID = 3", {{"CalcID", int64_t{4}}}, false},
        {"CalcID = 3", {}, false},
        {"Enabled = True", {{"Enabled", true}}, true},
        {"Enabled = True", {{"Enabled", false}}, false},
        {"Type = 3", {{"Type", int64_t{3}}}, true},
        {"ID > 1", {{"ID", int64_t{1}}}, false},
        {"ID > 1", {{"ID", int64_t{2}}}, true},
        {"[Risk id] = 5", {{"Risk id", int64_t{5}}}, true},
        {"[Risk id] <> 7", {{"Risk id", int64_t{7}}}, false},
        {"[Risk id] <> 7", {{"Risk id", int64_t{5}}}, true},
        {"[Risk id] <> 7", {}, false},
        {"[Country id] = 1 and Type = 2", {{"Country id", int64_t{1}}, {"Type", int64_t{2}}}, true},
        {"[Country id] = 1 and Type = 2", {{"Country id", int64_t{1}}, {"Type", int64_t{3}}}, false},
        {"Enabled and Category='PATIENT'", {{"Enabled", true}, {"Category", std::string("PATIENT")}}, true},
        {"Enabled and Category='PATIENT'", {{"Enabled", false}, {"Category", std::string("PATIENT")}}, false},
        {"Enabled and Category='PATIENT'", {{"Enabled", true}, {"Category", std::string("patient")}}, false},
        {"Enabled and Category='PATIENT'", {{"Enabled", true}, {"Category", std::string("patient")}}, true, kNoCase},
        {"Enabled and Category='PATIENT'", {{"Category", std::string("PATIENT")}}, false},
        {"Export = True", {{"Export", true}}, true},
        {"[Field] = 7", {{"Field", int64_t{7}}}, true},
        // Operators, precedence and keywords in any case.
        {"not (Type = 3 or Type = 4)", {{"Type", int64_t{5}}}, true},
        {"not (Type = 3 or Type = 4)", {{"Type", int64_t{4}}}, false},
        {"Type = 3 or Type = 4 and ID > 10", {{"Type", int64_t{3}}, {"ID", int64_t{0}}}, true},
        {"(Type = 3 or Type = 4) and ID > 10", {{"Type", int64_t{3}}, {"ID", int64_t{0}}}, false},
        {"Type = 3 AND NOT Enabled", {{"Type", int64_t{3}}, {"Enabled", false}}, true},
        {"not not Enabled", {{"Enabled", true}}, true},
        {"Value >= 2.5", {{"Value", 2.5}}, true},
        {"Value > 2.5", {{"Value", 2.5}}, false},
        {"Value <= 2.5", {{"Value", 2.49}}, true},
        {"Value < -1.5", {{"Value", -2.0}}, true},
        {"Value<-1.5", {{"Value", -1.5}}, false},
        {"ID <> - 3", {{"ID", int64_t{-3}}}, false},
        {"ID > 1.5", {{"ID", int64_t{2}}}, true},
        {"ID = 9007199254740993", {{"ID", int64_t{9007199254740993}}}, true},
        {"ID = 9007199254740993", {{"ID", int64_t{9007199254740992}}}, false},
        {"True", {}, true},
        {"False or Enabled", {{"Enabled", true}}, true},
        // Strings: quotes, case, partial match.
        {"Name = 'O''Brien'", {{"Name", std::string("O'Brien")}}, true},
        {"Name = 'æble'", {{"Name", std::string("ÆBLE")}}, true, kNoCase},
        {"Name = 'æble'", {{"Name", std::string("ÆBLE")}}, false},
        {"Name < 'b'", {{"Name", std::string("Ærø")}}, false, kNoCase},
        {"Name = 'Ab*'", {{"Name", std::string("Abc")}}, true},
        {"Name = 'Ab*'", {{"Name", std::string("abc")}}, false},
        {"Name = 'Ab*'", {{"Name", std::string("abc")}}, true, kNoCase},
        {"'Ab*' = Name", {{"Name", std::string("Ab")}}, true},
        {"Name <> 'Ab*'", {{"Name", std::string("Xyz")}}, true},
        {"Name = 'Ab*'", {{"Name", std::string("Abc")}}, false, kNoPartial},
        {"Name = 'Ab*'", {{"Name", std::string("Ab*")}}, true, kNoPartial},
        {"Name = ''", {{"Name", std::string("")}}, true},
        // Null.
        {"Category = Null", {}, true},
        {"Category = NULL", {{"Category", std::string("")}}, false},
        {"Category <> Null", {{"Category", std::string("x")}}, true},
        {"Null = [Risk id]", {}, true},
        {"CalcID > Null", {{"CalcID", int64_t{3}}}, false},
        // Literals converted to the field's kind.
        {"CalcID = '3'", {{"CalcID", int64_t{3}}}, true},
        {"Value = '2.5'", {{"Value", 2.5}}, true},
        {"Enabled = 'true'", {{"Enabled", true}}, true},
        {"Enabled = 1", {{"Enabled", true}}, true},
        {"[Birth date] = '01-02-2003'", {{"Birth date", feb1}}, true},
        {"[Birth date] < '01-02-2003'", {{"Birth date", feb1 - 1}}, true},
        {"[Birth date] = 37653", {{"Birth date", feb1}}, true},
        {"Seen = '01-02-2003 10:30'", {{"Seen", feb1 + EncodeTime(10, 30, 0, 0)}}, true},
        // Text fields compared with numbers convert per record; text that does not is no match.
        {"Code = 5", {{"Code", std::string(" 5 ")}}, true},
        {"Code > 4.5", {{"Code", std::string("5")}}, true},
        {"Code = 5", {{"Code", std::string("abc")}}, false},
        {"not (Code = 5)", {{"Code", std::string("abc")}}, true},
        // Field to field.
        {"ID = Type", {{"ID", int64_t{2}}, {"Type", int64_t{2}}}, true},
        {"ID < Value", {{"ID", int64_t{2}}, {"Value", 2.5}}, true},
        {"Name = Category", {{"Name", std::string("Ab")}, {"Category", std::string("aB")}}, true, kNoCase},
        {"Name = Category", {{"Name", std::string("Ab")}, {"Category", std::string("aB")}}, false},
        {"Code = ID", {{"Code", std::string("7")}, {"ID", int64_t{7}}}, true},
    };
    for (const auto& c : cases) {
        TDataSetFilter filter = TDataSetFilter::Compile(c.text, Resolve, c.options);
        // A constant text such as "True" still counts as a filter, although it passes every
        // record.
        EXPECT_FALSE(filter.Empty());
        // With Type 3 and ID 0, "Type = 3 or Type = 4 and ID > 10" passes because "and" binds
        // tighter; with parentheses around the "or", the failed ID test decides.
        EXPECT_EQ(filter.Matches(c.record), c.expected) << c.text;
    }
    // The settings are shared by the whole process, so the defaults are put back for the tests
    // that follow.
    FormatSettings() = TFormatSettings();
}

TEST(DataSetFilter, RefusesUnknownFieldsAndMalformedTexts) {
    EXPECT_EQ(ErrorOf("Nope = 1"), "Field 'Nope' not found");
    // The name is reported without its brackets, and a valid first half does not hide it.
    EXPECT_EQ(ErrorOf("ID = 1 and [No such] = 1"), "Field 'No such' not found");
    // Correct apart from its depth: "ID = 1" in a few parentheses would compile, so this is
    // refused for nesting alone.
    const std::string deep = std::string(1000, '(') + "ID = 1" + std::string(1000, ')');
    // The same limit for "not": two in a row are accepted by SelectsRecords, a thousand are not.
    const std::string deepNot = [] { std::string s; for (int i = 0; i < 1000; ++i) s += "not "; return s + "Enabled"; }();
    // Some of these are well formed but wrong in kind: 'abc' is no integer, '2,5' no float, and
    // "ID" alone is no condition, whereas the Boolean "Enabled" alone is one.
    for (const std::string& text : std::vector<std::string>{
             "ID >", "ID = 'abc'", "Value = '2,5'", "Name = 'abc", "(ID = 1", "ID = 1)", "ID = 1 and", "ID",
             "Name", "ID == 1", "ID = 1 = 2", "Enabled = 'maybe'", "[Birth date] = True",
             "[Birth date] = 'someday'", "[Risk id = 5", "[] = 5", "ID = 1.2.3", "ID = 12abc", "ID = -Type",
             "ID ! 3", "Null", "ID = 1 ID = 2", "and", "ID = and", "Enabled or or Enabled", "()", deep, deepNot}) {
        // The message repeats the text whole, even the 2006 characters of the nested one.
        EXPECT_EQ(ErrorOf(text), "Invalid filter expression: " + text);
    }
}

TEST(DataSetFilter, BlankTextPassesEveryRecord) {
    for (const char* text : {"", "  \t "}) {
        TDataSetFilter filter = TDataSetFilter::Compile(text, Resolve, {});
        EXPECT_TRUE(filter.Empty());
        // All fields are null here, which would fail a comparison such as "CalcID = 3"; without a
        // condition the record passes.
        EXPECT_TRUE(filter.Matches(TFakeRecord{}));
    }
    // A filter that was never compiled behaves like one made from blank text, so Matches can be
    // called on it.
    TDataSetFilter unset;
    EXPECT_TRUE(unset.Empty());
    EXPECT_TRUE(unset.Matches(TFakeRecord{}));

    // A moved filter keeps its predicate and options.
    TDataSetFilter moved = TDataSetFilter::Compile("Name = 'a*'", Resolve, kNoCase);
    unset = std::move(moved);
    // "ABC" fits 'a*' only when case is ignored; had the options fallen back to the defaults in
    // the move, this would be false.
    EXPECT_TRUE(unset.Matches(TFakeRecord{{"Name", std::string("ABC")}}));
}
