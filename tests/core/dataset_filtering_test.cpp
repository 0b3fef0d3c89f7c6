// Filters of record sets: filter texts, OnFilterRecord, both together, the case-insensitive
// option, and counting/navigation over the records that pass.
#include "core/data/ClientDataSet.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Builds small sets whose ids stand as 7, 3, 5, 9 in insertion order and checks which records
// remain visible under a filter. A condition arrives as text with options, as a handler, or as
// both, and hides nothing until SetFiltered(true). From then on navigation, counting and searching
// see only the accepted records, and setting a new text applies immediately. The ids and
// categories were picked so that each condition leaves a recognisable list.
void Fill(TClientDataSet& ds) {
    ds.FieldDefs().Add("Risk id", TFieldType::ftInteger);
    ds.FieldDefs().Add("Category", TFieldType::ftString, 20);
    ds.FieldDefs().Add("Enabled", TFieldType::ftBoolean);
    ds.CreateDataSet();
    ds.AppendRecord({7, "PATIENT", true});
    ds.AppendRecord({3, "patient", false});
    ds.AppendRecord({5, "Exam", true});
    ds.AppendRecord({9, "PATIENT", true});
    ds.First();
}

// Walks the view from its first record and lists the ids in view order. It moves the cursor and
// leaves it at the end, so position checks must come before the call.
std::string Ids(TClientDataSet& ds) {
    std::string s;
    for (ds.First(); !ds.Eof(); ds.Next()) s += (s.empty() ? "" : ",") + ds.FieldByName("Risk id").AsString();
    return s;
}

}  // namespace

TEST(DataSetFilter, FilterTextsAndOptions) {
    struct Case {
        const char* text;
        TFilterOptionSet options;
        bool byEvent;  // OnFilterRecord accepts odd ids below 9 only
        const char* ids;
    };
    // A trailing asterisk matches a prefix, still respecting case, so 'pat*' finds only "patient";
    // with foNoPartialCompare nothing matches. Where text and handler are both set, a record must
    // pass both: Enabled keeps 7, 5 and 9, then the handler drops 9.
    const std::vector<Case> cases = {
        {"[Risk id] <> 7", 0, false, "3,5,9"},
        {"Enabled and Category='PATIENT'", 0, false, "7,9"},
        {"Enabled and Category='PATIENT'", foCaseInsensitive, false, "7,9"},
        {"Category='PATIENT'", foCaseInsensitive, false, "7,3,9"},
        {"Category='pat*'", 0, false, "3"},
        {"Category='pat*'", foNoPartialCompare, false, ""},
        {"not Enabled or [Risk id] >= 9", 0, false, "3,9"},
        {"", 0, true, "7,3,5"},
        {"Enabled", 0, true, "7,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TClientDataSet ds;
        Fill(ds);
        if (c.byEvent)
            ds.OnFilterRecord = [](TDataSet& d, bool& accept) {
                accept = d.FieldByName("Risk id").AsInteger() < 9;
            };
        ds.SetFilterOptions(c.options);
        ds.SetFilter(c.text);
        ds.SetFiltered(true);
        EXPECT_EQ(Ids(ds), c.ids);
        // Derives the count from the expected list: n one-digit ids with commas take 2n - 1
        // characters, so "3,5,9" gives (5 + 1) / 2 = 3. An id of two digits would break this.
        EXPECT_EQ(ds.RecordCount(), static_cast<int>(std::string(c.ids).empty() ? 0 : (std::string(c.ids).size() + 1) / 2));
        ds.SetFiltered(false);
        EXPECT_EQ(ds.RecordCount(), 4);
    }
}

TEST(DataSetFilter, NavigationSkipsRejectedRecordsAndStaysOnTheLastAccepted) {
    TClientDataSet ds;
    Fill(ds);
    ds.SetFilter("Enabled");
    ds.SetFiltered(true);
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Risk id").AsInteger(), 9);
    // RecNo counts within the view: 9 is the fourth record stored but the third accepted one.
    EXPECT_EQ(ds.RecNo(), 3);
    ds.Prior();
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("Risk id").AsInteger(), 7);
    EXPECT_TRUE(ds.Locate("Risk id", Variant(5)));
    EXPECT_FALSE(ds.Locate("Risk id", Variant(3)));  // filtered out
    EXPECT_EQ(ds.FieldByName("Risk id").AsInteger(), 5);
    ds.SetFilter("[Risk id] > 100");
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecordCount(), 0);
    // Changing the filter text of an active filter takes effect at once.
    ds.SetFilter("[Risk id] = 3");
    EXPECT_EQ(Ids(ds), "3");
    // A posted record that does not pass the filter leaves the view.
    ds.Edit();
    // The active filter asks for id 3, so changing the id to 4 takes the only visible record out
    // of the view once posted.
    ds.FieldByName("Risk id").SetAsInteger(4);
    ds.Post();
    EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSetFilter, BadFilterTextsRaiseAndKeepTheOldFilter) {
    TClientDataSet ds;
    Fill(ds);
    ds.SetFilter("[Risk id] <> 7");
    ds.SetFiltered(true);
    // With the filter active, a new text is checked inside SetFilter, and a failure leaves both
    // the old text and its view in force.
    EXPECT_EQ(RaisedBy([&] { ds.SetFilter("Nope = 1"); }), Raise<EDatabaseError>("Field 'Nope' not found"));
    EXPECT_EQ(ds.Filter(), "[Risk id] <> 7");
    EXPECT_EQ(Ids(ds), "3,5,9");
    TClientDataSet other;
    Fill(other);
    // While the filter is off an incomplete text is accepted; the error comes on activation, which
    // then does not happen.
    other.SetFilter("Enabled and");
    EXPECT_EQ(RaisedBy([&] { other.SetFiltered(true); }),
              Raise<EDatabaseError>("Invalid filter expression: Enabled and"));
    EXPECT_FALSE(other.Filtered());
}

