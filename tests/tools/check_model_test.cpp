// `veltotool check-model` on small model databases built with the real schema: a clean model
// passes, and each kind of break gives its exact line and status 1. The shipped template passes.
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "model/risk/ModelCheck.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace velto;
using namespace velto::test;

namespace {

using Outcome = TProgramOutcome;

Outcome RunTool(const std::vector<std::string>& args) { return RunProgram(VELTOTOOL_PATH, args); }

// One model and country with two groups: SBP as the one active risk of both variants.
const char* const kCleanModel = R"sql(
INSERT INTO "General" ("Validation", "Prediction") VALUES ('None', '10');
INSERT INTO "CalcModel" VALUES (1, 'Test model');
INSERT INTO "Country" ("Country id", "Name", "Separator name", "ISOLanguage", "CalcID", "Enabled",
                       "PatientIdValidation", "PredictionYears")
VALUES (1, 'Danmark', ',', 'da/dk', 1, 1, 'CPR', 10);
INSERT INTO "Risks" ("Risk id", "Name", "Obsolete", "Group", "Type", "Dependent", "UnitCategory", "UnitName") VALUES
  (1, 'SBP', 0, 1, 1, '', 'Pressure', 'mmHg'), (3, 'Smoking', 0, 1, 2, 'SBP', NULL, NULL), (5, 'Sex', 0, 2, 2, NULL, NULL, NULL);
INSERT INTO "Names" VALUES (1, 1, 1, 'Blodtryk'), (1, 1, 3, 'kPa'), (1, 3, 2, '[''Ikke-ryger'';0],[''Ryger'';1]');
INSERT INTO "UNITCNV" VALUES ('Pressure', 'mmHg', 'kPa', ' 0.133322 '),
                             ('Temp', 'C', 'F', 'Result := X * 9 / 5 + 32');
INSERT INTO "ID" VALUES ('None', 'Result := True', ''),
                        ('CPR', 'Result := StrLength(GetIdentity()) = 10', '');
)sql";

// The rows of each variant; "@" stands for the variant's suffix.
const char* const kCleanVariant = R"sql(
INSERT INTO "Risks@" VALUES (1, 1, 1, 1, 1, 'IF Measure(''SBP'') > 0 THEN Result := Calc(''SBP'') ELSE Result := 0',
                             'Result := Min(Examination(''SBP''), 140)', 0),
                            (5, 1, 0, 1, 1, NULL, NULL, 0);
INSERT INTO "Group@" VALUES (0, 'Men'), (1, 'Women');
INSERT INTO "Values@" VALUES (1, 1, 1, 0.02, 1), (2, 1, 1, 0.022, 1), (3, 1, 2, 120, 1), (4, 1, 2, 120, 1);
INSERT INTO "Baseline@" VALUES (1, 0, 40, 0.99, 1), (2, 0, 45, 0.98, 1), (3, 0, 50, 0.96, 1), (4, 0, 55, 0.93, 1),
                               (5, 1, 40, 0.995, 1), (6, 1, 45, 0.99, 1), (7, 1, 50, 0.98, 1), (8, 1, 55, 0.96, 1);
INSERT INTO "Compose@" VALUES (1, 1, 'Total', 1, 'IF Examination(''Sex'') = 2 THEN Result := 1 ELSE Result := 0');
)sql";

std::string CleanModelSql() {
    std::string sql = kCleanModel;
    for (const char* variant : {"_P", "_D"}) {
        std::string rows = kCleanVariant;
        for (size_t at = rows.find('@'); at != std::string::npos; at = rows.find('@', at)) rows.replace(at, 1, variant);
        sql += rows;
    }
    return sql;
}

class CheckModelTest : public ::testing::Test {
protected:
    // A model database of the clean rows followed by `change`.
    std::string MakeModel(const std::string& change) {
        const std::string schema = ReadFile(VELTO_DATA_SOURCE_DIR "/model/schema.sql");
        EXPECT_FALSE(schema.empty());
        const std::string path = (dir_.path() / ("model" + std::to_string(++count_) + ".db")).string();
        TDatabase::CreateDatabaseFile(path, "", schema + CleanModelSql() + change);
        return path;
    }

    TTempDir dir_{"checkmodel"};
    int count_ = 0;
};

}  // namespace

