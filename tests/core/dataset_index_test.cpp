// Indexes of the in-memory record set: order, unique keys, key searches, ranges and Locate.
#include "core/data/ClientDataSet.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Group, Name, Age rows in insertion order.
void Fill(TClientDataSet& ds) {
    ds.FieldDefs().Add("Group", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
    ds.FieldDefs().Add("Age", TFieldType::ftFloat);
    ds.CreateDataSet();
    // The rows are chosen for their edge cases: repeated groups, "al" and "Al" differing only in
    // case, a name starting outside ASCII, and one null age. The expected orders below depend on
    // each of them.
    const std::vector<TVariants> rows = {
        {2, "bo", 40.0}, {1, "Åse", 30.0}, {2, "al", 20.0}, {1, "ib", 50.0}, {3, "Al", 60.0}, {1, "ole", Variant()}};
    for (const auto& r : rows) ds.AppendRecord(r);
    ds.First();
}

// Lists the names in view order and leaves the cursor at the end. Tests that care about the
// position check it first or move again afterwards.
std::string Names(TClientDataSet& ds) {
    std::string s;
    ds.First();
    while (!ds.Eof()) {
        s += (s.empty() ? "" : ",") + ds.FieldByName("Name").AsString();
        ds.Next();
    }
    return s;
}

}  // namespace

TEST(DataSetIndex, OrderFollowsTheActiveIndex) {
    struct Case {
        const char* how;
        std::function<void(TClientDataSet&)> set;
        const char* order;
    };
    // Null ages come first ascending and last descending. Under "Group;Age", group 1 gives null,
    // 30, 50, which is ole, Åse, ib. Case-sensitive text puts "Al" before "al"; without case the
    // two tie, and insertion order decides, so "al" leads.
    const std::vector<Case> cases = {
        {"insertion order", [](TClientDataSet&) {}, "bo,Åse,al,ib,Al,ole"},
        {"IndexFieldNames two fields",
         [](TClientDataSet& d) { d.SetIndexFieldNames("Group;Age"); }, "ole,Åse,ib,al,bo,Al"},
        {"case-sensitive text", [](TClientDataSet& d) { d.SetIndexFieldNames("Name"); }, "Al,al,bo,ib,ole,Åse"},
        {"named descending index",
         [](TClientDataSet& d) {
             // Adding an index only defines it; the order changes when SetIndexName selects it.
             d.AddIndex("ByAgeDesc", "Age", ixDescending);
             d.SetIndexName("ByAgeDesc");
         },
         "Al,ib,bo,Åse,al,ole"},
        {"named case-insensitive index",
         [](TClientDataSet& d) {
             d.AddIndex("ByName", "Name", ixCaseInsensitive);
             d.SetIndexName("ByName");
         },
         "al,Al,bo,ib,ole,Åse"},
        {"back to insertion order",
         [](TClientDataSet& d) {
             d.SetIndexFieldNames("Name");
             d.SetIndexFieldNames("");
         },
         "bo,Åse,al,ib,Al,ole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TClientDataSet ds;
        Fill(ds);
        c.set(ds);
        EXPECT_EQ(Names(ds), c.order);
    }
}

TEST(DataSetIndex, PostsAndDeletesKeepTheIndexAndTheCursorFollowsTheRecord) {
    TClientDataSet ds;
    Fill(ds);
    ds.SetIndexFieldNames("Age");
    ASSERT_TRUE(ds.Locate("Name", Variant("al")));
    ds.Edit();
    // Raising the age from 20 to 99 moves the record from second to last place, and the cursor
    // must go with it.
    ds.FieldByName("Age").SetAsFloat(99);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "al");
    EXPECT_EQ(ds.RecNo(), 6);
    ds.AppendRecord({5, "new", 35.0});
    // Age 35 falls between 30 and 40, so the new record is third, after the null age and 30.
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(Names(ds), "ole,Åse,new,bo,ib,Al,al");
    // Names left the cursor at the end, so it is placed again; record 2 is now Åse.
    ds.SetRecNo(2);
    ds.Delete();
    // After a delete the cursor rests on the record that followed the deleted one.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "new");
    EXPECT_EQ(Names(ds), "ole,new,bo,ib,Al,al");
}

