// Writing through: every post and delete reaches the database at once; a new auto-increment
// record gets the database's key; a row changed by another connection is a conflict the user
// settles (skip, cancel, refresh, merge) without anything typed being lost unannounced; a write
// the database refuses stays pending.
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/SVTable.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

const char* const kPassword = "s3cr3t";

const char* const kSchema = R"sql(
CREATE TABLE "Doctors" ("Doctor id" INTEGER PRIMARY KEY, "Name" VARCHAR(30), "Group" INTEGER CHECK ("Group" >= 0),
                        "Initials" VARCHAR(5));
CREATE UNIQUE INDEX "ByInitials" ON "Doctors" ("Initials");
INSERT INTO "Doctors" VALUES (1, 'Hansen', 1, 'HH'), (2, 'Berg', 2, 'BB'), (3, 'Holm', 3, 'HO');
CREATE TABLE "Journal" ("Journal id" INTEGER PRIMARY KEY AUTOINCREMENT, "Patient id" INTEGER, "Note" TEXT);
INSERT INTO "Journal" VALUES (1, 10, 'first'), (2, 10, 'second'), (7, 11, 'gone');
DELETE FROM "Journal" WHERE "Journal id" = 7;
)sql";

struct TWriteTest : ::testing::Test {
    TTempDir dir{"svtable-write"};
    std::string path = (dir.path() / "test.db").string();
    std::unique_ptr<TDatabase> mine, theirs;

    void SetUp() override {
        TDatabase::CreateDatabaseFile(path, kPassword, kSchema);
        mine = OpenTestDatabase("PatientAlias", path, kPassword);
        theirs = OpenTestDatabase("OtherUser", path, kPassword);
    }
    void TearDown() override {
        mine.reset();
        theirs.reset();
        RemoveDatabaseFiles(path);
    }
    static std::unique_ptr<TSVTable> Table(const std::string& database, const std::string& name) {
        auto t = std::make_unique<TSVTable>();
        t->SetDatabaseName(database);
        t->SetTableName(name);
        t->Open();
        return t;
    }
    // One text of the database's rows, read afresh.
    std::string InDatabase(const std::string& sql) {
        TQuery q;
        q.DatabaseName = "OtherUser";
        q.SetSQL(sql);
        q.Open();
        std::string s;
        for (; !q.Eof(); q.Next()) {
            if (!s.empty()) s += ";";
            for (int i = 0; i < q.FieldCount(); ++i) s += (i ? "," : "") + q.Fields()[i].AsString();
        }
        return s;
    }
    static void SetName(TSVTable& t, int id, const std::string& name) {
        ASSERT_TRUE(t.Locate("Doctor id", Variant(id)));
        t.Edit();
        t.FieldByName("Name").SetAsString(name);
        t.Post();
    }
};

std::string Fields(const TReconcileQuestion& q) {
    std::string s;
    for (const TReconcileField& f : q.Fields)
        s += f.Name + "=" + f.ModifiedValue + "/" + f.OriginalValue + "/" + f.ConflictingValue + ";";
    return s;
}

}  // namespace

TEST_F(TWriteTest, PostsAndDeletesAreWrittenAtOnce) {
    ScriptedPrompt prompt;  // no question may come up
    auto t = Table("PatientAlias", "Doctors");
    SetName(*t, 2, "Berg-Olsen");
    t->AppendRecord({Variant(4), Variant("Lund"), Variant(), Variant("LL")});
    EXPECT_EQ(InDatabase("SELECT \"Doctor id\", \"Name\", \"Group\" FROM \"Doctors\" ORDER BY 1"),
              "1,Hansen,1;2,Berg-Olsen,2;3,Holm,3;4,Lund,");
    EXPECT_EQ(t->ChangeCount(), 0);

    // A delete writes through without reading the table again: a change made meanwhile by
    // someone else to another row is not picked up.
    auto other = Table("OtherUser", "Doctors");
    SetName(*other, 1, "Hansen (theirs)");
    ASSERT_TRUE(t->Locate("Doctor id", Variant(3)));
    t->Delete();
    EXPECT_EQ(InDatabase("SELECT \"Doctor id\" FROM \"Doctors\" ORDER BY 1"), "1;2;4");
    ASSERT_TRUE(t->Locate("Doctor id", Variant(1)));
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Hansen");
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(t->ChangeCount(), 0);

    // Values that look like SQL are only ever values.
    SetName(*t, 4, "x'); DROP TABLE \"Doctors\"; --");
    EXPECT_EQ(InDatabase("SELECT \"Name\" FROM \"Doctors\" WHERE \"Doctor id\" = 4"), "x'); DROP TABLE \"Doctors\"; --");
}

