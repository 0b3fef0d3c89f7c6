// Values and fields: Variant conversions, field text and its handlers, required and read-only
// checks with their messages, calculated and lookup fields, persistent fields and FieldByName.
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"

#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::ErrorOf;

// Checks values first and then whole field layouts; the data set cases each build their own
// in-memory sets, so no state passes between them. Values go in through the field setters while a
// set is inserting or editing, Post stores them, and the same field objects read them back for
// whichever record is current. That is why field references are taken once and reused across
// moves, edits and cancels. Refusals are compared by their full message through ErrorOf, so a
// changed wording fails here just as changed behaviour does.
TEST(Variant, ConversionsAndErrors) {
    EXPECT_EQ(Variant(2.5).AsString(), "2.5");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant(int64_t(42)).AsString(), "42");
    EXPECT_EQ(Variant().AsString(), "");
    // The expected text comes from DateToStr rather than a literal, so the check does not depend
    // on the date format in force.
    EXPECT_EQ(Variant::DateTime(EncodeDate(2020, 3, 4)).AsString(), DateToStr(EncodeDate(2020, 3, 4)));
    EXPECT_DOUBLE_EQ(Variant("1.5").AsFloat(), 1.5);
    EXPECT_EQ(Variant("17").AsInteger(), 17);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // ties to even
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_EQ(ErrorOf([] { (void)Variant("abc").AsFloat(); }), "'abc' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([] { (void)Variant("x1").AsInteger(); }), "'x1' is not a valid integer value");
    // A null value reads as empty text but refuses to become a number. A null field is more
    // lenient: its AsFloat gives 0.0, as the field tests below expect.
    EXPECT_EQ(ErrorOf([] { (void)Variant().AsFloat(); }), "Could not convert variant of type (Null) into type (Double)");
    // Null sorts below every number tried here, zero included; index order relies on the same rule
    // to put records without a value first.
    EXPECT_LT(CompareVariants(Variant(), Variant(0)), 0);
    EXPECT_EQ(CompareVariants(Variant("abc"), Variant("ABC"), true), 0);
    EXPECT_NE(CompareVariants(Variant("abc"), Variant("ABC"), false), 0);
    // Case folding has to reach beyond ASCII: these letters take more than one byte in UTF-8, so
    // folding single bytes would not make them equal.
    EXPECT_EQ(CompareVariants(Variant("æble"), Variant("ÆBLE"), true), 0);
    EXPECT_EQ(CompareVariants(Variant(int64_t(2)), Variant(2.0)), 0);
    EXPECT_TRUE(Variant(int64_t(2)) == Variant(2.0));
    // Integer and float compare by value, but text is not converted for a comparison, although "2"
    // would convert to 2 if asked.
    EXPECT_FALSE(Variant("2") == Variant(2));
}

namespace {

// Gives a test an open, empty set with one field of each type it needs. Name is limited to 5
// characters and is the only required field, so a record that leaves it null cannot normally be
// posted. The definitions must all be added before CreateDataSet, which builds the fields from
// them.
struct Table {
    TClientDataSet ds;
    Table() {
        ds.FieldDefs().Add("Id", TFieldType::ftAutoInc);
        ds.FieldDefs().Add("Name", TFieldType::ftString, 5, true);
        ds.FieldDefs().Add("Value", TFieldType::ftFloat);
        ds.FieldDefs().Add("Small", TFieldType::ftSmallint);
        ds.FieldDefs().Add("Flag", TFieldType::ftBoolean);
        ds.FieldDefs().Add("When", TFieldType::ftDate);
        ds.FieldDefs().Add("Note", TFieldType::ftMemo);
        ds.CreateDataSet();
    }
};

}  // namespace

