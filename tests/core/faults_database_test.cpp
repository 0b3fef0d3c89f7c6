// Failing disks under the database writes: every write, sync and lock a post, a delete, a merge,
// the writing of a change log or the creation of a database from its template makes is failed
// in turn (I/O error and disk full), one per run. Whatever point fails, the failure is reported
// or the change waits, the database holds exactly what it held or exactly the change, it opens
// with its key and passes the integrity check, and the same connection takes the next post.
#include "core/db/Database.h"
#include "core/db/Installation.h"
#include "core/db/SVTable.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

const char* const kPassword = "s3cr3t";

const char* const kSchema = R"sql(
CREATE TABLE "Doctors" ("Doctor id" INTEGER PRIMARY KEY, "Name" VARCHAR(30), "Group" INTEGER,
                        "Initials" VARCHAR(5));
CREATE UNIQUE INDEX "ByInitials" ON "Doctors" ("Initials");
INSERT INTO "Doctors" VALUES (1, 'Hansen', 1, 'HH'), (2, 'Berg', 2, 'BB'), (3, 'Holm', 3, 'HO');
CREATE TABLE "Journal" ("Journal id" INTEGER PRIMARY KEY AUTOINCREMENT, "Patient id" INTEGER, "Note" TEXT);
INSERT INTO "Journal" VALUES (1, 10, 'first'), (2, 10, 'second'), (7, 11, 'gone');
DELETE FROM "Journal" WHERE "Journal id" = 7;
)sql";

struct TFaultKind {
    TFaultCall call;
    TFaultError error;
    bool persistent;  // every call after the nth fails too: the rollback meets the fault as well
};

const std::vector<TFaultKind> kKinds = {
    {TFaultCall::fcWrite, TFaultError::feIoError, false}, {TFaultCall::fcWrite, TFaultError::feDiskFull, false},
    {TFaultCall::fcSync, TFaultError::feIoError, false},  {TFaultCall::fcSync, TFaultError::feDiskFull, false},
    {TFaultCall::fcLock, TFaultError::feIoError, false},  {TFaultCall::fcWrite, TFaultError::feDiskFull, true},
    {TFaultCall::fcWrite, TFaultError::feIoError, true},  {TFaultCall::fcLock, TFaultError::feIoError, true},
};

// Far more calls than any of the operations makes: a loop that gets here never ends.
constexpr int kMaxCalls = 400;

// Every run opens several keyed connections; a cheaper key derivation (for the files of this
// test only, made and read alike) keeps hundreds of runs quick. The cipher is the same.
class TCheapKeys {
public:
    TCheapKeys() : saved_(Pragma("PRAGMA cipher_default_kdf_iter")) { Pragma("PRAGMA cipher_default_kdf_iter = 1000"); }
    ~TCheapKeys() { Pragma("PRAGMA cipher_default_kdf_iter = " + saved_); }

private:
    static std::string Pragma(const std::string& sql) {
        TConnection db;
        db.OpenOrRaise(":memory:", SQLITE_OPEN_READWRITE);
        TStatement s;
        s.Prepare(db.Get(), sql);
        const bool row = sqlite3_step(s.Get()) == SQLITE_ROW;
        return row ? reinterpret_cast<const char*>(sqlite3_column_text(s.Get(), 0)) : "";
    }
    std::string saved_;
};

// Every row of every table, the engine's own counters included, read through a new connection
// with the key after the integrity check.
std::string Content(const std::string& path) {
    auto db = OpenTestDatabase("FaultCheck", path, kPassword);
    sqlite3* h = db->Handle();
    TStatement check;
    check.Prepare(h, "PRAGMA integrity_check");
    EXPECT_EQ(sqlite3_step(check.Get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0)), "ok") << path;
    check.Finalize();
    std::string out;
    TStatement tables;
    tables.Prepare(h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (sqlite3_step(tables.Get()) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables.Get(), 0));
        out += name + ":";
        TStatement rows;
        rows.Prepare(h, "SELECT * FROM " + QuoteIdentifier(name) + " ORDER BY rowid");
        while (sqlite3_step(rows.Get()) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(rows.Get()); ++i) {
                const unsigned char* text = sqlite3_column_text(rows.Get(), i);
                out += (i ? "," : " ") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
            }
            out += ";";
        }
        out += "\n";
    }
    return out;
}