TEST(DataSetIndex, UniqueIndexRefusesDuplicateKeysAndKeepsTheRecordInEdit) {
    TClientDataSet ds;
    ds.FieldDefs().Add("Birth", TFieldType::ftDate);
    ds.FieldDefs().Add("Seq", TFieldType::ftInteger);
    // The index is never selected as the active order, yet its uniqueness is enforced on every
    // Post below. The key is the pair, so equal Birth values are allowed as long as Seq differs.
    ds.AddIndex("Identity", "Birth;Seq", ixUnique);
    ds.CreateDataSet();
    ds.AppendRecord({Variant::DateTime(30000), 1});
    ds.AppendRecord({Variant::DateTime(30000), 2});
    ds.Append();
    ds.FieldByName("Birth").SetAsDateTime(30000);
    ds.FieldByName("Seq").SetAsInteger(1);
    EXPECT_EQ(RaisedBy([&] { ds.Post(); }), Raise<EKeyViolation>("Key violation."));
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    // The refused record is still being inserted with its values, so correcting Seq alone is
    // enough.
    ds.FieldByName("Seq").SetAsInteger(3);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.First();
    ds.Edit();
    // Seq 2 with this Birth already belongs to the second record, so an edit can collide as well
    // as an insert.
    ds.FieldByName("Seq").SetAsInteger(2);
    EXPECT_EQ(RaisedBy([&] { ds.Post(); }), Raise<EKeyViolation>("Key violation."));
    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
    ds.FieldByName("Seq").SetAsInteger(1);  // its own key is no violation
    ds.Post();
    // An index declared unique on data that already repeats is refused.
    TClientDataSet dup;
    Fill(dup);
    EXPECT_EQ(RaisedBy([&] { dup.AddIndex("G", "Group", ixUnique); }), Raise<EKeyViolation>("Key violation."));
}

TEST(DataSetIndex, FindKeyFindNearestAndGotoKey) {
    TClientDataSet ds;
    Fill(ds);
    ds.SetIndexFieldNames("Group;Age");
    EXPECT_TRUE(ds.FindKey({1, 50.0}));
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "ib");
    EXPECT_TRUE(ds.FindKey({2}));  // a partial key: first record of group 2
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "al");
    int recNo = ds.RecNo();
    // A failed search leaves the cursor where it was, as the record number shows.
    EXPECT_FALSE(ds.FindKey({4}));
    EXPECT_EQ(ds.RecNo(), recNo);
    // Takes the first record not below the key: group 1 holds null, 30 and 50, so 35 leads to 50,
    // which is ib.
    ds.FindNearest({1, 35.0});
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "ib");
    ds.FindNearest({9});
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Al");  // past the end: the last record
    // In this state field writes and reads go to a separate key buffer, not to the current record,
    // until GotoKey or GotoNearest runs the search and returns to browsing.
    ds.SetKey();
    EXPECT_EQ(ds.State(), TDataSetState::dsSetKey);
    ds.FieldByName("Group").SetAsInteger(1);
    ds.FieldByName("Age").SetAsFloat(30);
    EXPECT_EQ(ds.FieldByName("Group").AsInteger(), 1);
    EXPECT_TRUE(ds.GotoKey());
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Åse");
    // Starts with an emptied key buffer. Had Age 30 stayed from the previous search, the exclusive
    // search below would stop at ib instead of al.
    ds.SetKey();
    ds.FieldByName("Group").SetAsInteger(1);
    // Exclusive means strictly past the key. With only Group given, all of group 1 counts as
    // equal, so the search lands on the first record of group 2.
    ds.SetKeyExclusive(true);
    ds.GotoNearest();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "al");
    // A nearest search on text, as a grid's incremental search does it.
    ds.SetIndexFieldNames("Name");
    ds.SetKey();
    // No name equals "i", so the exclusive setting makes no difference here and the search stops
    // at ib.
    ds.FieldByName("Name").SetAsString("i");
    ds.GotoNearest();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "ib");
    TClientDataSet plain;
    Fill(plain);
    EXPECT_EQ(RaisedBy([&] { plain.FindKey({1}); }), Raise<EDatabaseError>("No index currently active"));
}