TEST(DataSetFields, TextOfEachFieldType) {
    Table t;
    TClientDataSet& ds = t.ds;
    ds.Append();
    ds.FieldByName("name").SetAsString("abcdefg");  // case-insensitive name, cut at the size
    ds.FieldByName("Value").SetAsString("3.25");
    ds.FieldByName("Small").SetText("12");
    ds.FieldByName("Flag").SetText("f");
    // The added 0.5 is half a day, so the value handed in is noon and the check after Post can
    // tell whether the time part was dropped.
    ds.FieldByName("When").SetAsDateTime(EncodeDate(2021, 5, 6) + 0.5);
    ds.FieldByName("Note").SetAsString("line1\r\nline2");
    ds.Post();
    // Id was not assigned above; the auto-increment field numbered the first record itself.
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "abcde");
    EXPECT_EQ(ds.FieldByName("Value").Text(), "3.25");
    EXPECT_EQ(ds.FieldByName("Small").AsInteger(), 12);
    EXPECT_FALSE(ds.FieldByName("Flag").AsBoolean());
    EXPECT_EQ(ds.FieldByName("Flag").AsString(), "False");
    EXPECT_EQ(ds.FieldByName("When").AsDateTime(), EncodeDate(2021, 5, 6));  // a date keeps no time
    EXPECT_EQ(ds.FieldByName("Note").AsString(), "line1\r\nline2");

    // The cast is unchecked and holds only because an ftFloat definition creates a TFloatField;
    // changing the type in Table would make it invalid.
    auto& value = static_cast<TFloatField&>(ds.FieldByName("Value"));
    value.DisplayFormat = "#,##0.0";
    value.EditFormat = "0.000";
    // 3.25 is exact in binary and lies midway between 3.2 and 3.3. Display rounding takes it up,
    // whereas Variant's integer conversion sends ties to the even neighbour.
    EXPECT_EQ(value.DisplayText(), "3.3");
    // Text follows EditFormat and DisplayText follows DisplayFormat, so one stored value has two
    // texts.
    EXPECT_EQ(value.Text(), "3.250");
    auto& flag = static_cast<TBooleanField&>(ds.FieldByName("Flag"));
    // The text for true comes first and the text for false second, so the stored false shows as
    // "Nej".
    flag.SetDisplayValues("Ja;Nej");
    EXPECT_EQ(flag.DisplayText(), "Nej");
    ds.Edit();
    // Input is matched against the display texts without regard to case.
    flag.SetText("ja");
    EXPECT_TRUE(flag.AsBoolean());
    EXPECT_EQ(ErrorOf([&] { flag.SetText("maybe"); }), "'maybe' is not a valid boolean value for field 'Flag'");
    // A value too large for 16 bits is refused instead of wrapping round to 40000 - 65536 =
    // -25536.
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Small").SetAsInteger(40000); }),
              "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Small").SetText("1x"); }), "'1x' is not a valid integer value");
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Value").SetText("1,,2"); }), "'1,,2' is not a valid floating point value");
    ds.FieldByName("Value").SetText("");
    EXPECT_TRUE(ds.FieldByName("Value").IsNull());
    EXPECT_EQ(ds.FieldByName("Value").AsFloat(), 0.0);
    EXPECT_EQ(ErrorOf([&] { (void)ds.FieldByName("Nope"); }), "Field 'Nope' not found");
    // FindField reports an unknown name with a null pointer where FieldByName raises, so its
    // result must be tested before use.
    EXPECT_EQ(ds.FindField("Nope"), nullptr);
    ds.Cancel();
}

