// The converting fields in a record set: text read in the display unit and rounded to the
// display decimals, typed numbers with and without units stored in the store unit, the separators in
// force, the four text events and their order, the conditions that switch conversion off, the
// error messages, and references that clear themselves when their objects are destroyed.
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "units/VTConvertField.h"
#include "units/VTUnitCnv.h"

#include "tests/support/ErrorOf.h"
#include "tests/units/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// A conversion table with cholesterol through mmol/l and a temperature formula.
std::unique_ptr<TClientDataSet> MakeConversions() {
    return MakeConversionTable({{"Chol", "mmol/l", "mg/dl", "38.67"},
                                {"Chol", "mmol/l", "g/l", "0.3867"},
                                {"Temp", "C", "F", "RESULT := X * 9 / 5 + 32"}});
}

// An examination record: the risk field and the fields it reads its units from.
struct Exam {
    std::unique_ptr<TClientDataSet> conversions = MakeConversions();
    std::unique_ptr<TNlExprSource> source = CreateUnitExprSource();
    std::unique_ptr<TUnitConverter> converter = std::make_unique<TUnitConverter>();
    TClientDataSet ds;
    TVTRiskField& value;
    TStringField& category;
    TStringField& storeUnit;
    TStringField& displayUnit;
    TIntegerField& decimals;
    TSmallintField& riskType;

    Exam()
        : value(ds.CreateField<TVTRiskField>("Value")),
          category(ds.CreateField<TStringField>("StoreCategory", TFieldKind::fkData, 20)),
          storeUnit(ds.CreateField<TStringField>("StoreUnit", TFieldKind::fkData, 20)),
          displayUnit(ds.CreateField<TStringField>("DisplayUnit", TFieldKind::fkData, 20)),
          decimals(ds.CreateField<TIntegerField>("DisplayDecimals")),
          riskType(ds.CreateField<TSmallintField>("RiskType")) {
        converter->SetExprSource(source.get());
        converter->SetDataSet(conversions.get());
        converter->SetActive(true);
        value.Name = "ExamValue";
        value.ConvertActive = true;
        value.SetConverter(converter.get());
        value.SetStoreCategoryField(&category);
        value.SetStoreUnitField(&storeUnit);
        value.SetDisplayUnitField(&displayUnit);
        value.SetDisplayDecimalsField(&decimals);
        value.SetRiskUnitTypeField(&riskType);
        ds.CreateDataSet();
        ds.AppendRecord({5.2, "Chol", "mmol/l", "mg/dl", 2, 1});
        ds.Edit();
    }
};

}  // namespace

TEST(ConvertField, TextIsTheStoredValueInTheDisplayUnitRoundedToTheDisplayDecimals) {
    TFormatSettingsScope scope;
    Exam e;
    struct Case {
        Variant stored, displayUnit, decimals;
        char separator;
        const char* text;
    } cases[] = {
        {5.2, "mg/dl", 2, '.', "201.08"},   // 201.084
        {5.2, "mg/dl", 0, '.', "201"},
        {5.2, "mg/dl", Variant(), '.', "201"},  // no decimals given: none shown
        {5.2, "mg/dl", 5, '.', "201.08400"},  // exactly the display decimals
        {5.2, "mg/dl", -1, '.', "201.084"},  // no count of decimals: all there are
        {5.2, "MG/DL", 2, '.', "201.08"},
        {5.2, "mg/dl", 2, ',', "201,08"},
        {5.2, Variant(), 2, '.', "5.20"},    // no display unit: the store unit
        {5.2, "", 2, '.', "5.20"},
        {5.2, "g/l", 3, '.', "2.011"},  // 2.01084 rounded up
        {-1.2346, "mmol/l", 3, '.', "-1.235"},
        {-1.2344, "mmol/l", 3, '.', "-1.234"},
        {-0.04, "mmol/l", 1, '.', "0.0"},  // no minus sign before a zero
        {Variant(), "mg/dl", 2, '.', "0.00"},  // an empty value reads as 0
        // 232 mg/dl typed is 5.99948... mmol/l: 6.0 to one decimal, where cutting showed 5.9.
        {232 / 38.67, "mmol/l", 1, '.', "6.0"},
        {232 / 38.67, "mmol/l", 3, '.', "5.999"},
        {232 / 38.67, "mg/dl", 0, '.', "232"},
        {0.125, "mmol/l", 2, '.', "0.13"},  // a true tie, away from zero
        {-0.125, "mmol/l", 2, '.', "-0.13"},
        {9.96, "mmol/l", 1, ',', "10,0"},
    };
    for (const Case& c : cases) {
        FormatSettings().DecimalSeparator = c.separator;
        FormatSettings().ThousandSeparator = c.separator == ',' ? '.' : ',';
        e.value.SetAsVariant(c.stored);
        e.displayUnit.SetAsVariant(c.displayUnit);
        e.decimals.SetAsVariant(c.decimals);
        EXPECT_EQ(e.value.Text(), c.text) << c.text;
        EXPECT_EQ(e.value.DisplayText(), c.text) << c.text;
    }
}

