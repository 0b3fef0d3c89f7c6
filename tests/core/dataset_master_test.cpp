// Master-detail links: the detail shows the master's records only, follows the master's
// scrolls (not while the master's controls are disabled), and new details get the link values.
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSource.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;

namespace {

// Three patients act as master over three journals linked by Patient id, and each test moves one
// side and checks what the other shows. The constructor fills both sets, links them, then hooks
// the journal's scroll events, and its closing First() takes the master back to patient 1. That
// last move can already log events, so a test that checks detailEvents clears it just before the
// step it measures. Journals() reads the visible range as text, but it scrolls the journal while
// doing so.
struct MasterDetail {
    std::vector<std::string> detailEvents;  // first: outlives the data sets' last events
    TClientDataSet patient, journal;
    TDataSource patientSource{&patient};

    explicit MasterDetail(const char* detailIndex = "Patient id;Date") {
        patient.FieldDefs().Add("Patient id", TFieldType::ftInteger);
        patient.FieldDefs().Add("Name", TFieldType::ftString, 20);
        patient.CreateDataSet();
        for (int i = 1; i <= 3; ++i) patient.AppendRecord({i, "p" + std::to_string(i)});
        journal.FieldDefs().Add("Journal id", TFieldType::ftAutoInc);
        journal.FieldDefs().Add("Patient id", TFieldType::ftInteger);
        journal.FieldDefs().Add("Date", TFieldType::ftDate);
        journal.CreateDataSet();
        // patient 1: two journals, patient 2: none, patient 3: one
        journal.AppendRecord({Variant(), 3, Variant::DateTime(100)});
        journal.AppendRecord({Variant(), 1, Variant::DateTime(200)});
        journal.AppendRecord({Variant(), 1, Variant::DateTime(150)});
        // The index starts with the link field, so a patient's journals lie together, and Date
        // orders them within that range: patient 1 shows journal 3 (150) before journal 2 (200).
        journal.SetIndexFieldNames(detailIndex);
        journal.SetMasterSource(&patientSource);
        journal.SetMasterFields("Patient id");
        journal.BeforeScroll = [this](TDataSet&) { detailEvents.push_back("BeforeScroll"); };
        journal.AfterScroll = [this](TDataSet&) { detailEvents.push_back("AfterScroll"); };
        patient.First();
    }
    // Walks the detail from First() to Eof and joins the ids with commas; an empty range gives an
    // empty string. The walk moves the cursor, so check events, RecNo or the current record before
    // calling it.
    std::string Journals() {
        std::string s;
        for (journal.First(); !journal.Eof(); journal.Next())
            s += (s.empty() ? "" : ",") + journal.FieldByName("Journal id").AsString();
        return s;
    }
};

// Reads a single field with a callback that ignores the rows, since just the error text matters
// here.
std::string ErrorOfRead(TClientDataSet& ds, TField& field) {
    return test::ErrorOf([&] { ds.ReadViewRows({&field}, [](const TVariants&) {}); });
}

}  // namespace

