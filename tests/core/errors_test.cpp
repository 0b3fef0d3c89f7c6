// The core's error catalogue: each error text the record sets, the database layer, the settings
// tree and the text conversions raise that no other test meets, triggered through the public
// interface and compared by exact class and message.
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "core/db/Database.h"
#include "core/db/Installation.h"
#include "core/db/Password.h"
#include "core/db/Query.h"
#include "core/settings/RegFile.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Pairs an action with the exception it must raise, and a text that names the case when it fails.
// Each test first builds the objects it needs, then hands Check a list of such cases, which runs
// them from top to bottom. The actions are lambdas that run inside Check, not while the list is
// built, and most capture the test's objects by reference. Cases in a list therefore share state,
// and what one leaves behind is still there for the next.
struct Case {
    const char* what;
    std::function<void()> action;
    TRaised raised;
};

// Uses EXPECT rather than ASSERT, so one wrong message does not keep the remaining cases from
// running.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(RaisedBy(c.action), c.raised) << c.what;
}

// Group, Name and a calculated Label, three records, open.
void Fill(TClientDataSet& ds) {
    ds.FieldDefs().Add("Group", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
    ds.CreateField<TIntegerField>("Group");
    ds.CreateField<TStringField>("Name", TFieldKind::fkData, 20);
    // No OnCalcFields handler is set: the cases need this field for its kind, not for its value.
    ds.CreateField<TStringField>("Label", TFieldKind::fkCalculated, 20);
    ds.CreateDataSet();
    // The type is spelled out for each row because a range-for over nested braces could not deduce
    // it. Label gets no value, as it is calculated.
    for (const TVariants& row : {TVariants{1, "a"}, TVariants{2, "b"}, TVariants{3, "c"}}) ds.AppendRecord(row);
    ds.First();
}

}  // namespace

TEST(CoreErrors, RecordSets) {
    TClientDataSet ds;
    Fill(ds);
    // Gets no field definitions at all, which is what its case needs.
    TClientDataSet empty;
    TFieldDefs defs;
    defs.Add("Id", TFieldType::ftInteger);
    // Finished here, with the packet thrown away, so that both AppendRow and NewRow meet a writer
    // that is already closed.
    TDataPacketWriter finished(defs);
    (void)finished.Finish();
    // Stands alone with just a name, so the error can quote it without any data set behind the
    // field.
    TIntegerField lone;
    lone.FieldName = "Lone";
    // The data set is never put into edit state, so the Boolean case also shows that the wrong
    // type is reported even while browsing. In the case with two indexes the first AddIndex must
    // succeed; the second then collides because names are compared without regard to case, and the
    // message quotes the second spelling.
    Check({
        {"a record set without fields", [&] { empty.CreateDataSet(); },
         Raise<EDatabaseError>("Cannot create a dataset without fields")},
        {"a second field of a name", [&] { ds.CreateField<TIntegerField>("Name"); },
         Raise<EDatabaseError>("Duplicate field name 'Name'")},
        {"a number field read as a flag", [&] { ds.FieldByName("Group").SetAsBoolean(true); },
         Raise<EDatabaseError>("Cannot access field 'Group' as type Boolean")},
        {"a field outside any record set", [&] { (void)lone.AsInteger(); },
         Raise<EDatabaseError>("Field 'Lone' has no dataset")},
        {"a calculated field as a key", [&] { ds.SetIndexFieldNames("Label"); },
         Raise<EDatabaseError>("Field 'Label' is not indexable")},
        {"fewer values than key fields", [&] { (void)ds.Locate("Group;Name", {Variant(1)}); },
         Raise<EDatabaseError>("Field value required")},
        {"an index name twice", [&] { ds.AddIndex("ByName", "Name"), ds.AddIndex("byname", "Group"); },
         Raise<EDatabaseError>("Index 'byname' already exists")},
        {"choosing an unknown index", [&] { ds.SetIndexName("Nothing"); },
         Raise<EDatabaseError>("Index 'Nothing' not found")},
        {"deleting an unknown index", [&] { ds.DeleteIndex("Nothing"); },
         Raise<EDatabaseError>("Index 'Nothing' not found")},
        {"more key values than key fields",
         [&] {
             // Sets a key of one field, so that the two values passed to FindKey are one too many.
             ds.SetIndexFieldNames("Group");
             (void)ds.FindKey({Variant(1), Variant("a")});
         },
         Raise<EDatabaseError>("Too many key values")},
        {"a row after the packet is finished", [&] { finished.AppendRow({Variant(1)}); },
         Raise<EDatabaseError>("Data packet already finished")},
        {"a new row after the packet is finished", [&] { finished.NewRow(); },
         Raise<EDatabaseError>("Data packet already finished")},
    });
}