TEST_F(CheckModelTest, CleanModelPasses) {
    const Outcome o = RunTool({"check-model", "--model-db", MakeModel("")});
    EXPECT_EQ(o.out, "model OK\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

TEST_F(CheckModelTest, EachBreakGivesItsLine) {
    struct Case {
        std::string change, out;
    } cases[] = {
        {R"(UPDATE "Risks_P" SET "Expression" = 'Result := Calc(''SBP''' WHERE "Risk id" = 1;)",
         "Risks_P row \"CalcID\"=1, \"Risk id\"=1, column \"Expression\": Symbol expected )\n"},
        {R"(UPDATE "Risks_D" SET "Adjust" = 'Result := 1' || char(10) || 'x := ''open' WHERE "Risk id" = 1;)",
         "Risks_D row \"CalcID\"=1, \"Risk id\"=1, column \"Adjust\": Invalid string constant on line 2\n"},
        {R"(UPDATE "Risks_P" SET "Expression" = 'x := Calc(''SBP'')' WHERE "Risk id" = 1;)",
         "Risks_P row \"CalcID\"=1, \"Risk id\"=1, column \"Expression\": RESULT is never assigned\n"},
        {R"(UPDATE "Names" SET "Name" = '[''Ikke-ryger'';0] [''Ryger'';1]' WHERE "Type" = 2;)",
         "Names row \"Country id\"=1, \"Risk id\"=3, \"Type\"=2, column \"Name\": Comma expected\n"},
        {R"(UPDATE "Names" SET "Name" = '(0;3;0)' WHERE "Type" = 2;)",
         "Names row \"Country id\"=1, \"Risk id\"=3, \"Type\"=2, column \"Name\": Floating point division by zero\n"},
        {R"(DELETE FROM "Values_D" WHERE "Value id" = 4;)",
         "Values_D: \"CalcID\"=1, \"Risk id\"=1, \"Type\"=2 (Const) has 1 row for 2 groups\n"},
        {R"(DELETE FROM "Values_P" WHERE "Type" = 1;)",
         "Values_P: \"CalcID\"=1, \"Risk id\"=1, \"Type\"=1 (Beta) has 0 rows for 2 groups\n"},
        {R"(INSERT INTO "Names" VALUES (1, 99, 1, 'Ukendt');)",
         "Names row \"Country id\"=1, \"Risk id\"=99, \"Type\"=1, column \"Risk id\": 99 is not in Risks\n"},
        {R"(INSERT INTO "Values_P" VALUES (5, 99, 1, 0.5, 1);)",
         "Values_P row \"Value id\"=5, column \"Risk id\": 99 is not in Risks\n"},
        {R"(UPDATE "Compose_D" SET "Expression" = 'Result := Translate(''Smoker'', 1)';)",
         "Compose_D row \"Compose id\"=1, column \"Expression\": Translate('Smoker') names no risk\n"},
        {R"(UPDATE "Compose_P" SET "Expression" = 'IF Examination(''Sex'') = 2 THEN Result := 1 ELSE Result := 2';)",
         "Compose_P row \"Compose id\"=1, column \"Expression\": group 2 is not in Group_P\n"},
        {R"(UPDATE "Risks" SET "Dependent" = 'SBP, Weight' WHERE "Risk id" = 3;)",
         "Risks row \"Risk id\"=3, column \"Dependent\": 'Weight' names no risk\n"},
        {R"(UPDATE "UNITCNV" SET "Expression" = 'Result := X * 9 / 5 + 32;' WHERE "Category" = 'Temp';)",
         "UNITCNV row \"Category\"='Temp', \"FromUnit\"='C', \"ToUnit\"='F', column \"Expression\": Assignment expected\n"},
        {R"(UPDATE "Names" SET "Name" = 'psi' WHERE "Type" = 3;)",
         "Names row \"Country id\"=1, \"Risk id\"=1, \"Type\"=3, column \"Name\": Cannot convert between mmHg and psi.\n"},
        // A formula converts forward only, so values typed in kPa find no way back.
        {R"(UPDATE "UNITCNV" SET "Expression" = 'Result := X * 0.133322' WHERE "Category" = 'Pressure';)",
         "Names row \"Country id\"=1, \"Risk id\"=1, \"Type\"=3, column \"Name\": Cannot convert between kPa and mmHg.\n"},
        {R"(UPDATE "Risks" SET "Min" = 70, "Max" = 260, "Absolute min" = 70, "Absolute max" = 250 WHERE "Risk id" = 1;)",
         "Risks row \"Risk id\"=1, column \"Absolute min\": 70 is not below \"Min\" 70\n"
         "Risks row \"Risk id\"=1, column \"Absolute max\": 250 is not above \"Max\" 260\n"},
        {R"(UPDATE "Risks" SET "Absolute min" = 5, "Absolute max" = 5 WHERE "Risk id" = 1;)",
         "Risks row \"Risk id\"=1, column \"Absolute max\": 5 is not above \"Absolute min\" 5\n"},
        {R"(UPDATE "Risks" SET "UnitCategory" = 'Druck' WHERE "Risk id" = 1;)",
         "Risks row \"Risk id\"=1, column \"UnitCategory\": 'Druck' is not in UNITCNV\n"},
        // Unit formulas can call no function: Max is a variable there, and "(" starts no statement.
        {R"(UPDATE "UNITCNV" SET "Expression" = 'Result := Max(X, 0)' WHERE "Category" = 'Temp';)",
         "UNITCNV row \"Category\"='Temp', \"FromUnit\"='C', \"ToUnit\"='F', column \"Expression\": Assignment expected\n"},
        {R"(UPDATE "ID" SET "Expression" = 'Id := GetIdentity()' WHERE "Name" = 'CPR';)",
         "ID row \"Name\"='CPR', column \"Expression\": RESULT is never assigned\n"},
        {R"(UPDATE "Country" SET "CalcID" = 3, "PatientIdValidation" = 'cpr';)",
         "Country row \"Country id\"=1, column \"CalcID\": 3 is not in CalcModel\n"},
        {R"(UPDATE "General" SET "Validation" = 'NHS', "Prediction" = '10,x';)",
         "General row 1, column \"Validation\": 'NHS' is not in ID\n"
         "General row 1, column \"Prediction\": 'x' is not a number of years\n"},
        {R"(DELETE FROM "Baseline_D" WHERE "Age" > 45 AND "Group" = 1;)",
         "Baseline_D: \"CalcID\"=1, \"Group\"=1 covers ages 40 to 45, no age for a 10-year prediction\n"},
        {R"(UPDATE "Baseline_P" SET "Value" = 0.995 WHERE "BaselineId" = 2;)",
         "Baseline_P row \"BaselineId\"=2, column \"Value\": 0.995 is above the value at age 40\n"},
        {R"(UPDATE "Baseline_P" SET "Value" = 0 WHERE "BaselineId" = 4;)",
         "Baseline_P row \"BaselineId\"=4, column \"Value\": 0 is not a survival in (0, 1]\n"},
        {R"(DELETE FROM "Baseline_P" WHERE "Group" = 1;)", "Baseline_P: \"CalcID\"=1, \"Group\"=1 has no rows\n"},
        {R"(DROP TABLE "Group_D";)", "Group_D: no such table: Group_D\n"},
        {R"(DELETE FROM "Group_P";)", "Group_P: no groups\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const Outcome o = RunTool({"check-model", "--model-db", MakeModel(c.change)});
        const size_t lines = static_cast<size_t>(std::count(c.out.begin(), c.out.end(), '\n'));
        EXPECT_EQ(o.out, c.out + (lines == 1 ? "1 problem\n" : std::to_string(lines) + " problems\n"));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
    }
}

// A model may name the horizons it is defined for: the baseline then needs to cover those
// alone, and a country's default horizon must be one of them. Its exclusions name a model and a
// risk that exist, and say why. A coefficient type of the
// model's own, read with a literal type, needs its rows like Beta, Const and Inter.
TEST_F(CheckModelTest, ModelHorizonsAndCoefficientTypesOfItsOwn) {
    struct Case {
        std::string change, out;
    } cases[] = {
        {R"(UPDATE "General" SET "Prediction" = '10,20';)",
         "Baseline_P: \"CalcID\"=1, \"Group\"=0 covers ages 40 to 55, no age for a 20-year prediction\n"
         "Baseline_P: \"CalcID\"=1, \"Group\"=1 covers ages 40 to 55, no age for a 20-year prediction\n"
         "Baseline_D: \"CalcID\"=1, \"Group\"=0 covers ages 40 to 55, no age for a 20-year prediction\n"
         "Baseline_D: \"CalcID\"=1, \"Group\"=1 covers ages 40 to 55, no age for a 20-year prediction\n"},
        {R"(UPDATE "General" SET "Prediction" = '10,20'; INSERT INTO "CalcHorizon" VALUES (1, 10);)", ""},
        {R"(INSERT INTO "CalcHorizon" VALUES (1, 5);)",
         "Country row \"Country id\"=1, column \"PredictionYears\": 10 is not in CalcHorizon for CalcID 1\n"},
        {R"(INSERT INTO "CalcHorizon" VALUES (7, 10), (1, 0), (1, 10);)",
         "CalcHorizon row \"CalcID\"=7, \"Years\"=10, column \"CalcID\": 7 is not in CalcModel\n"
         "CalcHorizon row \"CalcID\"=1, \"Years\"=0, column \"Years\": 0 is not a number of years\n"},
        {R"(UPDATE "Risks_P" SET "Expression" = 'Result := Coefficient(''SBP'', 4) * Measure(''SBP'')' WHERE "Risk id" = 1;)",
         "Values_P: \"CalcID\"=1, \"Risk id\"=1, \"Type\"=4 has 0 rows for 2 groups\n"},
        {R"(UPDATE "Risks_P" SET "Expression" = 'Result := Coefficient(''SBP'', 4) * Measure(''SBP'')' WHERE "Risk id" = 1;
            INSERT INTO "Values_P" VALUES (5, 1, 4, 0.1, 1), (6, 1, 4, 0.2, 1);)",
         ""},
        // A model database made before models named their horizons.
        {R"(DROP TABLE "CalcHorizon";)", ""},
        // The patients a model excludes: a model and a risk that exist, and a reason.
        {R"(INSERT INTO "CalcExclusion" VALUES (1, 1, 200, 'Unable to calculate the risk.'), (7, 99, 1, ' ');)",
         "CalcExclusion row \"CalcID\"=7, \"Risk id\"=99, \"Value\"=1, column \"CalcID\": 7 is not in CalcModel\n"
         "CalcExclusion row \"CalcID\"=7, \"Risk id\"=99, \"Value\"=1, column \"Risk id\": 99 is not in Risks\n"
         "CalcExclusion row \"CalcID\"=7, \"Risk id\"=99, \"Value\"=1, column \"Reason\": no text\n"},
        {R"(DROP TABLE "CalcExclusion";)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const Outcome o = RunTool({"check-model", "--model-db", MakeModel(c.change)});
        const size_t lines = static_cast<size_t>(std::count(c.out.begin(), c.out.end(), '\n'));
        EXPECT_EQ(o.out, lines == 0 ? "model OK\n" : c.out + (lines == 1 ? "1 problem\n" : std::to_string(lines) + " problems\n"));
        EXPECT_EQ(o.status, lines == 0 ? 0 : 1);
    }
}

// The check itself, without the tool: its lines come back in order, and numbers are read and
// written with "." while the user's separator is left as it was.
TEST_F(CheckModelTest, CheckReturnsItsLines) {
    TDatabase database;
    database.SetDatabaseName("CheckModelDirect");
    database.FileName = MakeModel(R"(UPDATE "Baseline_P" SET "Value" = 0.995 WHERE "BaselineId" = 2;
                                     UPDATE "Compose_D" SET "Expression" = 'Result := 2.5';)");
    database.Open();
    TDecimalSeparatorGuard comma(',');
    EXPECT_EQ(CheckModel("CheckModelDirect"),
              (std::vector<std::string>{
                  "Baseline_P row \"BaselineId\"=2, column \"Value\": 0.995 is above the value at age 40",
                  "Compose_D row \"Compose id\"=1, column \"Expression\": group 2.5 is not in Group_D"}));
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

TEST_F(CheckModelTest, UsageAndOpenErrors) {
    const std::string usage = "usage: veltotool check-model [--model-db PATH]\n";
    const std::string missing = (dir_.path() / "missing.db").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"check-model", "--model"}, "veltotool check-model: unexpected argument --model\n" + usage, 2},
        {{"check-model", "--model-db"}, "veltotool check-model: --model-db needs a PATH\n" + usage, 2},
        {{"check-model", "--model-db", missing},
         "veltotool check-model: cannot open database ApplicationAlias (" + missing + "): file not found\n", 1},
    };
    for (const Case& c : cases) {
        const Outcome o = RunTool(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(CheckModelShipped, ShippedTemplatePasses) {
    const std::string path = VELTO_SHARE_DIR "/VeltoCalc.db";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the model template is not built";
    const Outcome o = RunTool({"check-model", "--model-db", path});
    EXPECT_EQ(o.out, "model OK\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

// A file that is no database is named with what is wrong with it, and stays as it is; the tool
// does not go on to ask for a password that could not help.
TEST(CheckModelFiles, WhatIsNoDatabaseIsNamedAndLeftAlone) {
    TTempDir dir("check-model-files");
    const std::string empty = (dir.path() / "empty.db").string();
    const std::string folder = (dir.path() / "folder.db").string();
    WriteFile(empty, "");
    std::filesystem::create_directory(folder);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}};
    for (const auto& [path, reason] : {std::pair<std::string, std::string>{empty, "the file is empty, not a database"},
                                       {folder, "not a regular file"},
                                       {"/dev/null", "not a regular file"}}) {
        const Outcome o = RunProgram(VELTOTOOL_PATH, {"check-model", "--model-db", path}, env);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "veltotool check-model: cannot open database ApplicationAlias (" + path + "): " + reason + "\n");
        EXPECT_EQ(o.status, 1);
    }
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}
