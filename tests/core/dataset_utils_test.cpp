// The utility routines over data sets: reading and writing a record's values by field list,
// running code under another index, deleting in the four scopes, and the routines that open,
// close, post or refresh every data set an owner has, and walk its component tree.
#include "core/base/Component.h"
#include "core/base/Exceptions.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSetUtils.h"
#include "core/data/DataSource.h"

#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::ErrorOf;

namespace {

// A patient table: ID (auto-increment), Name, FirstName, Age.
struct Patients {
    TClientDataSet ds;
    int calcRuns = 0;
    Patients() {
        ds.FieldDefs().Add("ID", TFieldType::ftAutoInc);
        ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
        ds.FieldDefs().Add("FirstName", TFieldType::ftString, 20);
        ds.FieldDefs().Add("Age", TFieldType::ftInteger);
        ds.CreateField<TStringField>("Label", TFieldKind::fkCalculated, 40);
        ds.OnCalcFields = [this](TDataSet& d) {
            ++calcRuns;
            d.FieldByName("Label").SetAsString(d.FieldByName("Name").AsString());
        };
        ds.CreateDataSet();
        ds.AppendRecord({Variant(), "Hansen", "Ida", 42});
        ds.AppendRecord({Variant(), "Berg", "Ole", 7});
    }
};

std::string Text(const TVariants& values) {
    std::string s;
    for (const Variant& v : values) s += (s.empty() ? "" : "|") + (v.IsNull() ? "<null>" : v.AsString());
    return s;
}

}  // namespace

TEST(RecordValues, GetSelectsFieldsByList) {
    struct Case {
        const char* list;
        const char* values;
    };
    const std::vector<Case> cases = {
        {"", "1|Hansen|Ida|42|Hansen"},
        {"-ID", "Hansen|Ida|42|Hansen"},
        {"-ID;Label", "Hansen|Ida|42"},
        {"-FirstName", "1|Hansen|42|Hansen"},  // excludes exactly FirstName, not Name as well
        {"Age;Name", "42|Hansen"},
    };
    Patients p;
    p.ds.First();
    for (const Case& c : cases) {
        TVariants values = {"stale"};
        GetRecordValues(p.ds, c.list, values);
        EXPECT_EQ(Text(values), c.values) << c.list;
    }
    for (const char* list : {"Age;Nope", "-Nope"}) {
        TVariants values;
        EXPECT_EQ(ErrorOf([&] { GetRecordValues(p.ds, list, values); }), "Field 'Nope' not found");
    }
}

TEST(RecordValues, SetSkipsAutoIncAndReadOnlyFieldsWithoutRecalculating) {
    Patients p;
    p.ds.First();
    TVariants values;
    GetRecordValues(p.ds, "", values);  // ID 1, Hansen, Ida, 42, label
    p.ds.FieldByName("FirstName").ReadOnly = true;
    p.ds.Append();
    const int runs = p.calcRuns;
    SetRecordValues(p.ds, "", values);
    EXPECT_EQ(p.calcRuns, runs);  // calculated fields wait until the record is posted
    EXPECT_TRUE(p.ds.AutoCalcFields);
    p.ds.Post();
    TVariants copy;
    GetRecordValues(p.ds, "", copy);
    EXPECT_EQ(Text(copy), "3|Hansen|<null>|42|Hansen");

    // A plain list takes its i-th name for the i-th value; missing values leave fields alone.
    p.ds.Edit();
    SetRecordValues(p.ds, "Age;Name", {50});
    p.ds.Post();
    GetRecordValues(p.ds, "-Label", copy);
    EXPECT_EQ(Text(copy), "3|Hansen|<null>|50");
}

TEST(RecordValues, SetRestoresAutoCalcFieldsOnError) {
    Patients p;
    p.ds.Edit();
    EXPECT_EQ(ErrorOf([&] { SetRecordValues(p.ds, "Name;Age", {"X", "old"}); }),
              "'old' is not a valid integer value");
    EXPECT_TRUE(p.ds.AutoCalcFields);
    p.ds.Cancel();
    EXPECT_EQ(ErrorOf([&] { SetRecordValues(p.ds, "Nope", {1}); }), "Field 'Nope' not found");
}