TEST(DataSetFields, RequiredReadOnlyAndHandlers) {
    Table t;
    TClientDataSet& ds = t.ds;
    TField& name = ds.FieldByName("Name");
    // Messages name the field by its DisplayLabel once one is set, which is why they say 'Navn'
    // below.
    name.DisplayLabel = "Navn";
    ds.Append();
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Field 'Navn' must have a value");
    // A refused Post leaves the set inserting, so the same record can be put right and posted
    // again.
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    name.ReadOnly = true;
    EXPECT_EQ(ErrorOf([&] { name.SetAsString("x"); }), "Field 'Navn' cannot be modified");
    EXPECT_FALSE(name.CanModify());
    ds.Post();  // a read-only required field is not checked
    name.ReadOnly = false;

    std::vector<std::string> calls;
    TField& value = ds.FieldByName("Value");
    // Runs before the value is stored, yet the field already reads as the proposed value. Throwing
    // from here refuses the change.
    value.OnValidate = [&](TField& f) {
        calls.push_back("validate " + f.AsString());  // reads the new value
        if (f.AsFloat() < 0) throw EDatabaseError("negative");
    };
    value.OnChange = [&](TField& f) { calls.push_back("change " + f.AsString()); };
    // DisplayText passes true for display and Text passes false. Reading AsString inside the
    // handler does not call it again.
    value.OnGetText = [](TField& f, std::string& text, bool display) {
        text = (display ? "D:" : "E:") + f.AsString();
    };
    // The handler stores through SetAsFloat, which does not come back here. SetText("2") therefore
    // stores 2 * 2 = 4, and validation and change both see 4.
    value.OnSetText = [](TField& f, const std::string& text) { f.SetAsFloat(StrToFloat(text) * 2); };
    ds.Edit();
    value.SetText("2");
    EXPECT_EQ(calls, (std::vector<std::string>{"validate 4", "change 4"}));
    EXPECT_EQ(value.Text(), "E:4");
    EXPECT_EQ(value.DisplayText(), "D:4");
    // SetAsFloat bypasses OnSetText, so -1 reaches the validation undoubled.
    EXPECT_EQ(ErrorOf([&] { value.SetAsFloat(-1); }), "negative");
    EXPECT_EQ(value.AsFloat(), 4.0);  // a refused value is not stored
    EXPECT_TRUE(ds.Modified());
    ds.Cancel();
    EXPECT_TRUE(value.IsNull());
}

