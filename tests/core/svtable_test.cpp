// The diabetes switch and the per-variant record cache of tables, and the typed descendants of
// TSVTable: risk, country, type, compose, name, value and baseline tables.
#include "core/db/Database.h"
#include "core/db/SVTable.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

const char* const kPassword = "s3cr3t";

const char* const kSchema = R"sql(
CREATE TABLE "Risks" ("Risk id" INTEGER PRIMARY KEY, "Country id" INTEGER, "Name" VARCHAR(30), "Group" INTEGER,
                      "Visible" BOOLEAN, "Obsolete" BOOLEAN);
CREATE TABLE "Risks_P" ("Risk id" INTEGER PRIMARY KEY, "Country id" INTEGER, "Name" VARCHAR(30), "Group" INTEGER,
                        "Visible" BOOLEAN, "Obsolete" BOOLEAN);
CREATE TABLE "Risks_D" ("Risk id" INTEGER PRIMARY KEY, "Country id" INTEGER, "Name" VARCHAR(30), "Group" INTEGER,
                        "Visible" BOOLEAN, "Obsolete" BOOLEAN);
CREATE INDEX "ByName" ON "Risks_P" ("Name");
INSERT INTO "Risks" VALUES (4, 45, 'Weight', 1, 1, 0);
INSERT INTO "Risks_P" VALUES (4, 45, 'Weight P', 1, 1, 0), (7, 45, 'Diabetes P', 2, 1, 0),
                             (8, 45, 'Height P', 2, 0, 0), (9, 45, 'Old P', 1, 1, 1);
INSERT INTO "Risks_D" VALUES (4, 45, 'Weight D', 1, 1, 0);
CREATE TABLE "Country" ("Country id" INTEGER PRIMARY KEY, "ISOLanguage" VARCHAR(5), "Name" VARCHAR(50));
INSERT INTO "Country" VALUES (45, 'da/dk', 'Danmark'), (46, 'sv/se', 'Sverige');
CREATE TABLE "Compose_P" ("Compose id" INTEGER PRIMARY KEY AUTOINCREMENT, "Country id" INTEGER, "Name" VARCHAR(100),
                          "Type" SMALLINT, "Expression" MEMO);
INSERT INTO "Compose_P" VALUES (1, 45, 'Title', 1, 'first' || char(13, 10) || 'second' || char(10) || 'third'),
                               (2, 45, 'Chart', 2, ''), (3, 45, 'Footer', 1, 'x');
CREATE TABLE "Compose_D" ("Compose id" INTEGER PRIMARY KEY AUTOINCREMENT, "Country id" INTEGER, "Name" VARCHAR(100),
                          "Type" SMALLINT, "Expression" MEMO);
CREATE TABLE "Names" ("Risk id" INTEGER, "Type" SMALLINT, "Name" VARCHAR(60));
INSERT INTO "Names" VALUES (4, 1, 'Vægt'), (4, 3, 'kg');
CREATE TABLE "Values" ("Risk id" INTEGER, "Type" SMALLINT, "Value" FLOAT);
INSERT INTO "Values" VALUES (4, 1, 0.25), (4, 2, -1.5);
CREATE TABLE "Baseline" ("Group" INTEGER, "Age" FLOAT, "Value" FLOAT, PRIMARY KEY ("Group", "Age"));
INSERT INTO "Baseline" VALUES (2, 40, 0.85), (1, 50, 0.7), (1, 30, 0.9), (2, 30, 0.95), (1, 40, 0.8);
)sql";

struct TFixture : ::testing::Test {
    TTempDir dir{"svtable"};
    std::string path = (dir.path() / "test.db").string();
    std::unique_ptr<TDatabase> db, other;
    TSVSwitch sw;

    void SetUp() override {
        TDatabase::CreateDatabaseFile(path, kPassword, kSchema);
        db = OpenTestDatabase("ApplicationAlias", path, kPassword);
        sw.Suffix1 = "_P";
        sw.Suffix2 = "_D";
    }
    void TearDown() override {
        db.reset();
        other.reset();
        RemoveDatabaseFiles(path);
    }
    template <class T = TSVTable>
    std::unique_ptr<T> Table(const std::string& name, bool dependant, TSVSwitch* s = nullptr) {
        auto t = std::make_unique<T>();
        t->SetDatabaseName("ApplicationAlias");
        t->SetTableName(name);
        t->DiabetesDependant = dependant;
        t->SetSwitch(s);
        return t;
    }
    // Changes a row behind a table's back, through a second connection.
    void ChangeInDatabase(const std::string& physical, int riskId, const std::string& name) {
        if (!other) other = OpenTestDatabase("Elsewhere", path, kPassword);
        TSVTable t;
        t.SetDatabaseName("Elsewhere");
        t.SetTableName(physical);
        t.Open();
        ASSERT_TRUE(t.Locate("Risk id", Variant(riskId)));
        t.Edit();
        t.FieldByName("Name").SetAsString(name);
        t.Post();
    }
};

