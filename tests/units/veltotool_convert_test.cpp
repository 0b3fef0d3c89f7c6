// `veltotool convert` on a model database built here: the built program is run for a table of
// command lines and its standard output, standard error and exit status are compared exactly.
#include "core/db/Database.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace velto;

namespace {

using Outcome = velto::test::TProgramOutcome;

#ifdef VELTOTOOL_PATH
Outcome RunTool(const std::vector<std::string>& args) { return velto::test::RunProgram(VELTOTOOL_PATH, args); }
#endif

constexpr const char* kSchema = R"sql(
CREATE TABLE "UNITCNV" ("Category" VARCHAR(30), "FromUnit" VARCHAR(20), "ToUnit" VARCHAR(20), "Expression" TEXT);
INSERT INTO "UNITCNV" VALUES ('Chol', 'mmol/l', 'mg/dl', '38.67');
INSERT INTO "UNITCNV" VALUES ('Chol', 'mmol/l', 'g/l', '0.3867');
INSERT INTO "UNITCNV" VALUES ('Temp', 'Celsius', 'Fahrenheit', 'RESULT := X * 9 / 5 + 32');
INSERT INTO "UNITCNV" VALUES ('Gluc', 'µmol/l', 'mmol/l', '0.001');
)sql";

}  // namespace

TEST(VeltotoolConvert, TableOfCommandLines) {
#ifndef VELTOTOOL_PATH
    GTEST_SKIP() << "veltotool is not built";
#else
    test::TTempDir dir("convert");
    const std::string db = (dir.path() / "model.db").string();
    TDatabase::CreateDatabaseFile(db, "", kSchema);

    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"Chol", "mmol/l", "mg/dl", "5.2"}, "201.084\n", "", 0},
        {{"chol", "MG/DL", "mmol/l", "38.67"}, "1\n", "", 0},
        {{"Chol", "mg/dl", "g/l", "100"}, "1\n", "", 0},
        {{"Chol", "kg", "KG", "3.25"}, "3.25\n", "", 0},
        {{"Temp", "Celsius", "Fahrenheit", "-40"}, "-40\n", "", 0},
        {{"Gluc", "µMOL/L", "mmol/l", "5000"}, "5\n", "", 0},
        {{"Temp", "Fahrenheit", "Celsius", "212"}, "", "Cannot convert between Fahrenheit and Celsius.\n", 1},
        {{"Weight", "kg", "lb", "1"}, "", "Category not found: Weight\n", 1},
        {{"Chol", "mmol/l", "mg/dl", "1e307"}, "", "Cannot convert 1e307 mmol/l to mg/dl: the result is out of range.\n", 1},
        {{"Chol", "mmol/l", "mg/dl", "5,2"}, "", "'5,2' is not a valid floating point value\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", "--model-db", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunTool(args);
        const std::string where = c.args[1] + " -> " + c.args[2];
        EXPECT_EQ(o.out, c.out) << where;
        EXPECT_EQ(o.err, c.err) << where;
        EXPECT_EQ(o.status, c.status) << where;
    }

    // A database without the table, and no database at all: the table layer's and the
    // connection's errors.
    const std::string empty = (dir.path() / "empty.db").string();
    const std::string absent = (dir.path() / "absent.db").string();
    TDatabase::CreateDatabaseFile(empty, "", "CREATE TABLE \"General\" (\"Version\" INTEGER);");
    for (const auto& [path, message] : {std::pair{empty, "Table does not exist: UNITCNV (database " + empty + ")\n"},
                                        std::pair{absent, "cannot open database ApplicationAlias (" + absent +
                                                              "): file not found\n"}}) {
        const Outcome o = RunTool({"convert", "--model-db", path, "Chol", "a", "b", "1"});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, message);
        EXPECT_EQ(o.status, 1);
    }

    // Command lines that do not fit the usage are refused with status 2 and the usage.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert"},
             {"convert", "--model-db", db, "Chol", "mmol/l", "mg/dl"},
             {"convert", "--model-db", db, "Chol", "mmol/l", "mg/dl", "1", "2"},
             {"convert", "--colour", "red", "Chol", "mmol/l", "mg/dl", "1"},
             {"convert", "Chol", "mmol/l", "mg/dl", "1", "--model-db"}}) {
        const Outcome o = RunTool(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_EQ(o.out, "") << args.back();
        EXPECT_EQ(o.err.rfind("veltotool convert: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("usage: veltotool convert [--model-db PATH] CATEGORY FROM TO VALUE\n"), std::string::npos)
            << o.err;
    }
#endif
}