TEST(ConvertField, TypedTextIsANumberWithAnOptionalUnitStoredInTheStoreUnit) {
    TFormatSettingsScope scope;
    Exam e;
    struct Case {
        const char* text;
        char separator;
        double stored;
    } cases[] = {
        {"201.08", '.', 201.08 / 38.67},  // the display unit
        {"5.2 mmol/l", '.', 5.2},
        {"  5.2MMOL/L ", '.', 5.2},
        {"5,2 mmol/l", ',', 5.2},
        {"1,5", ',', 1.5 / 38.67},
        {"100 g/l", '.', 100 / 0.3867},
        {"-38.67", '.', -1},
        {"+38.67mg/dl", '.', 1},
        {"", '.', 0},   // clearing stores 0 converted from the display unit
    };
    for (const Case& c : cases) {
        FormatSettings().DecimalSeparator = c.separator;
        FormatSettings().ThousandSeparator = c.separator == ',' ? '.' : ',';
        e.value.SetAsFloat(99);
        e.value.SetText(c.text);
        EXPECT_FALSE(e.value.IsNull()) << c.text;
        EXPECT_DOUBLE_EQ(e.value.AsFloat(), c.stored) << c.text;
    }
    // A number part that does not read whole is refused, not taken as 0 or as its first digits.
    FormatSettings().DecimalSeparator = '.';
    FormatSettings().ThousandSeparator = ',';
    for (const char* text : {",", "1,000", "5,5", "1e22", "1E+3 mg/dl", "5.5.1", "abc", "--1", "-"}) {
        e.value.SetAsFloat(99);
        EXPECT_EQ(RaisedBy([&] { e.value.SetText(text); }),
                  Raise<EConvertError>("'" + std::string(text) + "' is not a valid floating point value"));
        EXPECT_EQ(e.value.AsFloat(), 99) << text;
    }
    // A formula works forward: degrees typed in C are stored in F.
    e.category.SetAsString("Temp");
    e.storeUnit.SetAsString("F");
    e.displayUnit.SetAsString("C");
    e.value.SetText("100");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 212);
}

TEST(ConvertField, AFailedConversionLeavesTheStoredValueAndSaysWhy) {
    Exam e;
    e.value.SetAsFloat(5.2);
    EXPECT_EQ(ErrorOf([&] { e.value.SetText("5 abc"); }), "Cannot convert between abc and mmol/l.");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 5.2);

    // A number the region cannot read is said as such, never stored as 0 or split into a number
    // and a "unit" of its own digits.
    {
        TFormatSettingsScope scope;
        struct Case {
            const char* text;
            char decimal, thousand;
            const char* error;
        } cases[] = {
            {"5.4", ',', ',', "'5.4' is not a valid floating point value"},     // not 5 in a unit ".4"
            {"5.4 mmol/l", ',', ',', "'5.4 mmol/l' is not a valid floating point value"},
            {"5.4", ',', '.', "'5.4' is not a valid floating point value"},
            {"1,000", '.', ',', "'1,000' is not a valid floating point value"},  // not 0
            {",", '.', ',', "',' is not a valid floating point value"},
        };
        for (const Case& c : cases) {
            FormatSettings().DecimalSeparator = c.decimal;
            FormatSettings().ThousandSeparator = c.thousand;
            EXPECT_EQ(RaisedBy([&] { e.value.SetText(c.text); }), Raise<EConvertError>(c.error)) << c.text;
            EXPECT_DOUBLE_EQ(e.value.AsFloat(), 5.2) << c.text;
        }
    }

    e.category.SetAsString("Glucose");
    EXPECT_EQ(ErrorOf([&] { e.value.SetText("5"); }), "Category not found.");  // never with the name
    EXPECT_EQ(ErrorOf([&] { (void)e.value.Text(); }), "Category not found.");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 5.2);

    // The backward direction of a formula has no rule.
    e.category.SetAsString("Temp");
    e.storeUnit.SetAsString("C");
    e.displayUnit.SetAsString("F");
    EXPECT_EQ(ErrorOf([&] { e.value.SetText("212"); }), "Cannot convert between F and C.");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 5.2);

    // Unassigned category or store unit fields: named by the field's component name when it has one.
    e.value.SetStoreUnitField(nullptr);
    EXPECT_EQ(ErrorOf([&] { (void)e.value.GetStoreUnit(); }),
              "ExamValue: Display, Decimals, Category og Store field not assigned.");
    e.value.Name.clear();
    e.value.SetStoreCategoryField(nullptr);
    EXPECT_EQ(ErrorOf([&] { e.value.ConvertValue("a", "b", 1); }),
              "Display, Decimals, Category og Store field not assigned.");
    // Without a store category the value passes unchanged.
    TVTConvertFloatField plain;
    plain.SetStoreCategoryField(&e.displayUnit);
    e.displayUnit.Clear();
    EXPECT_EQ(plain.ConvertValue("x", "y", 7), 7);
}

