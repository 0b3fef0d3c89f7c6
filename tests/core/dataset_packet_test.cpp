// Data packets: saving and restoring all records with their position, and copy-on-write
// independence of copies (changing either side leaves the other intact).
#include "core/data/ClientDataSet.h"

#include <gtest/gtest.h>

#include <string>

using namespace velto;

namespace {

// Fills a data set with numbered rows that the tests then copy through packets or CloneData,
// changing one side and comparing the other. Row i holds i, "n" plus i, and i * 0.5. Change
// logging is off while the rows go in, so they count as the starting state, and a later
// ChangeCount or CancelUpdates concerns just what the test itself changed. The set is left on its
// first record.
void Fill(TClientDataSet& ds, int rows) {
    ds.FieldDefs().Add("Id", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 10);
    ds.FieldDefs().Add("Value", TFieldType::ftFloat);
    ds.CreateDataSet();
    ds.LogChanges = false;
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({i, "n" + std::to_string(i), i * 0.5});
    ds.LogChanges = true;
    ds.First();
}

// Lists the names in the current order, each followed by a semicolon. The bookmark brings the
// cursor back, so a test can call this between steps without losing its record.
std::string Names(TClientDataSet& ds) {
    std::string s;
    TBookmark b = ds.GetBookmark();
    for (ds.First(); !ds.Eof(); ds.Next()) s += ds.FieldByName("Name").AsString() + ";";
    ds.GotoBookmark(b);
    return s;
}

}  // namespace

TEST(DataSetPacket, RestoresRecordsAndPosition) {
    TClientDataSet a;
    Fill(a, 5);
    a.SetRecNo(4);
    TDataPacket p = a.Data();
    EXPECT_EQ(p.RecordCount(), 5);
    EXPECT_EQ(p.FieldDefs().Count(), 3);
    TClientDataSet b;
    b.SetData(p);
    EXPECT_EQ(b.RecordCount(), 5);
    EXPECT_EQ(b.FieldByName("Id").AsInteger(), 4);
    // The position is restored only while that record still exists.
    a.Delete();
    // Deleting record 4 moved the cursor on to 5, and that is the position this packet holds.
    TDataPacket q = a.Data();
    // These changes come after the packet was taken and must not show up in it.
    a.AppendRecord({9, "x", 1.0});
    a.SetRecNo(1);
    a.Delete();
    b.SetData(q);
    EXPECT_EQ(b.FieldByName("Id").AsInteger(), 5);
    // An empty packet closes the data set instead of leaving it open with no rows.
    b.SetData(TDataPacket());
    EXPECT_FALSE(b.Active());
}

TEST(DataSetPacket, CopiesAreIndependentBothWays) {
    TClientDataSet original, copy;
    Fill(original, 3000);  // several chunks
    original.SetIndexFieldNames("Value");
    original.SetRecNo(2500);
    copy.CloneData(original);
    EXPECT_EQ(copy.FieldByName("Id").AsInteger(), 2500);  // the source's record
    EXPECT_EQ(copy.RecordCount(), 3000);
    const std::string before = Names(original);

    copy.Edit();
    copy.FieldByName("Name").SetAsString("changed");
    copy.Post();
    // One row added and one deleted, so the count is 3000 again and the check below cannot rest on
    // the count alone.
    copy.AppendRecord({3001, "new", -1.0});
    copy.First();
    copy.Delete();
    EXPECT_EQ(Names(original), before);
    EXPECT_EQ(original.RecordCount(), 3000);
    EXPECT_EQ(copy.RecordCount(), 3000);
    // The delete moved the cursor, so the edited row is looked up again by its key.
    ASSERT_TRUE(copy.Locate("Id", Variant(2500)));
    EXPECT_EQ(copy.FieldByName("Name").AsString(), "changed");

    // Now the other direction: the original changes and the copy must keep "n10".
    original.Locate("Id", Variant(10));
    original.Edit();
    original.FieldByName("Name").SetAsString("orig");
    original.Post();
    ASSERT_TRUE(copy.Locate("Id", Variant(10)));
    EXPECT_EQ(copy.FieldByName("Name").AsString(), "n10");
    ASSERT_TRUE(original.Locate("Id", Variant(2500)));
    EXPECT_EQ(original.FieldByName("Name").AsString(), "n2500");

    // A packet taken before changes still holds the old rows after both sides changed.
    TDataPacket snapshot = original.Data();
    original.EmptyDataSet();
    EXPECT_EQ(original.RecordCount(), 0);
    TClientDataSet third;
    third.SetData(snapshot);
    EXPECT_EQ(third.RecordCount(), 3000);
    // The original is sorted by Value, but the packet does not carry that index setting over.
    EXPECT_EQ(third.IndexFieldNames(), "");
}

TEST(DataSetPacket, ChangeLogTravelsWithThePacket) {
    TClientDataSet a;
    Fill(a, 3);
    // Fill left the cursor on the first record, so this is the row with the name "n1".
    a.Edit();
    a.FieldByName("Name").SetAsString("x");
    a.Post();
    TClientDataSet b;
    b.CloneData(a);
    EXPECT_EQ(b.ChangeCount(), 1);
    EXPECT_EQ(b.UpdateStatus(), TUpdateStatus::usModified);
    EXPECT_EQ(b.FieldByName("Name").OldValue().AsString(), "n1");
    // Undoes the change in b from the log it received; a keeps both its new value and its log
    // entry.
    b.CancelUpdates();
    EXPECT_EQ(b.FieldByName("Name").AsString(), "n1");
    EXPECT_EQ(a.FieldByName("Name").AsString(), "x");
    EXPECT_EQ(a.ChangeCount(), 1);
}

TEST(DataSetPacket, WriterBuildsAPacketForAProvider) {
    TFieldDefs defs;
    defs.Add("Id", TFieldType::ftAutoInc);
    defs.Add("Name", TFieldType::ftString, 10);
    TDataPacketWriter w(defs);
    // The higher key comes first, so the next key shows which rule applies: the highest key gives
    // 6, while the last key or the row count would give 3.
    w.AppendRow({5, "five"});
    w.AppendRow({2, "two"});
    TClientDataSet ds;
    ds.SetData(w.Finish());
    EXPECT_EQ(ds.RecordCount(), 2);
    // Rows built by the writer are the starting state, not pending inserts.
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.AppendRecord({Variant(), "next"});
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 6);  // after the highest key read
}

TEST(DataSetPacket, InsertedInTheMiddleKeepsItsPlaceInCopies) {
    TClientDataSet a;
    Fill(a, 4);
    a.SetRecNo(2);
    // Inserts before the current record, so the new row takes position 2 and n2 moves to 3.
    a.InsertRecord({10, "mid", 0.0});
    EXPECT_EQ(Names(a), "n1;mid;n2;n3;n4;");
    TClientDataSet b;
    b.CloneData(a);
    EXPECT_EQ(b.FieldByName("Name").AsString(), "mid");
    EXPECT_EQ(b.RecNo(), 2);
    b.Last();
    // Adds a deletion made in b to the insert that came with a's log, so CancelUpdates has one of
    // each to undo.
    b.Delete();
    b.CancelUpdates();  // the deleted record comes back, the inserted one goes
    EXPECT_EQ(Names(b), "n1;n2;n3;n4;");
    EXPECT_EQ(Names(a), "n1;mid;n2;n3;n4;");
}