namespace {

// Patients 1 and 2 as master; journals as detail filtered on Kind = 1.
struct Journals {
    TClientDataSet patient, journal;
    TDataSource patientSource{&patient};
    Journals() {
        patient.FieldDefs().Add("Patient id", TFieldType::ftInteger);
        patient.CreateDataSet();
        patient.AppendRecord({1});
        patient.AppendRecord({2});
        journal.FieldDefs().Add("Journal id", TFieldType::ftAutoInc);
        journal.FieldDefs().Add("Patient id", TFieldType::ftInteger);
        journal.FieldDefs().Add("Kind", TFieldType::ftInteger);
        journal.CreateDataSet();
        for (auto [patientId, kind] : {std::pair{1, 1}, {1, 2}, {1, 1}, {2, 1}, {2, 2}})
            journal.AppendRecord({Variant(), patientId, kind});
        journal.AddIndex("ByKind", "Kind;Journal id");
        journal.SetIndexFieldNames("Patient id");
        journal.SetMasterSource(&patientSource);
        journal.SetMasterFields("Patient id");
        journal.SetFilter("[Kind] = 1");
        journal.SetFiltered(true);
        patient.First();
    }
    // The journal ids of the records in view.
    std::string Visible() {
        std::string s;
        for (journal.First(); !journal.Eof(); journal.Next())
            s += (s.empty() ? "" : ",") + journal.FieldByName("Journal id").AsString();
        return s;
    }
    // Every journal, ignoring master link and filter (both put back afterwards).
    std::string All() {
        journal.SetMasterSource(nullptr);
        journal.SetFiltered(false);
        std::string s = Visible();
        journal.SetFiltered(true);
        journal.SetMasterSource(&patientSource);
        return s;
    }
};

}  // namespace

TEST(WithIndex, RunsUnderTheIndexAndRestoresEvenWhenTheCallbackRaises) {
    for (bool raise : {false, true}) {
        SCOPED_TRACE(raise);
        Journals j;
        j.journal.SetFiltered(false);
        j.journal.Last();  // journal 3: patient 1's last
        std::string seen;
        auto run = [&] {
            WithIndex(j.journal, "ByKind", [&](TDataSet& ds) {
                auto& t = static_cast<TClientDataSet&>(ds);
                EXPECT_TRUE(t.ControlsDisabled());
                EXPECT_EQ(t.MasterSource(), nullptr);
                EXPECT_EQ(t.IndexFieldNames(), "");
                seen = t.IndexName() + ":" + j.Visible();
                if (raise) throw Exception("callback failed");
            });
        };
        EXPECT_EQ(ErrorOf(run), raise ? "callback failed" : "(no error)");
        EXPECT_EQ(seen, "ByKind:1,3,4,2,5");
        EXPECT_FALSE(j.journal.ControlsDisabled());
        EXPECT_EQ(j.journal.MasterSource(), &j.patientSource);
        EXPECT_EQ(j.journal.IndexFieldNames(), "Patient id");
        EXPECT_EQ(j.journal.IndexName(), "");
        EXPECT_EQ(j.journal.FieldByName("Journal id").AsInteger(), 3);
        EXPECT_EQ(j.Visible(), "1,2,3");
    }
}

TEST(WithIndex, RestoresANamedIndexAndSurvivesTheRecordsDeletion) {
    Journals j;
    j.journal.SetMasterSource(nullptr);
    j.journal.SetIndexName("ByKind");
    j.journal.First();
    WithIndex(j.journal, "", [](TDataSet& ds) { ds.Delete(); });  // deletes the bookmarked record
    EXPECT_EQ(j.journal.IndexName(), "ByKind");
    EXPECT_EQ(j.journal.IndexFieldNames(), "");
    EXPECT_EQ(j.Visible(), "3,4");
}

// The callback took away the index to go back to: that error is reported, and the master link,
// the record and the controls come back all the same.
TEST(WithIndex, RestoresTheRestWhenTheOrderCannotComeBack) {
    Journals j;
    j.journal.AddIndex("ByPatient", "Patient id;Journal id");
    j.journal.SetIndexName("ByPatient");
    j.journal.Last();  // journal 3
    const std::string error = ErrorOf([&] {
        WithIndex(j.journal, "ByKind", [](TDataSet& ds) { static_cast<TClientDataSet&>(ds).DeleteIndex("ByPatient"); });
    });
    EXPECT_EQ(error, "Index 'ByPatient' not found");
    EXPECT_FALSE(j.journal.ControlsDisabled());
    EXPECT_EQ(j.journal.MasterSource(), &j.patientSource);
    EXPECT_EQ(j.journal.FieldByName("Journal id").AsInteger(), 3);
}

TEST(DeleteAllRecords, ModesDeleteTheirScopeAndRestoreLinkAndFilter) {
    struct Case {
        int mode;
        int value;
        const char* left;
    };
    // Journals: 1 (patient 1, kind 1), 2 (1, 2), 3 (1, 1), 4 (2, 1), 5 (2, 2); patient 1 current.
    const std::vector<Case> cases = {
        {0, 0, "2,4,5"},  // patient 1's visible (kind 1) records
        {1, 0, "4,5"},    // all of patient 1's, also those the filter hides
        {2, 0, "2,5"},    // the visible records of every patient
        {3, 2, "1,3,4"},  // every record of kind 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Journals j;
        DeleteAllRecords(j.journal, c.mode, "Kind", c.value);
        EXPECT_EQ(j.journal.MasterSource(), &j.patientSource);
        EXPECT_TRUE(j.journal.Filtered());
        EXPECT_EQ(j.journal.Filter(), "[Kind] = 1");
        EXPECT_FALSE(j.journal.ControlsDisabled());
        EXPECT_EQ(j.All(), c.left);
    }
}