TEST(ConvertField, WithoutConversionTheFieldIsAPlainFloatFieldOrItsDeactiveEvents) {
    Exam e;
    // Each way of switching conversion off, given as a change to the working record.
    struct Case {
        const char* why;
        void (*off)(Exam&);
    } cases[] = {
        {"switched off", [](Exam& x) { x.value.ConvertActive = false; }},
        {"no converter", [](Exam& x) { x.value.SetConverter(nullptr); }},
        {"empty store unit", [](Exam& x) { x.storeUnit.SetAsString(""); }},
        {"null store category", [](Exam& x) { x.category.Clear(); }},
        {"no store unit field", [](Exam& x) { x.value.SetStoreUnitField(nullptr); }},
        {"risk unit type 2", [](Exam& x) { x.riskType.SetAsInteger(2); }},
        {"risk unit type null", [](Exam& x) { x.riskType.Clear(); }},
        {"no risk unit type field", [](Exam& x) { x.value.SetRiskUnitTypeField(nullptr); }},
    };
    for (const Case& c : cases) {
        Exam x;
        ASSERT_TRUE(x.value.IsConvertActive());
        c.off(x);
        EXPECT_FALSE(x.value.IsConvertActive()) << c.why;
        EXPECT_EQ(x.value.Text(), "5.2") << c.why;
        x.value.SetText("201.08");
        EXPECT_DOUBLE_EQ(x.value.AsFloat(), 201.08) << c.why;
        EXPECT_EQ(ErrorOf([&] { x.value.SetText("5 mmol/l"); }), "'5 mmol/l' is not a valid floating point value")
            << c.why;
        x.value.SetText("");
        EXPECT_TRUE(x.value.IsNull()) << c.why;
        EXPECT_EQ(x.value.Text(), "") << c.why;

        // The deactive events take over the text work.
        std::vector<std::string> log;
        x.value.OnDeactiveGetText = [&](TField& f, std::string& text, bool display) {
            text = "off:" + f.AsString() + (display ? ":display" : ":edit");
        };
        x.value.OnDeactiveSetText = [&](TField& f, const std::string& text) {
            log.push_back("set " + text);
            f.SetAsFloat(static_cast<double>(text.size()));
        };
        x.value.SetText("abc def");
        EXPECT_EQ(log, std::vector<std::string>{"set abc def"}) << c.why;
        EXPECT_EQ(x.value.Text(), "off:7:edit") << c.why;
        EXPECT_EQ(x.value.DisplayText(), "off:7:display") << c.why;
    }
    // A risk with unit type 1 converts, with the deactive events set or not.
    e.value.OnDeactiveGetText = [](TField&, std::string& text, bool) { text = "never"; };
    e.value.OnDeactiveSetText = [](TField&, const std::string&) { FAIL() << "deactive set text called"; };
    EXPECT_EQ(e.value.Text(), "201.08");
    e.value.SetText("38.67");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 1);
}

