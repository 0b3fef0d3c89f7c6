// The query data set: parameters found outside quoted text and always bound, re-running when a
// parameter changes, field types from the result's columns, filters, and read-only records.
#include "core/base/Formats.h"
#include "core/data/Fields.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Three rows that differ where the tests need it: Sverige is the one with Enabled 0 and no
// founding date, so a filter on Enabled drops it, and the ids 45 to 47 let a lower bound select
// the tail of the table.
const char* const kSchema = R"sql(
CREATE TABLE "Country" ("Country id" INTEGER PRIMARY KEY, "ISOLanguage" VARCHAR(5), "Name" VARCHAR(50),
                        "Enabled" BOOLEAN, "Founded" DATE);
INSERT INTO "Country" VALUES (45, 'da/dk', 'Danmark', 1, '1849-06-05'), (46, 'sv/se', 'Sverige', 0, NULL),
                             (47, 'nb/no', 'Norge', 1, '1814-05-17');
)sql";

struct TQueryTest : ::testing::Test {
    TTempDir dir{"query"};
    std::string path = (dir.path() / "test.db").string();
    // Declared before q, so that q is destroyed first: members go in reverse order, and the query
    // uses this database.
    std::unique_ptr<TDatabase> db;
    TQuery q;

    void SetUp() override {
        TDatabase::CreateDatabaseFile(path, "pw", kSchema);
        db = OpenTestDatabase("ApplicationAlias", path, "pw");
        q.DatabaseName = "ApplicationAlias";
    }
    void TearDown() override {
        // The query is closed before its database goes, and the files are removed last.
        q.Close();
        db.reset();
        RemoveDatabaseFiles(path);
    }
    // Walks from the first row to Eof under the active filter and joins the names with commas; no
    // rows give an empty string.
    std::string Names() {
        std::string s;
        for (q.First(); !q.Eof(); q.Next()) s += (s.empty() ? "" : ",") + q.FieldByName("Name").AsString();
        return s;
    }
};

// Gives the message of a raised Exception, or an empty string when f returns normally; an
// exception of another type passes through and fails the test.
std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

}  // namespace

TEST_F(TQueryTest, ParametersAreBoundNeverSpliced) {
    q.SetSQL(std::vector<std::string>{"SELECT \"Name\" FROM \"Country\"",
                                      "WHERE \"Name\" = :NAME OR \"ISOLanguage\" = :name -- :NOTPARAM",
                                      "   OR \"Name\" = ':ALSONOT' OR \"Name\" = \":NOR\" /* :NEITHER */ ORDER BY 1"});
    // NAME and name are one parameter with the first spelling. The colons inside the two comments
    // and both kinds of quotes add none, so the count is 1 and not 5.
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.Params(0).Name(), "NAME");
    EXPECT_EQ(Error([&] { q.Open(); }), "No value for parameter 'NAME'");
    EXPECT_EQ(Error([&] { q.ParamByName("ID"); }), "Parameter 'ID' not found");
    // Pairs of bound value and names found. Values with quotes in them are compared as plain text
    // and match no row; pasted into the SQL, "x' OR 1=1 --" would have matched all three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Danmark", "Danmark"},
        {"sv/se", "Sverige"},
        {"x' OR 1=1 --", ""},
        {"' OR '1'='1", ""},
        {":ALSONOT", ""},
    };
    for (const auto& [value, found] : cases) {
        SCOPED_TRACE(value);
        q.ParamByName("Name").SetAsString(value);
        q.Open();
        EXPECT_EQ(Names(), found);
        q.Close();
    }
}

TEST_F(TQueryTest, ChangedParameterReopensTheQuery) {
    q.SetSQL("SELECT \"Name\" FROM \"Country\" WHERE \"Country id\" >= :ID ORDER BY \"Country id\"");
    int opens = 0;
    q.AfterOpen = [&](TDataSet&) { ++opens; };
    q.ParamByName("ID").SetAsInteger(46);
    EXPECT_EQ(opens, 0) << "a closed query stays closed";
    q.Open();
    EXPECT_EQ(Names(), "Sverige,Norge");
    q.ParamByName("ID").SetValue(Variant(46));
    EXPECT_EQ(opens, 1) << "the same value does not re-run the query";
    q.ParamByName("ID").SetAsInteger(47);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(Names(), "Norge");
    // Comparing an id with NULL gives NULL in SQL, not true, so no row passes.
    q.ParamByName("ID").SetValue(Variant());
    EXPECT_EQ(Names(), "") << "a null parameter matches nothing";

    // New text keeps the values of parameters that keep their name.
    q.SetSQL("SELECT \"Name\" FROM \"Country\" WHERE \"Country id\" = :id");
    // Setting new text closes the query. The null set above survives under :id and counts as
    // bound: a null value differs from no value at all, which makes Open raise.
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(q.ParamByName("ID").Bound());
    EXPECT_TRUE(q.ParamByName("ID").Value().IsNull());
}

TEST_F(TQueryTest, FieldTypesFilterAndReadOnly) {
    q.SetSQL("SELECT \"ISOLanguage\", \"Name\", \"Enabled\", \"Founded\", \"Country id\" * 2 AS Twice, 1.5 AS F,"
             " 'abc' AS T, NULL AS Nothing, \"Name\" FROM \"Country\" ORDER BY \"Name\"");
    q.Open();
    struct Expect {
        const char* name;
        TFieldType type;
        int size;
    };
    // Sizes come from the declared VARCHAR lengths, 5 and 50, or from the literal, 3 for 'abc'; a
    // bare NULL becomes a string of 255. The second Name column is called Name_1, which keeps the
    // names unique.
    const std::vector<Expect> expected = {
        {"ISOLanguage", TFieldType::ftString, 5}, {"Name", TFieldType::ftString, 50},
        {"Enabled", TFieldType::ftBoolean, 0},    {"Founded", TFieldType::ftDate, 0},
        {"Twice", TFieldType::ftInteger, 0},      {"F", TFieldType::ftFloat, 0},
        {"T", TFieldType::ftString, 3},           {"Nothing", TFieldType::ftString, 255},
        {"Name_1", TFieldType::ftString, 50},
    };
    ASSERT_EQ(q.FieldDefs().Count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const TFieldDef& d = q.FieldDefs()[static_cast<int>(i)];
        SCOPED_TRACE(d.Name);
        EXPECT_EQ(d.Name, expected[i].name);
        EXPECT_EQ(d.DataType, expected[i].type);
        EXPECT_EQ(d.Size, expected[i].size);
    }
    EXPECT_TRUE(q.IsSqlQuery());
    EXPECT_EQ(q.FieldByName("Founded").AsDateTime(), EncodeDate(1849, 6, 5));
    EXPECT_EQ(Error([&] { q.Edit(); }), "Cannot modify a read-only dataset");

    q.SetFilter("Enabled = True");
    q.SetFiltered(true);
    EXPECT_EQ(Names(), "Danmark,Norge");
    // RecordCount follows the filter: two of the three rows remain.
    EXPECT_EQ(q.RecordCount(), 2);

    TQuery nowhere;
    nowhere.DatabaseName = "Nowhere";
    nowhere.SetSQL("SELECT 1");
    EXPECT_EQ(Error([&] { nowhere.Open(); }), "Unknown database: Nowhere");
}