TEST_F(TWriteTest, AutoIncrementInsertGetsTheDatabasesKey) {
    auto t = Table("PatientAlias", "Journal");
    std::vector<std::string> events;
    t->AfterPost = [&](TDataSet& d) { events.push_back("own " + d.FieldByName("Journal id").AsString()); };
    TDataSet& plain = *t;
    plain.AfterPost = [&](TDataSet& d) { events.push_back("data set " + d.FieldByName("Journal id").AsString()); };
    t->SetIndexFieldNames("Patient id");

    t->Insert();
    t->FieldByName("Patient id").SetAsInteger(10);
    t->FieldByName("Note").SetAsString("third");
    t->Post();
    // The database skips the number 7 it gave before; memory alone would have guessed 3.
    EXPECT_EQ(events, (std::vector<std::string>{"own 8", "data set 8"}));
    EXPECT_EQ(t->FieldByName("Journal id").AsInteger(), 8);
    EXPECT_EQ(t->FieldByName("Note").AsString(), "third");
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(InDatabase("SELECT \"Journal id\", \"Note\" FROM \"Journal\" WHERE \"Patient id\" = 10 ORDER BY 1"),
              "1,first;2,second;8,third");
    // The key stays the database's when the record is edited and posted again.
    t->Edit();
    t->FieldByName("Note").SetAsString("third, edited");
    t->Post();
    EXPECT_EQ(InDatabase("SELECT \"Note\" FROM \"Journal\" WHERE \"Journal id\" = 8"), "third, edited");
}

TEST_F(TWriteTest, UpdateConflictIsReportedAndNothingIsLost) {
    ScriptedPrompt prompt;
    auto t = Table("PatientAlias", "Doctors");
    auto other = Table("OtherUser", "Doctors");
    SetName(*other, 2, "Berg (theirs)");

    prompt.ExpectReconcile(TReconcileAction::raSkip);
    SetName(*t, 2, "Berg (mine)");
    ASSERT_EQ(prompt.ReconcileQuestions().size(), 1u);
    const TReconcileQuestion& q = prompt.ReconcileQuestions()[0];
    EXPECT_EQ(q.TableName, "Doctors");
    EXPECT_EQ(q.UpdateKind, TUpdateKind::ukModify);
    EXPECT_EQ(q.Message, "Record not found or changed by another user");
    EXPECT_EQ(Fields(q), "Doctor id=2/2/2;Name=Berg (mine)/Berg/Berg (theirs);Group=2/2/2;Initials=BB/BB/BB;");
    // Skipped: still pending, still shown.
    EXPECT_EQ(t->ChangeCount(), 1);
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Berg (mine)");
    EXPECT_EQ(InDatabase("SELECT \"Name\" FROM \"Doctors\" WHERE \"Doctor id\" = 2"), "Berg (theirs)");

    // The next post tries it again; cancelling reverts the record to what was read.
    prompt.ExpectReconcile(TReconcileAction::raCancel);
    SetName(*t, 1, "Hansen (mine)");
    EXPECT_EQ(prompt.ReconcileQuestions().size(), 2u);
    EXPECT_EQ(t->ChangeCount(), 1) << "the later change waits behind the conflict";
    ASSERT_TRUE(t->Locate("Doctor id", Variant(2)));
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Berg");
    EXPECT_EQ(t->ApplyUpdates(0), 0);
    EXPECT_EQ(InDatabase("SELECT \"Name\" FROM \"Doctors\" WHERE \"Doctor id\" = 1"), "Hansen (mine)");

    // Refresh reverts and shows what the database holds.
    prompt.ExpectReconcile(TReconcileAction::raRefresh);
    SetName(*t, 2, "Berg (mine again)");
    EXPECT_EQ(t->ChangeCount(), 0);
    EXPECT_EQ(t->FieldByName("Doctor id").AsInteger(), 2);
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Berg (theirs)");
}

TEST_F(TWriteTest, MergeWritesTheUsersFieldsOntoTheCurrentRow) {
    ScriptedPrompt prompt;
    auto t = Table("PatientAlias", "Doctors");
    auto other = Table("OtherUser", "Doctors");
    ASSERT_TRUE(other->Locate("Doctor id", Variant(2)));
    other->Edit();
    other->FieldByName("Group").SetAsInteger(9);
    other->Post();

    prompt.ExpectReconcile(TReconcileAction::raMerge);
    SetName(*t, 2, "Berg (mine)");
    EXPECT_EQ(t->ChangeCount(), 0);
    EXPECT_EQ(InDatabase("SELECT \"Name\", \"Group\" FROM \"Doctors\" WHERE \"Doctor id\" = 2"), "Berg (mine),9");
    EXPECT_EQ(t->FieldByName("Group").AsInteger(), 9) << "the record shows the merged row";

    // A row deleted meanwhile cannot take a merge: the change stays pending.
    other->Refresh();
    ASSERT_TRUE(other->Locate("Doctor id", Variant(3)));
    other->Delete();
    prompt.ExpectReconcile(TReconcileAction::raMerge);
    SetName(*t, 3, "Holm (mine)");
    EXPECT_EQ(t->ChangeCount(), 1);
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Holm (mine)");
    prompt.ExpectReconcile(TReconcileAction::raCancel);  // asked once more as the table goes
}