TEST(DataSetMasterDetail, DetailFollowsTheMaster) {
    struct Case {
        int patientRecNo;
        const char* journals;
    };
    MasterDetail md;
    EXPECT_EQ(md.Journals(), "3,2");  // ordered by date within the patient
    const std::vector<Case> cases = {{2, ""}, {3, "1"}, {1, "3,2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patientRecNo);
        // Drops the events logged by the Journals() walk of the previous round.
        md.detailEvents.clear();
        md.patient.SetRecNo(c.patientRecNo);
        // One pair of events is expected for each master move, even to patient 2, whose range is
        // empty.
        EXPECT_EQ(md.detailEvents, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
        EXPECT_EQ(md.journal.RecNo(), md.journal.IsEmpty() ? -1 : 1);
        EXPECT_EQ(md.Journals(), c.journals);
        // Derives the count from the expected text: "3,2" has 3 characters, (3 + 1) / 2 = 2
        // records. This works for one-digit ids only.
        EXPECT_EQ(md.journal.RecordCount(), c.journals[0] ? static_cast<int>((std::string(c.journals).size() + 1) / 2) : 0);
    }
}

TEST(DataSetMasterDetail, NewDetailRecordsGetTheLinkValues) {
    MasterDetail md;
    md.patient.SetRecNo(2);
    md.journal.Append();
    // The link value is there right after Append, before the test has set any field.
    EXPECT_EQ(md.journal.FieldByName("Patient id").AsInteger(), 2);
    md.journal.FieldByName("Date").SetAsDateTime(300);
    md.journal.Post();
    // The constructor's three journals took 1 to 3.
    EXPECT_EQ(md.journal.FieldByName("Journal id").AsInteger(), 4);
    EXPECT_EQ(md.Journals(), "4");
    md.patient.First();
    EXPECT_EQ(md.Journals(), "3,2");
}

TEST(DataSetMasterDetail, PendingDetailEditIsPostedWhenTheMasterMoves) {
    MasterDetail md;
    md.journal.Edit();
    md.journal.FieldByName("Date").SetAsDateTime(500);
    // Moves the master while the journal is still in edit state, which must post the change rather
    // than drop it.
    md.patient.Next();
    EXPECT_EQ(md.journal.State(), TDataSetState::dsBrowse);
    md.patient.First();
    // With its date now 500 the edited journal sorts behind the one dated 200. A lost edit would
    // leave 200 as the last date.
    md.journal.Last();
    EXPECT_EQ(md.journal.FieldByName("Date").AsDateTime(), 500);
}

TEST(DataSetMasterDetail, DisabledMasterControlsHoldTheDetailUntilEnabled) {
    MasterDetail md;
    md.patient.DisableControls();
    md.patient.Last();
    EXPECT_EQ(md.Journals(), "3,2");  // still the first patient's journals
    // Enabling the controls makes the detail catch up with patient 3, with no further move of the
    // master.
    md.patient.EnableControls();
    EXPECT_EQ(md.Journals(), "1");
}

TEST(DataSetMasterDetail, LinkWithoutDetailIndexUsesTheMasterFieldNames) {
    MasterDetail md("");
    EXPECT_EQ(md.Journals(), "2,3");  // insertion order within the patient
    md.patient.Last();
    EXPECT_EQ(md.Journals(), "1");
    // Without a master the range is lifted and the journals of all patients show.
    md.journal.SetMasterSource(nullptr);
    EXPECT_EQ(md.journal.RecordCount(), 3);
}

TEST(DataSetMasterDetail, MasterInsertShowsNoDetails) {
    MasterDetail md;
    // The new master record is not posted and has no Patient id yet, so no journal may show.
    md.patient.Append();
    EXPECT_TRUE(md.journal.IsEmpty());
    md.patient.Cancel();
    EXPECT_EQ(md.Journals(), "1");  // back on the last patient, where the append began
}

TEST(DataSetMasterDetail, ReadViewRowsReadsTheDetailRangeWithoutMovingOrEvents) {
    MasterDetail md;
    md.journal.Last();
    const TBookmark at = md.journal.GetBookmark();
    md.journal.SetFilter("[Journal id] <> 3");  // reading does not filter
    md.journal.SetFiltered(true);
    // Cleared after Last() and the filter calls, so that any event found later comes from
    // ReadViewRows.
    md.detailEvents.clear();
    std::string read;
    md.journal.ReadViewRows({&md.journal.FieldByName("Journal id"), &md.journal.FieldByName("Date")},
                            [&](const TVariants& row) {
                                read += row[0].AsString() + "@" + FloatToStr(row[1].AsFloat()) + " ";
                            });
    // Journal 3 is read although the filter excludes it, and the rows come in index order, by
    // date.
    EXPECT_EQ(read, "3@150 2@200 ");
    EXPECT_TRUE(md.detailEvents.empty());
    EXPECT_TRUE(md.journal.GetBookmark() == at);

    // A posted edit must change the version number; the test does not rely on how it changes.
    const uint64_t version = md.journal.DataVersion();
    md.journal.Edit();
    md.journal.FieldByName("Date").SetAsDateTime(300);
    md.journal.Post();
    EXPECT_NE(md.journal.DataVersion(), version);

    TClientDataSet other;
    other.FieldDefs().Add("X", TFieldType::ftInteger);
    other.CreateDataSet();
    EXPECT_EQ(ErrorOfRead(md.journal, other.FieldByName("X")),
              "Field 'X' is not a stored field of this data set");
}