std::string Names(TDataSet& t) {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s += (s.empty() ? "" : ",") + t.FieldByName("Name").AsString();
    return s;
}

}  // namespace

TEST_F(TFixture, PhysicalNameFollowsTheVariant) {
    TSVSwitch noSuffixes;
    struct Case {
        bool dependant;
        TSVSwitch* sw;
        bool diabetes;
        const char* physical;
        const char* firstName;
    };
    const std::vector<Case> cases = {
        {true, &sw, false, "Risks_P", "Weight P"},  {true, &sw, true, "Risks_D", "Weight D"},
        {false, &sw, true, "Risks", "Weight"},      {true, nullptr, true, "Risks", "Weight"},
        {true, &noSuffixes, true, "Risks", "Weight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physical);
        if (c.sw) c.sw->SetDiabetes(c.diabetes);
        auto t = Table("Risks", c.dependant, c.sw);
        EXPECT_EQ(t->PhysicalTableName(), c.physical);
        t->Open();
        EXPECT_EQ(t->FieldByName("Name").AsString(), c.firstName);
        if (c.sw) c.sw->SetDiabetes(false);
    }
}

TEST_F(TFixture, SwitchingBackReopensFromMemoryWithPostedChanges) {
    auto t = Table("Risks", true, &sw);
    t->Open();
    ASSERT_TRUE(t->Locate("Risk id", Variant(7)));
    t->Edit();
    t->FieldByName("Name").SetAsString("Diabetes edited");
    t->Post();
    int opens = 0, closes = 0;
    t->AfterOpen = [&](TDataSet&) { ++opens; };
    t->AfterClose = [&](TDataSet&) { ++closes; };

    sw.SetDiabetes(true);
    EXPECT_EQ(Names(*t), "Weight D");
    EXPECT_TRUE(t->Cached(false));
    ChangeInDatabase("Risks_P", 4, "changed behind its back");

    sw.SetDiabetes(false);
    EXPECT_EQ(Names(*t), "Weight P,Diabetes edited,Height P,Old P") << "the cached records, not the database's";
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 2);
    sw.SetDiabetes(false);  // the same value: nothing closes or opens
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 2);

    // Indexes of the database table come back with the cached records.
    t->SetIndexName("ByName");
    t->First();
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Diabetes edited");
    t->SetIndexName("PRIMARY");
    EXPECT_TRUE(t->FindKey({Variant(8)}));
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Height P");

    // A refresh reads the database again.
    t->Refresh();
    t->SetIndexName("");
    t->First();
    EXPECT_EQ(t->FieldByName("Name").AsString(), "changed behind its back");
}

TEST_F(TFixture, TableNameChangeDropsTheCache) {
    auto t = Table("Risks", true, &sw);
    t->Open();
    sw.SetDiabetes(true);
    sw.SetDiabetes(false);
    EXPECT_TRUE(t->Cached(true));
    t->SetTableName("Risks");  // the same name closes but keeps both variants
    EXPECT_FALSE(t->Active());
    EXPECT_TRUE(t->Cached(false));
    EXPECT_TRUE(t->Cached(true));
    t->SetDatabaseName("ApplicationAlias");
    EXPECT_TRUE(t->Cached(true));
    t->SetTableName("Compose");
    EXPECT_FALSE(t->Cached(false));
    EXPECT_FALSE(t->Cached(true));
    t->Open();
    EXPECT_EQ(Names(*t), "Title,Chart,Footer");
}