TEST(DataSetIndex, RangesLimitTheRecords) {
    TClientDataSet ds;
    Fill(ds);
    ds.SetIndexFieldNames("Group;Age");
    // Giving only the leading field bounds the group and leaves Age free, so the null age is
    // included.
    ds.SetRange({1}, {1});
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(Names(ds), "ole,Åse,ib");
    EXPECT_FALSE(ds.Locate("Name", Variant("bo")));
    // Bounds are compared as whole keys, not field by field. (1, 50) lies between (1, 30) and (2,
    // 20), although 50 is above the upper bound's Age.
    ds.SetRange({1, 30.0}, {2, 20.0});
    EXPECT_EQ(Names(ds), "Åse,ib,al");
    // Set before SetRange, it drops the records equal to either bound, here Åse and al, and leaves
    // only ib.
    ds.SetKeyExclusive(true);
    ds.SetRange({1, 30.0}, {2, 20.0});
    EXPECT_EQ(Names(ds), "ib");
    ds.SetKeyExclusive(false);
    // The bounds can also be entered through fields: each call selects the buffer that the next
    // writes go to, and the view changes only at ApplyRange.
    ds.SetRangeStart();
    ds.FieldByName("Group").SetAsInteger(2);
    ds.SetRangeEnd();
    ds.FieldByName("Group").SetAsInteger(3);
    ds.ApplyRange();
    EXPECT_EQ(Names(ds), "al,bo,Al");
    ds.AppendRecord({1, "out", 1.0});  // posted outside the range: not shown
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.CancelRange();
    EXPECT_EQ(ds.RecordCount(), 7);
}

TEST(DataSetIndex, LocateWithAndWithoutIndexAndOptions) {
    struct Case {
        const char* index;
        const char* fields;
        TVariants values;
        TLocateOptions options;
        const char* found;  // nullptr: not found
    };
    // Search values are converted to the field's type, so integer 50 and text "30" find float
    // ages. A null value finds a null field. A partial key matches only from the start, so "o"
    // finds ole and not bo.
    const std::vector<Case> cases = {
        {"", "Name", {"al"}, 0, "al"},
        {"", "Name", {"AL"}, 0, nullptr},
        {"", "Name", {"AL"}, loCaseInsensitive, "al"},
        {"", "Name", {"å"}, loCaseInsensitive | loPartialKey, "Åse"},
        {"", "Name", {"o"}, loPartialKey, "ole"},
        {"", "Group;Age", {1, 50}, 0, "ib"},
        {"", "Age", {Variant()}, 0, "ole"},
        {"Name", "Name", {"al"}, 0, "al"},
        {"Name", "Name", {"AL"}, loCaseInsensitive, "Al"},  // the first in this order
        {"Age;Group", "Group;Age", {"1", "30"}, 0, "Åse"},
        {"Group", "Group", {3}, 0, "Al"},
        {"Group", "Group", {4}, 0, nullptr},
        {"Age", "Group", {1}, 0, "ole"},  // scan: the first record in the current order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " / " + c.fields);
        TClientDataSet ds;
        Fill(ds);
        ds.SetIndexFieldNames(c.index);
        // Starting at the end gives a miss a known position to stay on, and shows that a hit is
        // searched for from the beginning of the view rather than from the cursor.
        ds.Last();
        const std::string last = ds.FieldByName("Name").AsString();
        bool ok = ds.Locate(c.fields, c.values, c.options);
        EXPECT_EQ(ok, c.found != nullptr);
        EXPECT_EQ(ds.FieldByName("Name").AsString(), c.found ? c.found : last) << "cursor";
    }
}

