// States and event order of record sets: every operation fires the before/after events in the
// platform's order, an EAbort from a before-event stops the operation with nothing changed,
// and data sources see state changes and (with controls disabled) one change at the end.
#include "core/data/ClientDataSet.h"
#include "core/data/DataSource.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Collects event names in firing order; Joined puts commas between them so that a whole sequence
// compares as one string.
struct EventLog {
    std::vector<std::string> names;
    std::string abortAt;  // an event that raises EAbort
    std::string Joined() const {
        std::string s;
        for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
        return s;
    }
};

// Sets the same kind of handler on every event, each with its own name. The handlers hold a
// reference to the log, so a test can read or clear it between operations.
void Hook(TClientDataSet& ds, EventLog& log) {
    auto h = [&log](const char* name) {
        return [&log, name](TDataSet&) {
            // The name is logged before the abort, so an event that stops an operation still shows
            // in the log.
            log.names.push_back(name);
            // An empty abortAt matches no event name, so by default nothing is stopped.
            if (log.abortAt == name) Abort();
        };
    };
    ds.BeforeOpen = h("BeforeOpen");
    ds.AfterOpen = h("AfterOpen");
    ds.BeforeClose = h("BeforeClose");
    ds.AfterClose = h("AfterClose");
    ds.BeforeInsert = h("BeforeInsert");
    ds.AfterInsert = h("AfterInsert");
    ds.BeforeEdit = h("BeforeEdit");
    ds.AfterEdit = h("AfterEdit");
    ds.BeforePost = h("BeforePost");
    ds.AfterPost = h("AfterPost");
    ds.BeforeCancel = h("BeforeCancel");
    ds.AfterCancel = h("AfterCancel");
    ds.BeforeDelete = h("BeforeDelete");
    ds.AfterDelete = h("AfterDelete");
    ds.BeforeScroll = h("BeforeScroll");
    ds.AfterScroll = h("AfterScroll");
    ds.BeforeRefresh = h("BeforeRefresh");
    ds.AfterRefresh = h("AfterRefresh");
    ds.OnNewRecord = h("OnNewRecord");
}

// Leaves the table open in browse state on its first record, with names "n1", "n2" and so on. With
// 0 rows it is open but empty.
void MakeTable(TClientDataSet& ds, int rows) {
    ds.FieldDefs().Add("Id", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
    ds.CreateDataSet();
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({i, "n" + std::to_string(i)});
    ds.First();
}

struct EventCase {
    const char* name;
    std::function<void(TClientDataSet&)> prepare;  // not logged
    std::function<void(TClientDataSet&)> run;
    const char* expected;
};

}  // namespace