TEST_F(TFixture, SwitchRegistersTablesInOrder) {
    std::vector<std::string> order;
    auto a = Table("Risks", true, &sw);
    auto b = Table("Compose", true, &sw);
    auto c = Table("Country", false, &sw);  // registered, though not switched
    a->Name = "a";
    b->Name = "b";
    c->Name = "c";
    for (TSVTable* t : {a.get(), b.get(), c.get()}) {
        t->Open();
        t->AfterOpen = [&](TDataSet& d) { order.push_back(d.Name); };
    }
    EXPECT_EQ(sw.VisibleTables(), 3);
    sw.SetDiabetes(true);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b->RecordCount(), 0);
    EXPECT_EQ(sw.CurrentSuffix(), "_D");
    sw.SetFrozen(true);
    EXPECT_TRUE(a->Frozen);
    b.reset();
    EXPECT_EQ(sw.VisibleTables(), 2);
    a->SetSwitch(nullptr);
    EXPECT_EQ(sw.VisibleTables(), 1);

    // A table that joins a switch that is on shows the diabetic variant.
    auto late = Table("Risks", true, &sw);
    EXPECT_TRUE(late->Diabetes());
    late->Open();
    EXPECT_EQ(Names(*late), "Weight D");
}

TEST_F(TFixture, WhileLoadingDiabetesIsOnlyStored) {
    TComponent form;
    TSVTable t(&form);
    t.SetDatabaseName("ApplicationAlias");
    t.SetTableName("Risks");
    t.DiabetesDependant = true;
    t.SetSwitch(&sw);
    t.Open();
    form.SetLoading(true);
    t.SetDiabetes(true);
    t.SetTableName("Compose");
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Weight P");
    form.SetLoading(false);
    EXPECT_EQ(t.PhysicalTableName(), "Compose_D");
}

TEST_F(TFixture, LocateNeverRaisesAndRiskLookups) {
    auto t = Table<TSVRiskTable>("Risks", true, &sw);
    t->Open();
    EXPECT_FALSE(t->Locate("No such field", Variant(1)));
    EXPECT_FALSE(t->Locate("Risk id", Variant("not a number")));
    EXPECT_EQ(t->FindRiskByName("HEIGHT p"), 8);
    EXPECT_EQ(t->CountryId(), 45);
    EXPECT_EQ(t->FindRiskByName("Cholesterol"), -1);
    struct Case {
        int riskId;
        bool base, exam;
    };
    for (const Case& c : {Case{4, false, true}, Case{7, true, false}, Case{8, false, false}, Case{9, false, false}}) {
        SCOPED_TRACE(c.riskId);
        ASSERT_TRUE(t->Locate("Risk id", Variant(c.riskId)));
        EXPECT_EQ(t->RiskId(), c.riskId);
        EXPECT_EQ(t->IsVisibleBaseRisk(), c.base);
        EXPECT_EQ(t->IsVisibleExamRisk(), c.exam);
    }
    TSVTable closed;
    EXPECT_FALSE(closed.Locate("Risk id", Variant(4)));

    auto country = Table<TSVCountryTable>("Country", false);
    country->Open();
    EXPECT_TRUE(country->LocateLanguage("SV/SE"));
    EXPECT_EQ(country->FieldByName("Name").AsString(), "Sverige");
    EXPECT_FALSE(country->LocateLanguage("en/gb"));
}

TEST_F(TFixture, TypeTablesFilterAndPresetTheType) {
    auto compose = Table<TSVComposeTable>("Compose", true, &sw);
    compose->Open();
    compose->SetSelectType(1);
    EXPECT_EQ(compose->Filter(), "Type = 1");
    EXPECT_EQ(Names(*compose), "Title,Footer");
    compose->First();
    EXPECT_EQ(compose->ExpressionLines(), (std::vector<std::string>{"first", "second", "third"}));
    compose->Next();
    EXPECT_EQ(compose->ExpressionLines(), std::vector<std::string>{"x"});

    compose->Append();
    EXPECT_EQ(compose->FieldByName("Type").AsInteger(), 1);
    compose->Cancel();

    compose->SetFilter("Name = 'Chart'");  // a filter set by other code
    compose->SetSelectType(-1);
    EXPECT_FALSE(compose->Filtered());
    EXPECT_EQ(Names(*compose), "Title,Chart,Footer");
    compose->Append();
    EXPECT_TRUE(compose->FieldByName("Type").IsNull());
    compose->Cancel();
    ASSERT_TRUE(compose->Locate("Name", Variant("Chart")));
    EXPECT_TRUE(compose->ExpressionLines().empty());

    auto names = Table<TSVNameTable>("Names", false);
    names->SetSelectType(3);
    names->Open();
    EXPECT_EQ(names->NameValue(), "kg");
    auto values = Table<TSVValueTable>("Values", false);
    values->SetSelectName("Type");
    values->SetSelectType(2);
    values->Open();
    EXPECT_EQ(values->ValueValue(), -1.5);
}

