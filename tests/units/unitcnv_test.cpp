// The unit converter over an in-memory conversion table: factor rows both ways, the path
// through one common unit and the reversed row that breaks it, formula rows, unit and category
// case, the same-unit shortcut, loading and reloading, and what the converter forgets when the
// objects it points at are destroyed.
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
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

const std::vector<TConversionRow> kRows = {
    {"Chol", "mmol/l", "mg/dl", "38.67"},
    {"CHOL", "mmol/l", "g/l", " 0.3867 "},
    {"Temp", "Celsius", "Fahrenheit", "RESULT := X * 9 / 5 + 32"},
    {"Temp", "Kelvin", "Celsius", "Result := X - 273.15"},
    {"Gluc", "µmol/l", "mmol/l", "0.001"},
    {"Vægt", "kg", "lb", "2.2046"},
    {"Bad", "a", "b", "X := 1"},
    {"Bad", "a", "c", "Result := Max(X, 0)"},
    {"Bad", "a", "d", "Result := X *"},
};

struct Converter {
    std::unique_ptr<TClientDataSet> table;
    std::unique_ptr<TNlExprSource> source = CreateUnitExprSource();
    TUnitConverter converter;
    explicit Converter(const std::vector<TConversionRow>& rows = kRows) : table(MakeConversionTable(rows)) {
        converter.SetExprSource(source.get());
        converter.SetDataSet(table.get());
        converter.SetActive(true);
    }
    double Convert(const std::string& category, const std::string& from, const std::string& to, double x) {
        TUnitCategory* found = converter.FindCategory(category);
        if (!found) throw Exception("no category " + category);
        return found->Convert(from, to, x);
    }
};

}  // namespace