TEST(DataSetEvents, OrderPerOperation) {
    // Cancelling an insert scrolls, because the cursor returns to a record, while cancelling an
    // edit stays where it is. First on an untouched insert gives six events: four for the cancel,
    // then its own scroll pair. A failed Locate fires BeforeScroll alone, since the cursor did not
    // move.
    const std::vector<EventCase> cases = {
        {"Append", nullptr, [](TClientDataSet& d) { d.Append(); },
         "BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll"},
        {"Insert", nullptr, [](TClientDataSet& d) { d.Insert(); },
         "BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll"},
        {"Edit", nullptr, [](TClientDataSet& d) { d.Edit(); }, "BeforeEdit,AfterEdit"},
        {"Post edit", [](TClientDataSet& d) { d.Edit(); d.FieldByName("Name").SetAsString("x"); },
         [](TClientDataSet& d) { d.Post(); }, "BeforePost,AfterPost"},
        {"Cancel edit", [](TClientDataSet& d) { d.Edit(); }, [](TClientDataSet& d) { d.Cancel(); },
         "BeforeCancel,AfterCancel"},
        {"Cancel insert", [](TClientDataSet& d) { d.Insert(); }, [](TClientDataSet& d) { d.Cancel(); },
         "BeforeCancel,BeforeScroll,AfterCancel,AfterScroll"},
        {"Delete", nullptr, [](TClientDataSet& d) { d.Delete(); },
         "BeforeDelete,BeforeScroll,AfterDelete,AfterScroll"},
        {"Next", nullptr, [](TClientDataSet& d) { d.Next(); }, "BeforeScroll,AfterScroll"},
        {"Next at end fires anyway", [](TClientDataSet& d) { d.Last(); d.Next(); },
         [](TClientDataSet& d) { d.Next(); }, "BeforeScroll,AfterScroll"},
        {"First", nullptr, [](TClientDataSet& d) { d.First(); }, "BeforeScroll,AfterScroll"},
        {"Close", nullptr, [](TClientDataSet& d) { d.Close(); }, "BeforeClose,AfterClose"},
        {"Refresh", nullptr, [](TClientDataSet& d) { d.Refresh(); }, "BeforeRefresh,AfterRefresh"},
        {"Next while editing posts first",
         [](TClientDataSet& d) { d.Edit(); d.FieldByName("Name").SetAsString("y"); },
         [](TClientDataSet& d) { d.Next(); }, "BeforePost,AfterPost,BeforeScroll,AfterScroll"},
        {"Unmodified insert is cancelled on scroll", [](TClientDataSet& d) { d.Append(); },
         [](TClientDataSet& d) { d.First(); },
         "BeforeCancel,BeforeScroll,AfterCancel,AfterScroll,BeforeScroll,AfterScroll"},
        {"Append while editing posts first",
         [](TClientDataSet& d) { d.Edit(); d.FieldByName("Name").SetAsString("z"); },
         [](TClientDataSet& d) { d.Append(); },
         "BeforePost,AfterPost,BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll"},
        {"Locate not found", nullptr, [](TClientDataSet& d) { d.Locate("Id", Variant(99)); }, "BeforeScroll"},
        {"Locate found", nullptr, [](TClientDataSet& d) { d.Locate("Id", Variant(2)); },
         "BeforeScroll,AfterScroll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh table of three rows with the cursor on the first, so no case
        // depends on the one before it.
        TClientDataSet ds;
        MakeTable(ds, 3);
        EventLog log;
        // nullptr in the table makes an empty std::function, and calling one would throw, hence
        // the test.
        if (c.prepare) c.prepare(ds);
        // Hooked up only after the preparation, so that the events of getting into the starting
        // state stay out of the log.
        Hook(ds, log);
        c.run(ds);
        EXPECT_EQ(log.Joined(), c.expected);
    }
}

TEST(DataSetEvents, OpenFiresAfterScrollOnlyWhenNotEmpty) {
    TClientDataSet ds;
    MakeTable(ds, 2);
    TDataPacket full = ds.Data();
    EventLog log;
    Hook(ds, log);
    ds.Close();
    // Drops the events of the Close, leaving only those of the reopening.
    log.names.clear();
    // Giving data to a closed record set opens it, so the open events fire with no call to Open.
    // The packet has two records, hence the AfterScroll at the end.
    ds.SetData(full);
    EXPECT_EQ(log.Joined(), "BeforeOpen,AfterOpen,AfterScroll");

    TClientDataSet empty;
    empty.FieldDefs().Add("Id", TFieldType::ftInteger);
    EventLog log2;
    Hook(empty, log2);
    // CreateDataSet opens as well, but with no record to stand on there is no AfterScroll.
    empty.CreateDataSet();
    EXPECT_EQ(log2.Joined(), "BeforeOpen,AfterOpen");
}

TEST(DataSetEvents, AbortFromBeforeEventLeavesStateUnchanged) {
    struct AbortCase {
        const char* at;
        std::function<void(TClientDataSet&)> run;
        TDataSetState state;
        int records;
        int recNo;
    };
    // The second case stops Append at BeforeScroll, after BeforeInsert has already run, so the
    // insert must still not have begun. In the last case the record set simply stays open.
    const std::vector<AbortCase> cases = {
        {"BeforeInsert", [](TClientDataSet& d) { d.Append(); }, TDataSetState::dsBrowse, 3, 2},
        {"BeforeScroll", [](TClientDataSet& d) { d.Append(); }, TDataSetState::dsBrowse, 3, 2},
        {"BeforeEdit", [](TClientDataSet& d) { d.Edit(); }, TDataSetState::dsBrowse, 3, 2},
        {"BeforeDelete", [](TClientDataSet& d) { d.Delete(); }, TDataSetState::dsBrowse, 3, 2},
        {"BeforeScroll", [](TClientDataSet& d) { d.Next(); }, TDataSetState::dsBrowse, 3, 2},
        {"BeforeClose", [](TClientDataSet& d) { d.Close(); }, TDataSetState::dsBrowse, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        TClientDataSet ds;
        MakeTable(ds, 3);
        // Starting on record 2 makes the position check mean something: a cursor reset to the
        // first record would give 1, and a half-begun insert -1.
        ds.Next();
        EventLog log;
        log.abortAt = c.at;
        // Hooked after the Next above, which would otherwise be stopped itself in the cases that
        // abort at BeforeScroll.
        Hook(ds, log);
        EXPECT_EQ(RaisedBy([&] { c.run(ds); }), Raise<EAbort>("Operation aborted"));
        EXPECT_EQ(ds.State(), c.state);
        EXPECT_EQ(ds.RecordCount(), c.records);
        EXPECT_EQ(ds.RecNo(), c.recNo);
    }
}

TEST(DataSetEvents, AbortInBeforePostKeepsTheEdit) {
    TClientDataSet ds;
    MakeTable(ds, 2);
    ds.Edit();
    ds.FieldByName("Name").SetAsString("changed");
    EventLog log;
    log.abortAt = "BeforePost";
    Hook(ds, log);
    EXPECT_EQ(RaisedBy([&] { ds.Post(); }), Raise<EAbort>("Operation aborted"));
    // An abort here refuses only the post: the state stays dsEdit and the typed value is kept, so
    // the user can correct it and post again. Going back to "n1" takes an explicit Cancel.
    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "changed");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "n1");
}