// A filter handler that raises in the middle of a count or a search must not leave the cursor
// on the record it was testing.
TEST(DataSetFilter, AHandlerRaisingDuringAScanLeavesTheCursorWhereItWas) {
    TClientDataSet ds;
    Fill(ds);
    // FindKey needs an active index. The order also becomes 3, 5, 7, 9, which puts 7 directly
    // before 9 for the Prior check at the end of the loop.
    ds.SetIndexFieldNames("Risk id");
    bool raise = false;
    ds.OnFilterRecord = [&raise](TDataSet& d, bool& accept) {
        if (raise && d.FieldByName("Risk id").AsInteger() == 7) throw EDatabaseError("handler failed");
        accept = true;
    };
    ds.SetFiltered(true);
    // Every scan here has to test record 7. Locate and Lookup get that far because the earlier
    // "patient" differs in case from "PATIENT".
    const std::vector<std::pair<const char*, std::function<void()>>> scans = {
        {"RecordCount", [&ds] { (void)ds.RecordCount(); }},
        {"RecNo", [&ds] { (void)ds.RecNo(); }},
        {"Locate", [&ds] { (void)ds.Locate("Category", Variant("PATIENT")); }},
        {"Lookup", [&ds] { (void)ds.Lookup("Category", {Variant("PATIENT")}, "Risk id"); }},
        {"FindKey", [&ds] { (void)ds.FindKey({Variant(7)}); }},
    };
    for (const auto& [name, scan] : scans) {
        // The handler must be disarmed while the cursor is placed, because ordinary moves run it
        // too.
        raise = false;
        ds.Last();  // Risk id 9
        raise = true;
        EXPECT_EQ(RaisedBy(scan), Raise<EDatabaseError>("handler failed")) << name;
        raise = false;
        EXPECT_EQ(ds.FieldByName("Risk id").AsInteger(), 9) << name;
        // Stepping back shows that the real position was restored and not just the field values of
        // record 9.
        ds.Prior();
        EXPECT_EQ(ds.FieldByName("Risk id").AsInteger(), 7) << name;
    }
}