TEST_F(TWriteTest, RefusedWritesStayPending) {
    ScriptedPrompt prompt;
    auto t = Table("PatientAlias", "Doctors");
    auto other = Table("OtherUser", "Doctors");
    struct Case {
        const char* what;
        TUpdateKind kind;
        const char* message;
        const char* fields;
    };
    const std::vector<Case> cases = {
        {"check", TUpdateKind::ukModify, "CHECK constraint failed: Doctors", "Doctor id=1/1/1;Name=Hansen/Hansen/Hansen;Group=-1/1/1;Initials=HH/HH/HH;"},
        {"unique", TUpdateKind::ukInsert, "UNIQUE constraint failed: Doctors.Doctor id",
         "Doctor id=5//5;Name=Mine//Theirs;Group=//;Initials=MI//TH;"},
        {"delete", TUpdateKind::ukDelete, "Record not found or changed by another user",
         "Doctor id=/3/3;Name=/Holm/Holm;Group=/3/4;Initials=/HO/HO;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompt.ExpectReconcile(TReconcileAction::raSkip);
        const size_t asked = prompt.ReconcileQuestions().size();
        const std::string what = c.what;
        if (what == "check") {
            ASSERT_TRUE(t->Locate("Doctor id", Variant(1)));
            t->Edit();
            t->FieldByName("Group").SetAsInteger(-1);
            t->Post();
            EXPECT_EQ(t->FieldByName("Group").AsInteger(), -1);
        } else if (what == "unique") {
            other->AppendRecord({Variant(5), Variant("Theirs"), Variant(), Variant("TH")});
            t->AppendRecord({Variant(5), Variant("Mine"), Variant(), Variant("MI")});
            EXPECT_EQ(t->FieldByName("Name").AsString(), "Mine");
        } else {
            ASSERT_TRUE(other->Locate("Doctor id", Variant(3)));
            other->Edit();
            other->FieldByName("Group").SetAsInteger(4);
            other->Post();
            ASSERT_TRUE(t->Locate("Doctor id", Variant(3)));
            t->Delete();
            EXPECT_FALSE(t->Locate("Doctor id", Variant(3))) << "the record stays deleted in memory";
        }
        ASSERT_EQ(prompt.ReconcileQuestions().size(), asked + 1);
        const TReconcileQuestion& q = prompt.ReconcileQuestions().back();
        EXPECT_EQ(q.UpdateKind, c.kind);
        EXPECT_EQ(q.Message, c.message);
        EXPECT_EQ(Fields(q), c.fields);
        EXPECT_EQ(t->ChangeCount(), 1);
        // Settle it so that the next case starts clean.
        t->CancelUpdates();
    }
    EXPECT_EQ(InDatabase("SELECT \"Doctor id\", \"Group\" FROM \"Doctors\" ORDER BY 1"), "1,1;2,2;3,4;5,");

    // A refresh would drop a pending change: it is refused until the change is settled.
    prompt.ExpectReconcile(TReconcileAction::raSkip);
    ASSERT_TRUE(t->Locate("Doctor id", Variant(1)));
    t->Edit();
    t->FieldByName("Group").SetAsInteger(-1);
    t->Post();
    EXPECT_EQ(RaisedBy([&] { t->Refresh(); }), Raise<EDatabaseError>("Must apply updates before refreshing data"));
    // Corrected, the pending change goes through with the next post.
    t->Edit();
    t->FieldByName("Group").SetAsInteger(6);
    t->Post();
    EXPECT_EQ(t->ChangeCount(), 0);
    EXPECT_EQ(InDatabase("SELECT \"Group\" FROM \"Doctors\" WHERE \"Doctor id\" = 1"), "6");
}

TEST_F(TWriteTest, APendingChangeIsTriedOnceMoreBeforeTheTableCloses) {
    ScriptedPrompt prompt;
    auto t = Table("PatientAlias", "Doctors");
    auto other = Table("OtherUser", "Doctors");
    other->AppendRecord({Variant(5), Variant("Theirs"), Variant(), Variant("TH")});
    prompt.ExpectReconcile(TReconcileAction::raSkip);
    t->AppendRecord({Variant(5), Variant("Mine"), Variant(), Variant("MI")});
    ASSERT_EQ(t->ChangeCount(), 1);
    // Once the row in the way is gone, closing writes the pending record instead of dropping it.
    ASSERT_TRUE(other->Locate("Doctor id", Variant(5)));
    other->Delete();
    t->Close();
    EXPECT_EQ(InDatabase("SELECT \"Name\" FROM \"Doctors\" WHERE \"Doctor id\" = 5"), "Mine");
    // Still refused, the change is put to the user again as the table goes.
    t->Open();
    prompt.ExpectReconcile(TReconcileAction::raSkip).ExpectReconcile(TReconcileAction::raSkip);
    ASSERT_TRUE(t->Locate("Doctor id", Variant(1)));
    t->Edit();
    t->FieldByName("Group").SetAsInteger(-1);
    t->Post();
    t.reset();
    EXPECT_EQ(prompt.ReconcileQuestions().size(), 3u);
}

TEST_F(TWriteTest, ConnectionsCanBeReopened) {
    ScriptedPrompt prompt;
    auto t = Table("PatientAlias", "Doctors");
    SetName(*t, 1, "before");
    mine->Close();
    prompt.ExpectReconcile(TReconcileAction::raSkip);
    SetName(*t, 1, "while closed");
    ASSERT_EQ(prompt.ReconcileQuestions().size(), 1u);
    EXPECT_EQ(prompt.ReconcileQuestions()[0].Message, "Unknown database: PatientAlias");
    EXPECT_EQ(t->ChangeCount(), 1);
    mine->Open();  // statements prepared on the old connection are not used again
    SetName(*t, 1, "after");
    EXPECT_EQ(t->ChangeCount(), 0);
    EXPECT_EQ(InDatabase("SELECT \"Name\" FROM \"Doctors\" WHERE \"Doctor id\" = 1"), "after");
}

// After a post the table is read again only when something besides its own writes changed the
// database: a row written by another connection, by another statement or table on the same
// connection, or a schema change is always seen; the table's own post alone is not re-read.
TEST_F(TWriteTest, ARefreshAfterAPostSeesEveryoneElsesChanges) {
    ScriptedPrompt prompt;  // no question may come up
    struct TCase {
        const char* what;
        std::function<void(TWriteTest&)> change;  // made between the read and the post
        const char* seen;                          // the refreshed table's rows
    };
    auto exec = [](TDatabase& db, const char* sql) { ASSERT_EQ(sqlite3_exec(db.Handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
    const std::vector<TCase> cases = {
        {"nothing else", [](TWriteTest&) {}, "1,first;2,second;8,mine"},
        {"another connection",
         [&](TWriteTest& t) { exec(*t.theirs, "INSERT INTO \"Journal\" VALUES (20, 12, 'theirs')"); },
         "1,first;2,second;20,theirs;21,mine"},
        {"another statement on the same connection",
         [&](TWriteTest& t) { exec(*t.mine, "UPDATE \"Journal\" SET \"Note\" = 'changed' WHERE \"Journal id\" = 1"); },
         "1,changed;2,second;8,mine"},
        {"another table on the same connection",
         [](TWriteTest&) {
             auto other = Table("PatientAlias", "Journal");
             ASSERT_TRUE(other->Locate("Journal id", Variant(2)));
             other->Delete();
         },
         "1,first;8,mine"},
        {"a table emptied at once", [&](TWriteTest& t) { exec(*t.mine, "DELETE FROM \"Journal\""); }, "8,mine"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto t = Table("PatientAlias", "Journal");
        int reads = 0;  // whole reads of the table on my connection
        sqlite3_trace_v2(
            mine->Handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* count, void* statement, void*) {
                const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                if (sql.rfind("SELECT \"", 0) == 0 && sql.find("FROM \"Journal\"") != std::string::npos &&
                    sql.find("WHERE") == std::string::npos)
                    ++*static_cast<int*>(count);
                return 0;
            },
            &reads);
        c.change(*this);
        reads = 0;
        t->Append();
        t->FieldByName("Patient id").SetAsInteger(10);
        t->FieldByName("Note").SetAsString("mine");
        t->Post();
        t->Refresh();
        const bool onlyMine = std::string(c.what) == "nothing else";
        if (onlyMine) {
            EXPECT_EQ(t->FieldByName("Note").AsString(), "mine");  // the cursor stays on the new record
        }
        std::string rows;
        for (t->First(); !t->Eof(); t->Next())
            rows += (rows.empty() ? "" : ";") + t->FieldByName("Journal id").AsString() + "," + t->FieldByName("Note").AsString();
        EXPECT_EQ(rows, c.seen);
        EXPECT_EQ(reads, onlyMine ? 0 : 1);
        // A second refresh with nothing changed in between reads nothing.
        t->Refresh();
        EXPECT_EQ(reads, onlyMine ? 0 : 1);
        sqlite3_trace_v2(mine->Handle(), 0, nullptr, nullptr);
    }
}