TEST(DataSetEvents, StatesAndNavigationFlags) {
    TClientDataSet ds;
    EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
    MakeTable(ds, 3);
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    // MoveBy returns the steps really taken: from record 1 of 3 only two are possible. Eof is set
    // because the move tried to go past the end.
    EXPECT_EQ(ds.MoveBy(5), 2);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);  // the cursor stays on the last record
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
    ds.Edit();
    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
    ds.Cancel();
    ds.Insert();
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    // A record being inserted has no position until it is posted.
    EXPECT_EQ(ds.RecNo(), -1);
    ds.FieldByName("Id").SetAsInteger(10);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.RecNo(), 2);  // inserted before the record that was current
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 10);
    // The order is now 1, 10, 2, 3, so position 4 holds Id 3.
    ds.SetRecNo(4);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
}

TEST(DataSetEvents, EditOnEmptyDataSetInserts) {
    TClientDataSet ds;
    MakeTable(ds, 0);
    EXPECT_TRUE(ds.IsEmpty());
    // There is no record to edit, so Edit starts an insert instead of raising an error.
    ds.Edit();
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
}

TEST(DataSetEvents, ErrorsOnClosedOrBrowsingDataSet) {
    TClientDataSet ds;
    ds.FieldDefs().Add("Id", TFieldType::ftInteger);
    EXPECT_EQ(RaisedBy([&] { ds.Next(); }), Raise<EDatabaseError>("Cannot perform this operation on a closed dataset"));
    ds.CreateDataSet();
    // A field can be written only in edit or insert state; the record set is open here but still
    // browsing.
    EXPECT_EQ(RaisedBy([&] { ds.FieldByName("Id").SetAsInteger(1); }),
              Raise<EDatabaseError>("Dataset not in edit or insert mode"));
    EXPECT_EQ(RaisedBy([&] { ds.Post(); }), Raise<EDatabaseError>("Dataset not in edit or insert mode"));
    EXPECT_EQ(RaisedBy([&] { ds.Delete(); }),
              Raise<EDatabaseError>("Cannot perform this operation on an empty dataset"));
    // The set of fields is fixed while the record set is open.
    EXPECT_EQ(RaisedBy([&] { ds.RemoveField(ds.FieldByName("Id")); }),
              Raise<EDatabaseError>("Cannot perform this operation on an open dataset"));
}