TEST(ConvertField, TheAlwaysEventsRunAroundBothPaths) {
    Exam e;
    std::vector<std::string> log;
    e.value.OnAlwaysSetText = [&](TField&, const std::string& text) { log.push_back("always set " + text); };
    e.value.OnDeactiveSetText = [&](TField&, const std::string& text) { log.push_back("deactive set " + text); };
    e.value.OnAlwaysGetText = [&](TField&, std::string& text, bool display) {
        log.push_back("always get " + text);
        if (display) text += " mg/dl";
    };

    // Writing: the always event sees the text before the change (itself passed through the
    // always get event), then the value is converted and stored.
    e.value.SetText("38.67 mg/dl");
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"always get 201.08", "always set 201.08"}));
    log.clear();
    EXPECT_EQ(e.value.Text(), "38.67");
    EXPECT_EQ(e.value.DisplayText(), "38.67 mg/dl");
    EXPECT_EQ(log, (std::vector<std::string>{"always get 38.67", "always get 38.67"}));

    log.clear();
    e.value.ConvertActive = false;
    e.value.SetText("2");
    EXPECT_EQ(log, (std::vector<std::string>{"always get 1", "always set 1", "deactive set 2"}));
    EXPECT_DOUBLE_EQ(e.value.AsFloat(), 1);  // the deactive event stored nothing
    log.clear();
    EXPECT_EQ(e.value.DisplayText(), "1 mg/dl");
    EXPECT_EQ(log, std::vector<std::string>{"always get 1"});
}

TEST(ConvertField, RiskFieldShowsRangeBoundsInTheDisplayUnit) {
    Exam e;
    IDisplayConversion& conversion = e.value;
    EXPECT_DOUBLE_EQ(conversion.StoreToDisplay(2), 77.34);
    e.riskType.SetAsInteger(2);  // enumerated risks never convert
    EXPECT_DOUBLE_EQ(conversion.StoreToDisplay(2), 2);
}

TEST(ConvertField, EveryCharacterMayBeTypedSoUnitsCanFollowTheNumber) {
    Exam e;
    TFloatField plain;
    for (char32_t c : {U'm', U'/', U' ', U'µ', U'Å'}) {
        EXPECT_TRUE(e.value.IsValidChar(c));
        EXPECT_FALSE(plain.IsValidChar(c));
    }
    for (char32_t c : {U'7', U'-', U'.'}) EXPECT_TRUE(plain.IsValidChar(c));
}

TEST(ConvertField, ReferencesClearThemselvesWhenTheirObjectsAreDestroyed) {
    Exam e;
    // The unit fields live in another record set that goes first.
    auto units = std::make_unique<TClientDataSet>();
    auto& category = units->CreateField<TStringField>("StoreCategory", TFieldKind::fkData, 20);
    auto& storeUnit = units->CreateField<TStringField>("StoreUnit", TFieldKind::fkData, 20);
    auto& displayUnit = units->CreateField<TStringField>("DisplayUnit", TFieldKind::fkData, 20);
    auto& decimals = units->CreateField<TIntegerField>("DisplayDecimals");
    auto& riskType = units->CreateField<TSmallintField>("RiskType");
    units->CreateDataSet();
    units->AppendRecord({"Chol", "mmol/l", "mg/dl", 1, 1});
    e.value.SetStoreCategoryField(&category);
    e.value.SetStoreUnitField(&storeUnit);
    e.value.SetDisplayUnitField(&displayUnit);
    e.value.SetDisplayDecimalsField(&decimals);
    e.value.SetRiskUnitTypeField(&riskType);
    // The same field referenced twice is forgotten in both places.
    e.value.SetDisplayUnitField(&storeUnit);
    EXPECT_EQ(e.value.Text(), "5.2");
    e.value.SetDisplayUnitField(&displayUnit);
    EXPECT_EQ(e.value.Text(), "201.1");

    units.reset();
    EXPECT_EQ(e.value.StoreCategoryField(), nullptr);
    EXPECT_EQ(e.value.StoreUnitField(), nullptr);
    EXPECT_EQ(e.value.DisplayUnitField(), nullptr);
    EXPECT_EQ(e.value.DisplayDecimalsField(), nullptr);
    EXPECT_EQ(e.value.RiskUnitTypeField(), nullptr);
    EXPECT_FALSE(e.value.IsConvertActive());
    EXPECT_EQ(e.value.Text(), "5.2");

    e.converter.reset();
    EXPECT_EQ(e.value.Converter(), nullptr);
    EXPECT_EQ(e.value.Text(), "5.2");
}

TEST(ConvertField, AFieldDestroyedFirstLeavesNoReferenceBehind) {
    auto converter = std::make_unique<TUnitConverter>();
    TStringField unit;
    {
        TClientDataSet ds;
        auto& value = ds.CreateField<TVTRiskField>("Value");
        value.SetConverter(converter.get());
        value.SetStoreUnitField(&unit);
        value.SetDisplayUnitField(&unit);
    }
    converter.reset();  // must not tell the destroyed field
}
