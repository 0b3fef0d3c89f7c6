// The change log of the in-memory record set and the resolver hooks through which a table
// writes each change to its database: update status, original values, ApplyUpdates with the
// reconcile actions, MergeChangeLog, CancelUpdates and RevertRecord.
#include "core/data/ClientDataSet.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Records every change it is handed; fails the ones whose new name is "fail".
class TResolvingDataSet : public TClientDataSet {
public:
    // One entry per change that succeeded, as "kind old->new" of the Name field.
    std::vector<std::string> applied;
    // The answer ReconcileError gives for each failed change, set by the test before ApplyUpdates.
    TReconcileAction action = TReconcileAction::raSkip;
    std::vector<std::string> reconciled;

protected:
    // Without this, ApplyUpdates raises "Missing data provider or data packet", as the plain
    // record set shows below.
    bool HasResolver() const override { return true; }
    // Index 1 is Name, the second field made by Fill. An insert has null old values, which read as
    // empty ("ins ->d"), and a delete gets the old values as the new ones too ("del b->b").
    void ResolveUpdate(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues) override {
        // Thrown before anything is recorded, so a failed change shows up in reconciled and not in
        // applied.
        if (newValues[1].AsString() == "fail") throw EDatabaseError("conflict");
        const char* k = kind == TUpdateKind::ukInsert ? "ins" : kind == TUpdateKind::ukDelete ? "del" : "mod";
        applied.push_back(std::string(k) + " " + oldValues[1].AsString() + "->" + newValues[1].AsString());
    }
    TReconcileAction ReconcileError(const Exception& e, TUpdateKind, const TVariants&, TVariants& newValues) override {
        reconciled.push_back(e.Message());
        // The corrected value is handed back through the reference and ends up in the record.
        if (action == TReconcileAction::raCorrect) newValues[1] = Variant("fixed");
        return action;
    }
};

void Fill(TClientDataSet& ds) {
    ds.FieldDefs().Add("Id", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 10);
    ds.CreateDataSet();
    ds.AppendRecord({1, "a"});
    ds.AppendRecord({2, "b"});
    ds.AppendRecord({3, "c"});
    // Makes the three rows the unmodified starting point; otherwise they would count as inserts in
    // every test below.
    ds.MergeChangeLog();
    ds.First();
}

}  // namespace

TEST(DataSetChangeLog, StatusAndOriginalValues) {
    TClientDataSet ds;
    Fill(ds);
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usUnmodified);
    ds.Edit();
    ds.FieldByName("Name").SetAsString("a2");
    // During an edit the old and current values are both still the posted "a", and only the new
    // value shows what was typed.
    EXPECT_EQ(ds.FieldByName("Name").OldValue().AsString(), "a");
    EXPECT_EQ(ds.FieldByName("Name").NewValue().AsString(), "a2");
    EXPECT_EQ(ds.FieldByName("Name").CurValue().AsString(), "a");
    ds.Post();
    ds.Edit();
    ds.FieldByName("Name").SetAsString("a3");
    ds.Post();
    EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usModified);
    EXPECT_EQ(ds.FieldByName("Name").OldValue().AsString(), "a");  // the value before all changes
    // Two posts to the same record count as one change, measured against its first value.
    EXPECT_EQ(ds.ChangeCount(), 1);
    ds.AppendRecord({4, "d"});
    EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usInserted);
    EXPECT_TRUE(ds.FieldByName("Name").OldValue().IsNull());
    ds.Delete();  // deleting an inserted record leaves nothing to apply
    EXPECT_EQ(ds.ChangeCount(), 1);
    ds.Locate("Id", Variant(2));
    ds.Delete();
    // The edit of record 1 and the delete of record 2; the appended record 4 left no trace.
    EXPECT_EQ(ds.ChangeCount(), 2);
    ds.CancelUpdates();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.RecordCount(), 3);
    ASSERT_TRUE(ds.Locate("Id", Variant(1)));
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "a");
    ds.Last();
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);  // the deleted record is back at its place
    ds.Edit();
    ds.FieldByName("Name").SetAsString("zz");
    ds.Post();
    ds.RevertRecord();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");
    // With logging off the delete is final at once and adds nothing to the log.
    ds.LogChanges = false;
    ds.Delete();
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST(DataSetChangeLog, ApplyUpdatesHandsEachChangeToTheResolver) {
    TResolvingDataSet ds;
    Fill(ds);
    ds.Edit();
    ds.FieldByName("Name").SetAsString("a2");
    ds.Post();
    ds.AppendRecord({4, "d"});
    ds.Locate("Id", Variant(2));
    ds.Delete();
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    // The insert of 4 comes ahead of the delete of 2, so the changes are not handed over in record
    // order.
    EXPECT_EQ(ds.applied, (std::vector<std::string>{"mod a->a2", "ins ->d", "del b->b"}));
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usUnmodified);
    TClientDataSet plain;
    Fill(plain);
    EXPECT_EQ(RaisedBy([&] { plain.ApplyUpdates(0); }), Raise<EDatabaseError>("Missing data provider or data packet"));
}

TEST(DataSetChangeLog, ReconcileActions) {
    struct Case {
        TReconcileAction action;
        int maxErrors;
        int errors;
        int changesLeft;
        const char* nameOfFirst;
        const char* applied;
    };
    // Record 1 always fails and record 3 can succeed. A limit of -1 lets the run go on, while with
    // 0 the first error ends it and both changes stay, as with raAbort. raCancel restores "a";
    // raMerge keeps "fail" but drops its log entry. raCorrect stores "fixed" and leaves it
    // pending, since it is not sent again in the same run.
    const std::vector<Case> cases = {
        {TReconcileAction::raSkip, -1, 1, 1, "fail", "mod c->c2"},
        {TReconcileAction::raSkip, 0, 1, 2, "fail", ""},
        {TReconcileAction::raAbort, -1, 1, 2, "fail", ""},
        {TReconcileAction::raCancel, -1, 1, 0, "a", "mod c->c2"},
        {TReconcileAction::raMerge, -1, 1, 0, "fail", "mod c->c2"},
        {TReconcileAction::raCorrect, -1, 1, 1, "fixed", "mod c->c2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        TResolvingDataSet ds;
        Fill(ds);
        ds.action = c.action;
        ds.Edit();
        ds.FieldByName("Name").SetAsString("fail");
        ds.Post();
        ds.Last();
        ds.Edit();
        ds.FieldByName("Name").SetAsString("c2");
        ds.Post();
        EXPECT_EQ(ds.ApplyUpdates(c.maxErrors), c.errors);
        EXPECT_EQ(ds.reconciled, std::vector<std::string>{"conflict"});
        EXPECT_EQ(ds.ChangeCount(), c.changesLeft);
        std::string applied;
        for (const auto& a : ds.applied) applied += a;
        EXPECT_EQ(applied, c.applied);
        ds.First();
        EXPECT_EQ(ds.FieldByName("Name").AsString(), c.nameOfFirst);
    }
}
