// The risk-keyed lists: pick entries from definitions and from a country's names table, their
// text and number conversions, compiled risk expressions with their error prefixes and the
// loading of an expression column, and the tagged integer list.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "core/db/Database.h"
#include "core/db/SVTable.h"
#include "model/risk/VTExprList.h"
#include "model/country/VTIntegerList.h"
#include "model/country/VTPickList.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using velto::test::ErrorOf;

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : "|") + item;
    return s;
}

// The class and message of what an action raises, "(no error)" when nothing.
std::string RaisedOf(const std::function<void()>& action) {
    const test::TRaised raised = test::RaisedBy(action);
    return raised.Class.empty() ? "(no error)" : raised.Class + " " + raised.Message;
}

// Sets the process-wide decimal separator for a test and puts it back afterwards.
struct SeparatorScope {
    explicit SeparatorScope(char separator) : saved(FormatSettings().DecimalSeparator) {
        FormatSettings().DecimalSeparator = separator;
    }
    ~SeparatorScope() { FormatSettings().DecimalSeparator = saved; }
    char saved;
};

}  // namespace

// ---- risk list ---------------------------------------------------------------------------

TEST(RiskList, FindsTheFirstItemOfARiskAndClears) {
    TRiskList list;
    list.AddRisk(3);
    TRiskItem& first = list.AddRisk(5);
    list.AddRisk(5);
    EXPECT_EQ(list.FindRisk(5), &first);
    EXPECT_EQ(list.FindRisk(4), nullptr);
    EXPECT_EQ(list.Items(2).RiskId, 5);
    EXPECT_EQ(ErrorOf([&] { list.Items(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ErrorOf([&] { list.Items(-1); }), "List index out of bounds (-1)");
    list.ClearItems();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FindRisk(3), nullptr);
}

// ---- pick list ---------------------------------------------------------------------------

TEST(PickList, AddPickFillsTheEntryOrNamesTheRiskInTheError) {
    struct Case {
        std::string definition;
        char separator;
        std::string values, source;
        int decimals;  // the risk gives 3
        std::string raised;
    } cases[] = {
        {"(0;3;0.5)", '.', "0.0|0.5|1.0|1.5|2.0|2.5|3.0", "0.0|0.5|1.0|1.5|2.0|2.5|3.0", 1, "(no error)"},
        {"(0;3;0.5)", ',', "0,0|0,5|1,0|1,5|2,0|2,5|3,0", "0,0|0,5|1,0|1,5|2,0|2,5|3,0", 1, "(no error)"},
        {"(1;2;0.3)", '.', "1.0|1.3|1.6|1.9", "1.0|1.3|1.6|1.9", 1, "(no error)"},
        {"['Non smoker';0],['Smoker';1]", '.', "Non smoker|Smoker", "0|1", 3, "(no error)"},
        {"[Non smoker;0]", '.', "Nonsmoker", "0", 3, "(no error)"},
        {"[a;1.5]", ',', "a", "1,5", 3, "(no error)"},
        // Errors keep their class; what was read before them stays in the entry.
        {"[a;1],(0;3;0)", '.', "a", "1", 3, "EValueError 7: Floating point division by zero"},
        {"(0;3;-1)", '.', "", "", 3, "EValueError 7: Invalid floating point operation"},
        {"[a;1],(0;3", '.', "a", "1", 3, "EValueError 7: '';'' expected on line 1"},
        {"Smoker", '.', "", "", 3, "EValueError 7: Comma expected"},
        {"(1-2;3;1)", '.', "", "", 3, "EConvertError 7: '1-2' is not a valid floating point value"},
    };
    SeparatorScope user('.');
    for (const Case& c : cases) {
        TPickList list;
        list.Separator = c.separator;
        EXPECT_EQ(RaisedOf([&] { list.AddPick(7, c.definition, "mmol/l", 3, 2); }), c.raised) << c.definition;
        ASSERT_EQ(list.Count(), 1) << c.definition;
        const TPickItem& item = list.Picks(0);
        EXPECT_EQ(item.RiskId, 7);
        EXPECT_EQ(item.RiskType, 2);
        EXPECT_EQ(item.StoreUnit, "mmol/l");
        EXPECT_EQ(Join(item.Values), c.values) << c.definition;
        EXPECT_EQ(Join(item.Source), c.source) << c.definition;
        EXPECT_EQ(item.Decimals, c.decimals) << c.definition;
        EXPECT_EQ(FormatSettings().DecimalSeparator, '.') << c.definition;
    }
}

TEST(PickList, SeparatorStartsAsTheUsersAndFindPickTakesTheFirstEntry) {
    SeparatorScope user(',');
    TPickList list;
    EXPECT_EQ(list.Separator, ',');
    TPickItem& first = list.AddPick(4, "[a;1]", "", 0, 2);
    list.AddPick(4, "[b;1]", "", 0, 2);
    EXPECT_EQ(list.FindPick(4), &first);
    EXPECT_EQ(list.FindPick(5), nullptr);
}

TEST(PickItem, TextOfAndValueOf) {
    TPickList list;
    list.Separator = '.';
    TPickItem& smoking = list.AddPick(6, "['Non smoker';0],['Smoker';1]", "", 0, 2);
    TPickItem& chol = list.AddPick(2, "", "mmol/l", 2, 1);
    TPickItem& plain = list.AddPick(9, "", "", 10, 0);
    SeparatorScope user('.');

    struct TextCase {
        const TPickItem* item;
        double x;
        std::string text;
    } texts[] = {
        {&smoking, 1, "Smoker"},
        {&smoking, 0, "Non smoker"},
        {&smoking, 2, "0"},
        {&chol, 5.2, "5.20"},
        {&chol, 5.125, "5.13"},
        {&plain, 1234567890.123456789, "1234567890.1234600000"},
    };
    for (const TextCase& c : texts) EXPECT_EQ(c.item->TextOf(c.x), c.text) << c.x;

    struct ValueCase {
        const TPickItem* item;
        std::string text;
        double value;
        std::string raised;
    } values[] = {
        {&smoking, "smoker", 1, "(no error)"},
        {&smoking, "SMOKER", 1, "(no error)"},
        {&smoking, "Non smoker", 0, "(no error)"},
        {&smoking, "Sometimes", 0, "(no error)"},
        {&chol, "5.2 mmol/l", 5.2, "(no error)"},
        {&chol, "5.2MMOL/L", 5.2, "(no error)"},
        {&chol, " 6.1 ", 6.1, "(no error)"},
        {&chol, "mmol/l", 0, "EConvertError 'mmol/l' is not a valid floating point value"},
        {&chol, "5,2 mmol/l", 0, "EConvertError '5,2' is not a valid floating point value"},
        {&plain, "3.5 mmol/l", 0, "EConvertError '3.5 mmol/l' is not a valid floating point value"},
    };
    for (const ValueCase& c : values) {
        double value = -1;
        EXPECT_EQ(RaisedOf([&] { value = c.item->ValueOf(c.text); }), c.raised) << c.text;
        if (c.raised == "(no error)") {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(PickItem, PickTextsFollowTheCountrysSeparator) {
    SeparatorScope country(',');
    TPickList list;
    list.Separator = ',';
    TPickItem& item = list.AddPick(11, "['Low';0.5],['High';1.5]", "", 0, 2);
    EXPECT_EQ(item.TextOf(1.5), "High");
    EXPECT_DOUBLE_EQ(item.ValueOf("low"), 0.5);
    TPickItem& range = list.AddPick(12, "(0;1;0.5)", "", 0, 1);
    EXPECT_EQ(range.TextOf(0.5), "0,5");
    EXPECT_DOUBLE_EQ(range.ValueOf("0,5"), 0.5);
}

// ---- loading picks from a country's names -------------------------------------------------

namespace {

// A model database holding the names and risk layouts of the installation data and the rows
// given, with a names table and a risk table open on it.
class PickTables {
public:
    explicit PickTables(const std::string& rows) : dir_("risklists") {
        const std::string file = (dir_.path() / "model.db").string();
        const std::string schema = velto::test::ReadFile(VELTO_DATA_SOURCE_DIR "/model/schema.sql");
        TDatabase::CreateDatabaseFile(file, "", schema + rows);
        db_ = velto::test::OpenTestDatabase("ApplicationAlias", file, "");
        for (TSVTable* table : {static_cast<TSVTable*>(&names), &risks}) table->SetDatabaseName("ApplicationAlias");
        names.SetTableName("Names");
        risks.SetTableName("Risks");
        names.Open();
        risks.Open();
    }

    TSVNameTable names;
    TSVTable risks;

private:
    velto::test::TTempDir dir_;
    std::unique_ptr<TDatabase> db_;
};

}  // namespace

TEST(PickList, LoadPicksTakesUnitsFromTheNamesOrTheRisk) {
    PickTables t(R"sql(
        INSERT INTO "Risks" ("Risk id", "Name", "Type", "Decimals", "UnitName") VALUES
            (2, 'Cholesterol', 1, 1, 'mmol/l'),
            (3, 'Systolic', 1, 0, 'mmHg'),
            (6, 'Smoking', 2, 0, NULL),
            (8, 'Height', 0, 0, 'cm');
        INSERT INTO "Names" ("Country id", "Risk id", "Type", "Name") VALUES
            (1, 2, 1, 'Kolesterol'),
            (1, 2, 2, '(3;4;0.5)'),
            (1, 2, 3, 'mg/dl'),
            (2, 2, 2, '(3;4;1)'),
            (2, 2, 3, 'mmol/L'),
            (1, 3, 2, '(100;120;10)'),
            (1, 3, 3, ''),
            (1, 6, 2, '[No;0],[Yes;1]'),
            (1, 8, 2, '(150;160;5)'),
            (1, 9, 2, '[x;1]');
    )sql");
    TPickList list;
    list.Separator = '.';
    list.LoadPicks(t.names, t.risks);

    struct Expected {
        int riskId, type, decimals;
        std::string unit, values;
    } expected[] = {
        {2, 1, 1, "mg/dl", "3.0|3.5|4.0"},  // the range's step replaces the risk's decimals
        {3, 1, 0, "mmHg", "100|110|120"},   // an empty display unit falls back to the risk's
        {6, 2, 0, "", "No|Yes"},
        {8, 0, 0, "cm", "150|155|160"},     // no display unit row: the risk's
        {9, 0, 0, "", "x"},                 // a risk the model does not know
        {2, 1, 0, "mmol/L", "3|4"},         // the unit of the row's own country
    };
    ASSERT_EQ(list.Count(), 6);
    for (int i = 0; i < list.Count(); ++i) {
        const TPickItem& item = list.Picks(i);
        const Expected& e = expected[i];
        EXPECT_EQ(item.RiskId, e.riskId) << i;
        EXPECT_EQ(item.RiskType, e.type) << i;
        EXPECT_EQ(item.Decimals, e.decimals) << i;
        EXPECT_EQ(item.StoreUnit, e.unit) << i;
        EXPECT_EQ(Join(item.Values), e.values) << i;
    }
    // The names table stays restricted to the definitions, after its last row.
    EXPECT_EQ(t.names.SelectType(), 2);
    EXPECT_TRUE(t.names.Eof());
    EXPECT_EQ(t.names.RecordCount(), 6);

    // Loading again starts from an empty list.
    list.LoadPicks(t.names, t.risks);
    EXPECT_EQ(list.Count(), 6);
}

TEST(PickList, LoadPicksStopsAtAFaultyDefinitionKeepingTheEntriesBefore) {
    PickTables t(R"sql(
        INSERT INTO "Risks" ("Risk id", "Name", "Type", "Decimals", "UnitName") VALUES (2, 'Chol', 1, 1, '');
        INSERT INTO "Names" ("Country id", "Risk id", "Type", "Name") VALUES
            (1, 1, 2, '[a;1]'),
            (1, 2, 2, '[b;2],(1;2;0)'),
            (1, 3, 2, '[c;3]');
    )sql");
    TPickList list;
    EXPECT_EQ(RaisedOf([&] { list.LoadPicks(t.names, t.risks); }), "EValueError 2: Floating point division by zero");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(Join(list.Picks(1).Values), "b");
    EXPECT_EQ(t.names.RiskId(), 2);
}

// ---- expressions -------------------------------------------------------------------------

namespace {

// The expression source of these tests: Fail(n) raises a conversion error, as a callback that
// reads a bad number would.
struct FailingSource {
    FailingSource() {
        source.FuncList().AddFunction("Fail", 1, [](TVarList&, TVarItem&) {
            throw EConvertError("'x' is not a valid floating point value");
        });
    }
    TNlExprSource source;
};

}  // namespace

TEST(SolvaneExpr, ErrorsNameTheOwningItemAndKeepTheirClass) {
    FailingSource fs;
    TExprItem item;
    item.Name = "Systolic";
    struct Case {
        std::string text;
        bool owned;
        std::string compiled, evaluated;
    } cases[] = {
        {"Result := (1", true, "EExprError Parser error Systolic: Symbol expected )", ""},
        {"Result := (1", false, "EExprError Symbol expected )", ""},
        {"Result := 0 ^ (0 - 1)", true, "(no error)", "EExprError Runtime error Systolic: Floating point division by zero"},
        {"Result := 0 ^ (0 - 1)", false, "(no error)", "EExprError Floating point division by zero"},
        {"Result := Fail(1)", true, "(no error)",
         "EConvertError Runtime error Systolic: 'x' is not a valid floating point value"},
        {"Result := 2 * 3", true, "(no error)", "(no error)"},
    };
    for (const Case& c : cases) {
        TSolvaneExpr expr(c.owned ? &item : nullptr);
        expr.SetSource(&fs.source);
        expr.SetExpressionText(c.text);
        EXPECT_EQ(RaisedOf([&] { expr.Compile(); }), c.compiled) << c.text;
        if (c.compiled == "(no error)") {
            EXPECT_EQ(RaisedOf([&] { expr.Evaluate(); }), c.evaluated) << c.text;
        }
    }
    EXPECT_EQ(item.Expr->Owner(), &item);
}

namespace {

// A risk table with the columns an expression column is loaded from.
void MakeRiskTable(TClientDataSet& table) {
    table.FieldDefs().Add("Risk id", TFieldType::ftInteger);
    table.FieldDefs().Add("Locale name", TFieldType::ftString, 25);
    table.FieldDefs().Add("Obsolete", TFieldType::ftBoolean);
    table.FieldDefs().Add("Active", TFieldType::ftBoolean);
    table.FieldDefs().Add("Type", TFieldType::ftInteger);
    table.FieldDefs().Add("Group", TFieldType::ftInteger);
    table.FieldDefs().Add("Color", TFieldType::ftInteger);
    table.FieldDefs().Add("Expression", TFieldType::ftMemo);
    table.CreateDataSet();
}

}  // namespace

TEST(ExprList, LoadColumnCompilesActiveRowsInTableOrder) {
    TClientDataSet table;
    MakeRiskTable(table);
    const Variant null;
    table.AppendRecord({5, "Chol", false, true, 1, 1, 255, "x := 2\r\nResult := x * 3"});
    table.AppendRecord({1, "Old", true, true, 1, 1, 0, "Result := ("});    // obsolete
    table.AppendRecord({2, "Off", false, false, 1, 1, 0, "Result := ("});  // not active
    table.AppendRecord({3, "Unset", null, null, 1, 1, 0, "Result := ("});  // active unknown
    table.AppendRecord({4, "Sex", null, true, 2, 2, 16, "x := 1\rResult := x + 1\n"});
    TNlExprSource source;
    TExprList list;
    list.Source = &source;
    list.AddExpression(99, "Stale", {"Result := 0"}, 0, 0, 0);
    list.LoadColumn(table, "Expression");

    EXPECT_TRUE(table.Eof());
    ASSERT_EQ(list.Count(), 2);
    struct Expected {
        int riskId;
        std::string name;
        int typ, group, color;
        double result;
    } expected[] = {{5, "Chol", 1, 1, 255, 6}, {4, "Sex", 2, 2, 16, 2}};
    for (int i = 0; i < 2; ++i) {
        TExprItem& item = list.Exprs(i);
        const Expected& e = expected[i];
        EXPECT_EQ(item.RiskId, e.riskId);
        EXPECT_EQ(item.Name, e.name);
        EXPECT_EQ(item.Typ, e.typ);
        EXPECT_EQ(item.Group, e.group);
        EXPECT_EQ(item.Color, e.color);
        EXPECT_EQ(item.Expr->Source(), &source);
        EXPECT_DOUBLE_EQ(item.Expr->Evaluate().AsNumber(), e.result) << e.name;
    }
    EXPECT_EQ(list.FindExpr(4), &list.Exprs(1));
    EXPECT_EQ(list.FindExpr(99), nullptr);
}

TEST(ExprList, LoadColumnStopsAtACompileError) {
    TClientDataSet table;
    MakeRiskTable(table);
    table.AppendRecord({5, "Chol", false, true, 1, 1, 0, "Result := 1"});
    table.AppendRecord({6, "Smoking", false, true, 2, 1, 0, "Result := (1"});
    table.AppendRecord({7, "Age", false, true, 1, 2, 0, "Result := 1"});
    TNlExprSource source;
    TExprList list;
    list.Source = &source;
    EXPECT_EQ(RaisedOf([&] { list.LoadColumn(table, "Expression"); }),
              "EExprError Parser error Smoking: Symbol expected )");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(table.FieldByName("Risk id").AsInteger(), 6);
}

// ---- integer list ------------------------------------------------------------------------

TEST(IntegerList, AddFindAndCopyWithTag) {
    TIntegerList list(3);
    list.Add(10);
    list.Add(20);
    list.Add(10);
    EXPECT_EQ(list.IndexOf(10), 0);
    EXPECT_EQ(list.IndexOf(20), 1);
    EXPECT_EQ(list.IndexOf(30), -1);
    EXPECT_EQ(list.Values(2), 10);
    EXPECT_EQ(ErrorOf([&] { list.Values(3); }), "List index out of bounds (3)");
    const TIntegerList copy = list;
    EXPECT_EQ(copy.Tag, 3);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(TIntegerItem(7).Value, 7);
}