TEST(DeleteAllRecords, RestoresWhenADeleteFails) {
    Journals j;
    j.journal.ReadOnly = true;
    EXPECT_EQ(ErrorOf([&] { DeleteAllRecords(j.journal, 3, "Kind", 2); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(j.journal.MasterSource(), &j.patientSource);
    EXPECT_EQ(j.journal.Filter(), "[Kind] = 1");
    EXPECT_TRUE(j.journal.Filtered());
    EXPECT_FALSE(j.journal.ControlsDisabled());
    EXPECT_EQ(j.Visible(), "1,3");
}

namespace {

// A data set with a provider, so it can be opened and refreshed; counts the packets it provides.
class TProvided : public TClientDataSet {
public:
    TProvided(TComponent* owner, const char* name, int tag, bool sql = false) : TClientDataSet(owner), sql_(sql) {
        Name = name;
        Tag = tag;
        FieldDefs().Add("N", TFieldType::ftInteger);
    }
    int provided = 0;
    bool IsSqlQuery() const override { return sql_; }

protected:
    bool HasProvider() const override { return true; }
    TDataPacket ProvidePacket() override {
        ++provided;
        TDataPacketWriter w(FieldDefs());
        w.AppendRow({1});
        return w.Finish();
    }

private:
    bool sql_;
};

}  // namespace

TEST(OwnedDataSets, OpenPostRefreshCloseActOnTheTaggedDataSetsOfTheOwner) {
    TComponent form;
    TProvided a(&form, "a", 0), b(&form, "b", 1), query(&form, "query", 0, true);
    TComponent frame(&form);
    TProvided nested(&frame, "nested", 0);  // owned by the frame, not by the form

    OpenDataSets(form, 0);
    EXPECT_TRUE(a.Active() && query.Active());
    EXPECT_FALSE(b.Active() || nested.Active());

    b.Open();
    a.Edit();
    a.FieldByName("N").SetAsInteger(5);
    b.Edit();
    PostDataSets(form, 0);
    EXPECT_EQ(a.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(a.FieldByName("N").AsInteger(), 5);
    EXPECT_EQ(b.State(), TDataSetState::dsEdit);
    b.Cancel();

    const int aBefore = a.provided, queryBefore = query.provided, bBefore = b.provided;
    RefreshDataSets(form, 0);
    EXPECT_EQ(a.provided, aBefore + 1);
    EXPECT_EQ(query.provided, queryBefore);  // SQL queries are re-run elsewhere, not refreshed
    EXPECT_EQ(b.provided, bBefore);
    EXPECT_EQ(nested.provided, 0);

    CloseDataSets(form, 0);
    EXPECT_FALSE(a.Active() || query.Active());
    EXPECT_TRUE(b.Active());
}

TEST(OwnedDataSets, PostIfEditingPostsOnlyEditsAndInserts) {
    Patients p;
    PostIfEditing(p.ds);  // browse: nothing to do
    p.ds.Append();
    p.ds.FieldByName("Name").SetAsString("Lund");
    PostIfEditing(p.ds);
    EXPECT_EQ(p.ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(p.ds.RecordCount(), 3);
}

TEST(ForEachComponent, WalksDepthFirstInCreationOrder) {
    TComponent root;
    auto make = [](TComponent* owner, const char* name) {
        auto* c = new TComponent(owner);
        c->Name = name;
        return c;
    };
    TComponent* x = make(&root, "x");
    make(x, "x1");
    TComponent* x2 = make(x, "x2");
    make(x2, "x21");
    make(&root, "y");

    std::string walk;
    ForEachComponent(
        root, "!",
        [](void* context, TComponent& c, const std::string& data) {
            *static_cast<std::string*>(context) += c.Name + data;
        },
        &walk);
    EXPECT_EQ(walk, "x!x1!x2!x21!y!");

    // Owners do not free what they own: free the tree leaves first.
    std::vector<TComponent*> all;
    ForEachComponent(root, "", [](void* ctx, TComponent& c, const std::string&) {
        static_cast<std::vector<TComponent*>*>(ctx)->push_back(&c);
    }, &all);
    for (auto it = all.rbegin(); it != all.rend(); ++it) delete *it;
}