// The records of a data set, one line each, sorted (the order of a view is not the point).
std::string SortedRows(TDataSet& d) {
    std::vector<std::string> lines;
    for (d.First(); !d.Eof(); d.Next()) {
        std::string line;
        for (int i = 0; i < d.FieldCount(); ++i) line += (i ? "," : "") + d.Fields()[i].AsString();
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The records as the database should have them: those of the table without its pending changes.
std::string CommittedRows(const TSVTable& t) {
    TClientDataSet copy;
    copy.SetData(t.Data());
    copy.CancelUpdates();
    return SortedRows(copy);
}

struct TRun;

// One operation on the table layer: what comes before it (not under fault), the operation, the
// answer to a write that failed, and a post after it.
struct TScenario {
    const char* name;
    const char* table;
    bool singleChange;
    TReconcileAction answer;
    std::function<void(TRun&)> prepare;
    std::function<void(TRun&)> act;
    std::function<void(TRun&)> followUp;
};

// What the database held after the operation and after the post that follows it.
struct TOutcome {
    bool fired = false;
    std::string afterAct;
    std::string final;
    std::string reported;  // the first message of the failure, when there was one
};

// A fresh database with my connection through the fault layer and another user's connection.
struct TRun {
    TFaultVfs& vfs;
    std::string path;
    std::unique_ptr<TDatabase> mine, theirs;
    std::unique_ptr<TSVTable> table;
    std::vector<std::string> reported;

    TRun(TFaultVfs& faults, const fs::path& folder, const TScenario& s)
        : vfs(faults), path((folder / "patients.db").string()) {
        RemoveDatabaseFiles(path);
        TDatabase::CreateDatabaseFile(path, kPassword, kSchema);
        mine = OpenTestDatabase("PatientAlias", path, kPassword, vfs.Name());
        theirs = OpenTestDatabase("OtherUser", path, kPassword);
        table = Open("PatientAlias", s.table);
        table->OnReconcileError = [this, &s](TClientDataSet&, const Exception& e, TUpdateKind, TReconcileAction& a) {
            reported.push_back(e.Message());
            a = s.answer;
        };
    }
    ~TRun() {
        table.reset();
        mine.reset();
        theirs.reset();
        RemoveDatabaseFiles(path);
    }
    static std::unique_ptr<TSVTable> Open(const std::string& database, const std::string& name) {
        auto t = std::make_unique<TSVTable>();
        t->SetDatabaseName(database);
        t->SetTableName(name);
        t->Open();
        return t;
    }
    // The table's rows in the database, read through the other user's connection.
    std::string DatabaseRows(const std::string& name) { return SortedRows(*Open("OtherUser", name)); }
};

void SetField(TSVTable& t, int id, const char* field, const Variant& value) {
    ASSERT_TRUE(t.Locate(t.Fields()[0].FieldName, Variant(id)));
    t.Edit();
    t.FieldByName(field).SetValue(value);
    t.Post();
}

const std::vector<TScenario>& Scenarios() {
    static const auto none = [](TRun&) {};
    static const auto followDoctors = [](TRun& r) { SetField(*r.table, 1, "Group", Variant(5)); };
    static const std::vector<TScenario> scenarios = {
        {"insert", "Journal", true, TReconcileAction::raSkip, none,
         [](TRun& r) {
             r.table->Insert();
             r.table->FieldByName("Patient id").SetAsInteger(12);
             r.table->FieldByName("Note").SetAsString("new");
             r.table->Post();
         },
         [](TRun& r) { SetField(*r.table, 1, "Note", Variant("first, edited")); }},
        {"edit", "Doctors", true, TReconcileAction::raSkip, none,
         [](TRun& r) { SetField(*r.table, 2, "Name", Variant("Berg-Olsen")); }, followDoctors},
        {"delete", "Doctors", true, TReconcileAction::raSkip, none,
         [](TRun& r) {
             ASSERT_TRUE(r.table->Locate("Doctor id", Variant(3)));
             r.table->Delete();
         },
         followDoctors},
        // Someone else changed the row first: the user's fields are merged onto theirs.
        {"merge", "Doctors", true, TReconcileAction::raMerge,
         [](TRun&) { SetField(*TRun::Open("OtherUser", "Doctors"), 2, "Group", Variant(9)); },
         [](TRun& r) { SetField(*r.table, 2, "Name", Variant("Berg (mine)")); }, followDoctors},
        // Changes made while the connection was closed wait in the change log; applying it
        // writes each in its own transaction.
        {"change log", "Doctors", false, TReconcileAction::raSkip,
         [](TRun& r) {
             r.mine->Close();
             SetField(*r.table, 1, "Name", Variant("Hansen-Lund"));
             r.table->AppendRecord({Variant(4), Variant("Lund"), Variant(), Variant("LL")});
             ASSERT_TRUE(r.table->Locate("Doctor id", Variant(3)));
             r.table->Delete();
             ASSERT_EQ(r.table->ChangeCount(), 3);
             r.mine->Open();
         },
         [](TRun& r) { r.table->ApplyUpdates(-1); }, followDoctors},
    };
    return scenarios;
}

// Runs the scenario, with the fault armed when a kind is given, and checks everything that
// must hold afterwards; reference is the outcome of the run without a fault.
TOutcome RunScenario(TFaultVfs& vfs, const fs::path& folder, const TScenario& s, const TFaultKind* kind, int n,
                     const TOutcome* reference) {
    TOutcome outcome;
    TRun r(vfs, folder, s);
    s.prepare(r);
    r.reported.clear();
    const std::string before = Content(r.path);
    const uint64_t generation = r.mine->Generation();

    if (kind) vfs.Arm(kind->call, n, kind->error, kind->persistent);
    std::string raised;
    try {
        s.act(r);
    } catch (const Exception& e) {
        raised = e.Message();
    }
    outcome.fired = vfs.Disarm();
    outcome.reported = !raised.empty() ? raised : r.reported.empty() ? "" : r.reported.front();

    outcome.afterAct = Content(r.path);
    // What the database holds is what the table shows, less what it still has to write.
    if (!s.singleChange) {
        EXPECT_EQ(r.DatabaseRows(s.table), CommittedRows(*r.table));
    }
    const bool written = r.table->ChangeCount() == 0 && raised.empty();
    const bool pending = r.table->ChangeCount() > 0;
    if (reference && written) {
        EXPECT_EQ(outcome.afterAct, reference->afterAct) << "the operation went through: all of it is there";
    } else if (reference) {
        EXPECT_FALSE(outcome.reported.empty()) << "a write that failed is reported";
        if (s.singleChange) {
            EXPECT_EQ(outcome.afterAct, before) << "nothing of the failed write is there; reported: " << outcome.reported
                                                << ", pending: " << r.table->ChangeCount();
        }
    }

    // The next post on the same connection writes what waited as well.
    s.followUp(r);
    // A change that waited behind a settled conflict goes with the write after it.
    if (r.table->ChangeCount() > 0) r.table->ApplyUpdates(0);
    EXPECT_EQ(r.mine->Generation(), generation);
    EXPECT_TRUE(r.mine->Connected());
    EXPECT_EQ(r.table->ChangeCount(), 0);
    outcome.final = Content(r.path);
    if (reference && (written || pending)) {
        EXPECT_EQ(outcome.final, reference->final) << "nothing typed is lost";
    }
    return outcome;
}

}  // namespace

TEST(DatabaseFaults, TableWritesSurviveAFailureAtEveryPoint) {
    TCheapKeys cheap;
    TTempDir dir("faults");
    TFaultVfs vfs("velto-fault");
    std::ostringstream summary;
    for (const TScenario& s : Scenarios()) {
        SCOPED_TRACE(s.name);
        const TOutcome reference = RunScenario(vfs, dir.path(), s, nullptr, 0, nullptr);
        ASSERT_FALSE(reference.fired);
        ASSERT_NE(reference.afterAct, reference.final);
        summary << s.name << ":";
        for (const TFaultKind& kind : kKinds) {
            int n = 1;
            for (;; ++n) {
                SCOPED_TRACE(FaultName(kind.call, kind.error, kind.persistent) + " #" + std::to_string(n));
                const TOutcome o = RunScenario(vfs, dir.path(), s, &kind, n, &reference);
                if (!o.fired) break;
                ASSERT_LT(n, kMaxCalls);
            }
            summary << " " << FaultName(kind.call, kind.error, kind.persistent) << " x" << n - 1 << ";";
        }
        summary << "\n";
    }
    std::cout << summary.str();
}

TEST(DatabaseFaults, CreatingFromATemplateLeavesNothingBehindAtEveryPoint) {
    TCheapKeys cheap;
    TTempDir dir("faults");
    const std::string templ = (dir.path() / "template.db").string();
    TDatabase::CreateDatabaseFile(templ, "", kSchema);
    const std::string templateBytes = ReadFile(templ);
    const std::string referenceFile = (dir.path() / "reference.db").string();
    CreateDatabaseFromTemplate(templ, referenceFile, kPassword);
    const std::string reference = Content(referenceFile);
    const fs::path folder = dir.path() / "user";
    const std::string target = (folder / "VeltoCalc.db").string();
    auto leftInFolder = [&] {
        std::string names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names += e.path().filename().string() + " ";
        return names;
    };

    // The default layer, so that installation's own connections (and the attached target) go
    // through it.
    TFaultVfs vfs("velto-fault-default", true);
    std::ostringstream summary;
    for (const TFaultKind& kind : kKinds) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(FaultName(kind.call, kind.error, kind.persistent) + " #" + std::to_string(n));
            fs::remove_all(folder);
            std::string raised;
            vfs.Arm(kind.call, n, kind.error, kind.persistent);
            try {
                CreateDatabaseFromTemplate(templ, target, kPassword);
            } catch (const ECannotCreateDatabase& e) {
                raised = e.Message();
            } catch (const Exception& e) {
                ADD_FAILURE() << "not reported as a database that cannot be created: " << e.Message();
            }
            const bool fired = vfs.Disarm();
            EXPECT_EQ(ReadFile(templ), templateBytes) << "the template is only read";
            if (raised.empty()) {
                EXPECT_EQ(Content(target), reference);
            } else {
                EXPECT_EQ(raised.rfind("cannot create database " + target + ": ", 0), 0u) << raised;
                EXPECT_EQ(leftInFolder(), "") << "no part of a database is left";
                CreateDatabaseFromTemplate(templ, target, kPassword);
                EXPECT_EQ(Content(target), reference) << "the next attempt makes the whole database";
            }
            if (!fired) break;
            ASSERT_LT(n, kMaxCalls);
        }
        summary << " " << FaultName(kind.call, kind.error, kind.persistent) << " x" << n - 1 << ";";
    }
    std::cout << "create from template:" << summary.str() << "\n";
}

TEST(DatabaseFaults, ALayerThatIsNotRegisteredIsRefused) {
    TTempDir dir("faults");
    const std::string path = (dir.path() / "patients.db").string();
    TDatabase::CreateDatabaseFile(path, kPassword, kSchema);
    TDatabase db;
    db.SetDatabaseName("PatientAlias");
    db.FileName = path;
    db.SetParamValue("PASSWORD", kPassword);
    db.SetParamValue("VFS", "velto-missing");
    try {
        db.Open();
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "cannot open database PatientAlias (" + path + "): no such vfs: velto-missing");
    }
    EXPECT_FALSE(db.Connected());
}