TEST(DataSetEvents, PostErrorHandlerRetriesOrAborts) {
    TClientDataSet ds;
    // The last argument makes the field required, so posting it empty gives the error the handler
    // below receives.
    ds.FieldDefs().Add("Id", TFieldType::ftInteger, 0, true);
    ds.CreateDataSet();
    int calls = 0;
    // The handler mends the record and asks for a retry through the action reference, and Post
    // then runs again within the same call.
    ds.OnPostError = [&](TDataSet& d, const Exception& e, TDataAction& action) {
        EXPECT_EQ(e.Message(), "Field 'Id' must have a value");
        // Only the first failure asks for a retry, so a value that still did not pass could not
        // make the post loop forever.
        if (++calls == 1) {
            d.FieldByName("Id").SetAsInteger(7);
            action = TDataAction::daRetry;
        }
    };
    ds.Append();
    ds.Post();
    // One call means that the retry went through without a second error.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 7);
    // daAbort replaces the original error with a silent EAbort, and the unposted record stays in
    // insert state.
    ds.OnPostError = [](TDataSet&, const Exception&, TDataAction& action) { action = TDataAction::daAbort; };
    ds.Append();
    EXPECT_EQ(RaisedBy([&] { ds.Post(); }), Raise<EAbort>("Operation aborted"));
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
}

namespace {
// Keeps only the kind of each event, in order of arrival; the field is ignored.
struct Recorder : IDataSetObserver {
    std::vector<TDataEvent> events;
    void DataSetEvent(TDataEvent e, TField*) override { events.push_back(e); }
};
}  // namespace

TEST(DataSetEvents, DisabledControlsSendOneChangeAtTheEnd) {
    TClientDataSet ds;
    MakeTable(ds, 3);
    TDataSource src(&ds);
    Recorder rec;
    src.AddObserver(&rec);
    int dataChanges = 0, stateChanges = 0;
    src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    src.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    ds.DisableControls();
    // Disabling is counted: after two calls the first EnableControls changes nothing, and only the
    // second sends the notification.
    ds.DisableControls();
    ds.Next();
    ds.Edit();
    ds.FieldByName("Name").SetAsString("q");
    ds.Post();
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    EXPECT_TRUE(rec.events.empty());
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    // The move, the edit, the field change and the post are folded into one deDataSetChange. No
    // state change is reported, since the record set is back in browse state by the time the
    // controls are enabled.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0], TDataEvent::deDataSetChange);
    EXPECT_EQ(dataChanges, 1);
    EXPECT_EQ(stateChanges, 0);
    rec.events.clear();
    ds.Edit();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(src.State(), TDataSetState::dsEdit);
    ds.FieldByName("Name").SetAsString("r");
    // Only the last event is compared, because the Edit before it may have sent events of its own.
    EXPECT_EQ(rec.events.back(), TDataEvent::deFieldChange);
    // rec is declared after src and so is destroyed first; removing it keeps src from holding a
    // pointer to an object that is gone.
    src.RemoveObserver(&rec);
}

TEST(DataSetEvents, BookmarksSurviveOtherDeletesAndDieWithTheirRecord) {
    TClientDataSet ds;
    MakeTable(ds, 4);
    ds.SetRecNo(3);
    TBookmark third = ds.GetBookmark();
    ds.SetRecNo(2);
    TBookmark second = ds.GetBookmark();
    // Bookmarks compare by record order: negative means that the first one lies earlier.
    EXPECT_LT(ds.CompareBookmarks(second, third), 0);
    // Removes the record with Id 2, the one the bookmark second points to.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(second));
    EXPECT_TRUE(ds.BookmarkValid(third));
    ds.First();
    ds.GotoBookmark(third);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
    // Id 3 has moved up from position 3 to 2 and its bookmark still finds it, so a bookmark
    // belongs to the record and not to a position.
    EXPECT_EQ(ds.RecNo(), 2);
    // Going to the bookmark of a deleted record raises an error and does not land on a neighbour;
    // BookmarkValid tells beforehand.
    EXPECT_EQ(RaisedBy([&] { ds.GotoBookmark(second); }), Raise<EDatabaseError>("Record not found"));
}