TEST(CoreErrors, DatabasesAndInstallation) {
    TTempDir dir("errors");
    const std::string file = (dir.path() / "dates.db").string();
    // The table accepts 'someday' in its DATE column, so setting up succeeds and the error appears
    // when the query is opened.
    TDatabase::CreateDatabaseFile(file, "",
                                  "CREATE TABLE \"Visits\" (\"Seen\" DATE);"
                                  "INSERT INTO \"Visits\" VALUES ('someday');");
    // The queries below reach this database by its alias. As it is declared before them, it is
    // destroyed after them.
    auto db = OpenTestDatabase("PatientAlias", file, "");
    TQuery dates;
    dates.DatabaseName = "PatientAlias";
    dates.SetSQL("SELECT \"Seen\" FROM \"Visits\"");
    TQuery nothing;
    nothing.DatabaseName = "PatientAlias";
    // The text is not empty, but nothing is left to run once the comment is skipped.
    nothing.SetSQL("-- only a comment");
    TDatabase unknown;
    unknown.SetDatabaseName("Elsewhere");
    // The database name and the alias differ, so the message shows that it is the alias that was
    // looked up.
    unknown.AliasName = "NoSuchAlias";
    // A plain file stands where the target path needs a folder, so creating "sub" below it fails
    // with the system's "Not a directory".
    const std::string blocked = (dir.path() / "plain file").string();
    WriteFile(blocked, "not a folder");
    const std::string templ = (dir.path() / "template.db").string();
    // The template exists, so a missing source cannot be the cause of the error.
    WriteFile(templ, "");
    const std::string target = blocked + "/sub/new.db";
    Check({
        {"a date column holding no date", [&] { dates.Open(); },
         Raise<EDatabaseError>("Invalid date 'someday' in field 'Seen' of the query")},
        {"a text without a statement", [&] { nothing.Open(); }, Raise<EDatabaseError>("Query has no statement")},
        {"an alias nobody defined", [&] { unknown.Open(); }, Raise<EDatabaseError>("Unknown alias: NoSuchAlias")},
        {"a database below a plain file", [&] { CreateDatabaseFromTemplate(templ, target, "pw"); },
         Raise<ECannotCreateDatabase>("cannot create database " + target + ": cannot create folder " + blocked +
                               "/sub: Not a directory")},
    });
}

TEST(CoreErrors, PasswordFileThatCannotBeWritten) {
    // Must come before the first use of PlatformPaths(), so that the file written next lands in
    // the test's own paths.
    TPlatformPathsScope paths("errors");
    // With a file in place of the settings folder, nothing can be created below it.
    WriteFile(PlatformPaths().UserConfigDir, "a file where the settings folder belongs");
    EXPECT_EQ(RaisedBy([] { CreateDatabasePassword(); }),
              Raise<EDatabaseError>("The database password file " + DatabasePasswordFile() +
                                    " could not be written."));
}

TEST(CoreErrors, SettingsTreeAndCodePages) {
    TRegTree tree;
    // The key path is a single backslash, a separator with no name beside it. A null code page is
    // reported as an empty name instead of being read as text.
    Check({
        {"a key without a name", [&] { tree.CreateKey("\\"); },
         Raise<std::invalid_argument>("A registry key needs a name")},
        {"text to no code page", [] { (void)Utf8ToCodePage("abc", nullptr); },
         Raise<EConvertError>("Code page '' is not supported")},
        {"text from no code page", [] { (void)CodePageToUtf8("abc", nullptr); },
         Raise<EConvertError>("Code page '' is not supported")},
    });
}