TEST(DataSetIndex, LocateUsesAnotherIndexAndStillFindsTheFirstInViewOrder) {
    TClientDataSet ds;
    Fill(ds);
    // This index could serve the search but holds another order than the view. In insertion order
    // group 1 starts with Åse, while by Age it starts with ole, and the view order must win.
    ds.AddIndex("ByGroup", "Group");
    ds.SetIndexFieldNames("Age");
    ASSERT_TRUE(ds.Locate("Group", Variant(1)));
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "ole");  // null age sorts first
    EXPECT_EQ(ds.Lookup("Group", {2}, "Name").AsString(), "al");
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "ole");  // Lookup does not move
    // Lookup reports a miss as a null value, so a match whose result field is null looks the same
    // to the caller.
    EXPECT_TRUE(ds.Lookup("Group", {7}, "Name").IsNull());
}

// Key searches and ranges must stay right while keys are edited, rows deleted and changes
// reverted: a random walk of such operations checked against a plain model after every step.
TEST(DataSetIndex, KeySearchesStayRightUnderRandomEdits) {
    TClientDataSet ds;
    ds.FieldDefs().Add("Id", TFieldType::ftInteger);
    ds.FieldDefs().Add("Key", TFieldType::ftInteger);
    ds.FieldDefs().Add("Sub", TFieldType::ftFloat);
    ds.CreateDataSet();
    ds.SetIndexFieldNames("Key;Sub");
    std::map<int, std::pair<Variant, double>> model;  // Id -> (Key, Sub)
    // The fixed seed makes every run take the same walk, so the step number in a failure message
    // can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        // Unsigned arithmetic wraps at 32 bits by definition. The upper half is used because the
        // low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Maps a draw of 0 to a null key, so real keys run from 1 to 7 and nulls occur regularly.
    auto keyOf = [&](uint32_t k) { return k == 0 ? Variant() : Variant(static_cast<int>(k)); };
    int nextId = 1;
    for (int step = 0; step < 3000; ++step) {
        const uint32_t op = next(10);
        // Of ten draws four add, three edit, two delete and one merges the change log. An empty
        // model forces an add, since picking a record would otherwise compute a remainder by zero.
        if (op < 4 || model.empty()) {
            Variant key = keyOf(next(8));
            double sub = next(4);
            ds.AppendRecord({nextId, key, sub});
            model[nextId++] = {key, sub};
        } else if (op < 7) {
            auto it = std::next(model.begin(), next(static_cast<uint32_t>(model.size())));
            // Id is not part of the active index, so this also searches for a record by a field
            // the view is not ordered by.
            ASSERT_TRUE(ds.Locate("Id", it->first));
            ds.Edit();
            // Only Key changes, which may move the record within the index; Sub stays as it is, in
            // the set and in the model.
            Variant key = keyOf(next(8));
            ds.FieldByName("Key").SetAsVariant(key);
            ds.Post();
            it->second.first = key;
        } else if (op < 9) {
            auto it = std::next(model.begin(), next(static_cast<uint32_t>(model.size())));
            ASSERT_TRUE(ds.Locate("Id", it->first));
            ds.Delete();
            model.erase(it);
        } else {
            // Merging the log must not alter the visible records, so the model is left alone.
            ds.MergeChangeLog();
        }
        // Probe 0 is the number zero, which is never stored as a key. It must find nothing even
        // when null keys are present, so null and zero may not be confused.
        const int probe = static_cast<int>(next(8));
        int expected = 0, expectedSub = 0;
        for (const auto& [id, v] : model) {
            if (!v.first.IsNull() && v.first.AsInteger() == probe) {
                ++expected;
                // Adds one when the comparison holds. Exact comparison is sound because Sub takes
                // only the whole values 0 to 3.
                expectedSub += v.second == 1.0;
            }
        }
        ASSERT_EQ(ds.FindKey({probe}), expected > 0 && probe != 0) << "step " << step;
        // With equal bounds the range holds exactly the records with that key, so its count tests
        // both ends of the search.
        ds.SetRange({probe}, {probe});
        ASSERT_EQ(ds.RecordCount(), probe == 0 ? 0 : expected) << "step " << step;
        ds.SetRange({probe, 1.0}, {probe, 1.0});
        ASSERT_EQ(ds.RecordCount(), probe == 0 ? 0 : expectedSub) << "step " << step;
        // The range must be lifted before the next step, or Locate could miss the record picked
        // from the model.
        ds.CancelRange();
    }
    ds.CancelUpdates();
}