TEST_F(TFixture, BaselineLookupsByGroupAndAge) {
    auto t = Table<TSVBaselineTable>("Baseline", false);
    t->Open();
    struct Case {
        int group;
        double age;
        double value;
        bool has;
    };
    const std::vector<Case> cases = {
        {1, 35, 0.8, true},   // the next age up
        {1, 40, 0.8, true},   // exactly
        {1, 55, 0.95, false}, // past the group: the next group's first row is younger
        {2, 45, 0.85, false}, // past the end
        {0, 10, 0.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.age));
        EXPECT_EQ(t->BaselineValue(c.group, c.age), c.value);
        EXPECT_EQ(t->HasBaseline(c.group, c.age), c.has);
    }
    EXPECT_EQ(t->AgeRange(5.5), (std::pair<int, int>{30, 34}));
}

// A large table is read in row-id ranges on several connections at once: the records are those a
// plain read gives, in key order with every value as stored, and a bad date fails the open with
// the error a plain read meets first.
TEST_F(TFixture, LargeTablesReadInPartsGiveWhatAPlainReadGives) {
    sqlite3* h = db->Handle();
    auto exec = [&](const std::string& sql) { ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
    // Rows written out of key order (risks descending within a journal), with texts, nulls and
    // dates, and a gap in the row ids.
    exec("CREATE TABLE \"Big\" (\"Journal id\" INTEGER NOT NULL, \"Risk id\" INTEGER NOT NULL, \"Note\" VARCHAR(10),"
         " \"When\" DATETIME, PRIMARY KEY (\"Journal id\", \"Risk id\"))");
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 449999) "
         "INSERT INTO \"Big\" SELECT i / 3, 3 - i % 3, CASE WHEN i % 5 = 0 THEN NULL ELSE 'n' || i END, "
         "date('2020-01-01', '+' || (i % 1000) || ' days') FROM n");
    exec("DELETE FROM \"Big\" WHERE rowid BETWEEN 1000 AND 150000");
    const std::string expected = [&] {
        TStatement q;
        q.Prepare(h, "SELECT count(*), sum(\"Journal id\" * 3 + \"Risk id\"), count(\"Note\"), sum(length(\"Note\")), "
                     "sum(julianday(\"When\")) FROM \"Big\"");
        EXPECT_EQ(sqlite3_step(q.Get()), SQLITE_ROW);
        std::string text;
        for (int i = 0; i < 5; ++i) text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q.Get(), i))) + ";";
        return text;
    }();

    int partReads = 0;  // reads of a row-id range on this connection
    sqlite3_trace_v2(
        h, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* statement, void*) {
            if (std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))).find("rowid >=") != std::string::npos)
                ++*static_cast<int*>(count);
            return 0;
        },
        &partReads);
    auto t = Table("Big", false);
    t->Open();
    EXPECT_EQ(partReads, 1);
    long long count = 0, keys = 0, notes = 0, noteLength = 0;
    double days = 0;
    long long previous = -1;
    bool ordered = true;
    std::vector<TField*> fields = {&t->FieldByName("Journal id"), &t->FieldByName("Risk id"), &t->FieldByName("Note"),
                                   &t->FieldByName("When")};
    t->ReadViewRows(fields, [&](const TVariants& row) {
        const long long key = row[0].AsInteger() * 3 + row[1].AsInteger();
        ordered = ordered && key > previous;
        previous = key;
        ++count;
        keys += key;
        if (!row[2].IsNull()) ++notes, noteLength += static_cast<long long>(row[2].AsString().size());
        days += row[3].AsFloat() + 2415018.5;  // day numbers count from 1899-12-30
    });
    EXPECT_TRUE(ordered);
    char daysText[40];
    std::snprintf(daysText, sizeof daysText, "%.1f", days);
    const std::string got = std::to_string(count) + ";" + std::to_string(keys) + ";" + std::to_string(notes) + ";" +
                            std::to_string(noteLength) + ";" + daysText + ";";
    EXPECT_EQ(got, expected);
    t->Close();

    // Bad dates in the first and the last part: the first one is reported.
    exec("UPDATE \"Big\" SET \"When\" = 'late' WHERE rowid = 449000");
    exec("UPDATE \"Big\" SET \"When\" = 'early' WHERE rowid = 160000");
    EXPECT_EQ(RaisedBy([&] { t->Open(); }), Raise<EDatabaseError>("Invalid date 'early' in field 'When' of table Big"));
    sqlite3_trace_v2(h, 0, nullptr, nullptr);
}