TEST(DataSetFields, CalculatedAndLookupFields) {
    // Computed on every record load, or (lazily) when first read: the values are the same.
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "eager");
        TClientDataSet risks;
        risks.FieldDefs().Add("Risk id", TFieldType::ftInteger);
        risks.FieldDefs().Add("Enabled", TFieldType::ftBoolean);
        risks.SetIndexFieldNames("Risk id");
        risks.CreateDataSet();
        risks.AppendRecord({4, true});
        risks.AppendRecord({8, false});

        TClientDataSet exam;
        exam.FieldDefs().Add("Risk id", TFieldType::ftInteger);
        exam.FieldDefs().Add("Examination", TFieldType::ftFloat);
        // Calculated and lookup fields are created by hand before opening, while the two data
        // fields still come from the definitions. That gives the four fields counted below.
        auto& doubled = exam.CreateField<TFloatField>("Doubled", TFieldKind::fkCalculated);
        auto& enabled = exam.CreateField<TBooleanField>("Enabled", TFieldKind::fkLookup);
        enabled.LookupDataSet = &risks;
        enabled.KeyFields = "Risk id";
        enabled.LookupKeyFields = "Risk id";
        enabled.LookupResultField = "Enabled";
        int calcs = 0;
        // The set is in dsCalcFields during the call, and the handler may then write to Doubled.
        // When Examination is null it writes nothing, so Doubled must have been cleared beforehand
        // or it would keep the value of another record.
        exam.OnCalcFields = [&](TDataSet& d) {
            ++calcs;
            EXPECT_EQ(d.State(), TDataSetState::dsCalcFields);
            if (!d.FieldByName("Examination").IsNull())
                d.FieldByName("Doubled").SetAsFloat(d.FieldByName("Examination").AsFloat() * 2);
        };
        exam.LazyCalcFields = lazy;
        exam.CreateDataSet();
        ASSERT_EQ(exam.FieldCount(), 4);
        EXPECT_EQ(exam.Fields()[0].FieldName, "Risk id");  // data fields first, calculated after
        // The values fill the fields in order, so the two given here land in the data fields
        // because those come first.
        exam.AppendRecord({4, 1.5});
        exam.AppendRecord({8, 2.0});
        exam.AppendRecord({5, Variant()});
        exam.First();
        EXPECT_EQ(doubled.AsFloat(), 3.0);
        EXPECT_TRUE(enabled.AsBoolean());
        exam.Next();
        EXPECT_EQ(doubled.AsFloat(), 4.0);
        EXPECT_FALSE(enabled.AsBoolean());
        exam.Next();
        EXPECT_TRUE(doubled.IsNull());
        EXPECT_TRUE(enabled.IsNull());  // no risk 5
        exam.Edit();
        exam.FieldByName("Examination").SetAsFloat(10);  // AutoCalcFields recomputes while editing
        EXPECT_EQ(doubled.AsFloat(), 20.0);
        exam.Cancel();
        EXPECT_TRUE(doubled.IsNull());
        EXPECT_GT(calcs, 0);
        // Calculated fields can be filtered on and located.
        EXPECT_TRUE(exam.Locate("Doubled", Variant(4.0)));
        EXPECT_EQ(exam.FieldByName("Risk id").AsInteger(), 8);
        // Doubled is 3.0, 4.0 and null over the three records; the null fails the comparison, so
        // only 4.0 passes.
        exam.SetFilter("Doubled > 3.5");
        exam.SetFiltered(true);
        EXPECT_EQ(exam.RecordCount(), 1);
        // Moving over records without reading a calculated field computes nothing when lazy.
        exam.SetFiltered(false);
        // Reset after the filter is off, since filtering on Doubled has to compute it.
        calcs = 0;
        exam.First();
        exam.Next();
        // Checks both modes at once: lazy must not have computed anything, eager must have.
        EXPECT_EQ(calcs == 0, lazy);
        // This first read triggers the pending calculation in lazy mode, and it must be for the
        // current record, risk 8.
        EXPECT_EQ(doubled.AsFloat(), 4.0);
        EXPECT_FALSE(enabled.AsBoolean());
        EXPECT_GT(calcs, 0);
    }
}

TEST(DataSetFields, PersistentFieldsMustMatchTheDefinitions) {
    TClientDataSet ds;
    auto& id = ds.CreateField<TIntegerField>("Id");
    auto& name = ds.CreateField<TStringField>("Name", TFieldKind::fkData, 10);
    ds.CreateDataSet();  // definitions made from the persistent fields
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    ds.AppendRecord({1, "a"});
    EXPECT_EQ(id.AsInteger(), 1);
    EXPECT_EQ(name.AsString(), "a");
    // Fields can be reordered while the set is open; references such as id and name refer to the
    // field, not to its position.
    name.SetIndex(0);
    EXPECT_EQ(ds.Fields()[0].FieldName, "Name");
    TDataPacket p = ds.Data();
    TClientDataSet other;
    other.CreateField<TFloatField>("Id");
    // "Expecting" names the type of the field created beforehand and "actual" the type found in
    // the packet.
    EXPECT_EQ(ErrorOf([&] { other.SetData(p); }), "Type mismatch for field 'Id', expecting: Float actual: Integer");
    // The mismatch is found before the set opens, so a refused packet leaves it closed.
    EXPECT_FALSE(other.Active());
    TClientDataSet unknown;
    unknown.FieldDefs().Add("X", TFieldType::ftUnknown);
    // The unknown type is accepted by Add and refused only when the set is created.
    EXPECT_EQ(ErrorOf([&] { unknown.CreateDataSet(); }), "Field 'X' is of an unknown type");
    TClientDataSet none;
    EXPECT_EQ(ErrorOf([&] { none.Open(); }), "Missing data provider or data packet");
}