TEST(UnitConverter, ConvertsByFactorsFormulasAndThroughACommonUnit) {
    Converter c;
    struct Case {
        const char *category, *from, *to;
        double x, expected;
    } cases[] = {
        {"Chol", "mmol/l", "mg/dl", 5.2, 5.2 * 38.67},
        {"Chol", "mg/dl", "mmol/l", 201.084, 201.084 / 38.67},   // a factor row backwards
        {"Chol", "mg/dl", "g/l", 100, 100 / 38.67 * 0.3867},     // through mmol/l
        {"Chol", "g/l", "mg/dl", 2, 2 / 0.3867 * 38.67},
        {"chol", "MMOL/L", "Mg/Dl", 1, 38.67},                   // names ignore case
        {"Gluc", "µMOL/L", "MMOL/L", 5000, 5},                   // Latin-1 letters too
        {"VÆGT", "KG", "LB", 10, 22.046},
        {"Temp", "Celsius", "Fahrenheit", 100, 212},             // a formula row
        {"Temp", "kelvin", "celsius", 273.15, 0},
        {"Chol", "kg", "KG", 7.5, 7.5},                          // same unit, even unknown
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(c.Convert(k.category, k.from, k.to, k.x), k.expected) << k.from << " -> " << k.to;
    // A category without rows converts a unit to itself and nothing else.
    TUnitCategory& empty = c.converter.CategoryByName("Empty");
    EXPECT_EQ(empty.Convert("x", "X", 3), 3);
    EXPECT_EQ(ErrorOf([&] { empty.Convert("x", "y", 3); }), "Cannot convert between x and y.");
}

TEST(UnitConverter, FailuresAndTheirMessages) {
    Converter c;
    struct Case {
        const char *category, *from, *to, *message;
    } cases[] = {
        // Formula rows work forward only.
        {"Temp", "Fahrenheit", "Celsius", "Cannot convert between Fahrenheit and Celsius."},
        // Formulas do not chain: Kelvin leads to Celsius, but only a factor row leads back.
        {"Temp", "Kelvin", "Fahrenheit", "Cannot convert between Kelvin and Fahrenheit."},
        {"Chol", "mmol/l", "kg", "Cannot convert between mmol/l and kg."},
        {"Chol", "kg", "mmol/l", "Cannot convert between kg and mmol/l."},
        // Formula errors pass through.
        {"Bad", "a", "b", "Variabel 'RESULT' isn't a number type"},
        {"Bad", "a", "c", "Assignment expected"},  // no named functions
        {"Bad", "a", "d", "The stack dosen't contain 2 numbers"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ErrorOf([&] { c.Convert(k.category, k.from, k.to, 1); }), k.message) << k.from << " -> " << k.to;
}

TEST(UnitConverter, TheFirstRowAcceptingTheSourceDecidesTheIntermediateUnit) {
    // Written from mg/dl, the first row no longer leads mg/dl back to the common unit.
    Converter c({{"Chol", "mg/dl", "mmol/l", "0.02586"}, {"Chol", "mmol/l", "g/l", "0.3867"}});
    EXPECT_EQ(ErrorOf([&] { c.Convert("Chol", "mg/dl", "g/l", 100); }), "Cannot convert between mg/dl and g/l.");
    EXPECT_DOUBLE_EQ(c.Convert("Chol", "mg/dl", "mmol/l", 100), 2.586);
    EXPECT_DOUBLE_EQ(c.Convert("Chol", "g/l", "mg/dl", 1), 1 / 0.3867 / 0.02586);
}

TEST(UnitConverter, NumbersInTheTableAreReadWithAPointWhateverTheUserSeparator) {
    TFormatSettingsScope scope;
    FormatSettings().DecimalSeparator = ',';
    FormatSettings().ThousandSeparator = '.';
    Converter c({{"Chol", "mmol/l", "mg/dl", "38.67"}, {"Temp", "C", "F", "RESULT := X * 1.8 + 32"},
                 {"Odd", "a", "b", "38,67"}});
    EXPECT_TRUE(c.converter.FindCategory("Chol")->Items(0).IsFactor());
    EXPECT_DOUBLE_EQ(c.Convert("Chol", "mmol/l", "mg/dl", 2), 77.34);
    EXPECT_DOUBLE_EQ(c.Convert("Temp", "C", "F", 100), 212);
    // A comma is no decimal separator in the table: the text is a formula, and a wrong one.
    EXPECT_FALSE(c.converter.FindCategory("Odd")->Items(0).IsFactor());
    EXPECT_EQ(ErrorOf([&] { c.Convert("Odd", "a", "b", 1); }), "Assignment expected");
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

TEST(UnitConverter, LoadsCategoriesInFirstAppearanceOrderAndReloadsOnChange) {
    auto table = MakeConversionTable(kRows);
    TUnitConverter converter;
    converter.SetDataSet(table.get());
    EXPECT_EQ(converter.CategoryCount(), 0);  // inactive
    EXPECT_EQ(converter.FindCategory("Chol"), nullptr);

    table->Last();  // an open table is read from its first row
    converter.SetActive(true);
    std::vector<std::string> names;
    for (int i = 0; i < converter.CategoryCount(); ++i) names.push_back(converter.Categories(i).Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Chol", "Temp", "Gluc", "Vægt", "Bad"}));
    TUnitCategory* chol = converter.FindCategory("cHOL");
    ASSERT_NE(chol, nullptr);
    ASSERT_EQ(chol->Count(), 2);
    EXPECT_EQ(chol->Items(1).ToUnit(), "g/l");
    EXPECT_EQ(chol->Items(1).Expression(), " 0.3867 ");
    EXPECT_DOUBLE_EQ(chol->Items(1).Factor(), 0.3867);
    EXPECT_FALSE(converter.FindCategory("Temp")->Items(0).IsFactor());

    // Later changes of the table count only after a reload.
    table->AppendRecord({"Len", "m", "cm", "100"});
    EXPECT_EQ(converter.FindCategory("Len"), nullptr);
    converter.SetActive(false);
    EXPECT_EQ(converter.CategoryCount(), 0);
    converter.SetActive(true);
    ASSERT_NE(converter.FindCategory("len"), nullptr);

    auto other = MakeConversionTable({{"Only", "a", "b", "2"}});
    converter.SetDataSet(other.get());
    EXPECT_EQ(converter.CategoryCount(), 1);
    converter.SetDataSet(nullptr);
    EXPECT_EQ(converter.CategoryCount(), 0);

    // Rows added by code join the categories the same way.
    converter.AddConversion("only", "b", "c", "3");
    converter.AddConversion("Only", "c", "d", "4");
    EXPECT_EQ(converter.CategoryCount(), 1);
    EXPECT_EQ(converter.Categories(0).Name(), "only");
    EXPECT_EQ(converter.Categories(0).Count(), 2);
}

TEST(UnitConverter, ForgetsTheTableAndTheSourceWhenTheyAreDestroyed) {
    auto table = MakeConversionTable(kRows);
    auto source = CreateUnitExprSource();
    TUnitConverter converter;
    converter.SetExprSource(source.get());
    converter.SetDataSet(table.get());
    converter.SetActive(true);
    EXPECT_EQ(converter.ExprSource(), source.get());
    EXPECT_EQ(source->FuncList().Count(), 1);
    EXPECT_EQ(source->FuncList()[0].Name(), "");

    table.reset();
    EXPECT_EQ(converter.DataSet(), nullptr);
    source.reset();
    EXPECT_EQ(converter.ExprSource(), nullptr);
    // What was loaded stays usable, and formulas still run without a source.
    EXPECT_DOUBLE_EQ(converter.FindCategory("Temp")->Convert("Celsius", "Fahrenheit", 0), 32);
    converter.Reload();
    EXPECT_EQ(converter.CategoryCount(), 0);
}

TEST(UnitConverter, NamedFunctionsAreOnlyThereWithAFullSource) {
    Converter c({{"Max", "a", "b", "Result := Max(X, 0)"}});
    EXPECT_EQ(ErrorOf([&] { c.Convert("Max", "a", "b", -2); }), "Assignment expected");
    TNlExprSource full;  // the built-in functions
    c.converter.SetExprSource(&full);
    EXPECT_EQ(c.Convert("Max", "a", "b", -2), 0);
    EXPECT_EQ(c.Convert("Max", "a", "b", 3), 3);
}
