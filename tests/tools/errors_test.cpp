// veltotool's error catalogue: each refusal of the command line that no other test meets, with the
// exact first line it writes to standard error and its exit status.
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velto {
namespace {

struct Case {
    std::vector<std::string> args;
    std::string firstErrorLine;
    int status;
    std::vector<std::pair<std::string, std::string>> environment = {};
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ToolErrors, CommandLinesRefused) {
    const std::vector<Case> cases = {
        {{"expr", "--number"}, "veltotool expr: --number needs a value", 2},
        {{"expr", "--number", "x"}, "veltotool expr: --number needs NAME=VALUE", 2},
        {{"expr", "--boolean", "x=maybe", "Result := x"},
         "veltotool expr: --boolean needs NAME=TRUE or NAME=FALSE", 2},
        {{"expr", "--decimal-separator", "ab", "Result := 1"}, "veltotool expr: --decimal-separator needs one character",
         2},
        {{"expr", "Result := 1", "Result := 2"}, "veltotool expr: expected one TEXT", 2},
        {{"expr", "Result := 1", "--", "Result := 2"}, "veltotool expr: expected one TEXT after --", 2},
        {{"expr"}, "veltotool expr: missing TEXT", 2},
        {{"expr", "--colour", "x", "Result := 1"}, "veltotool expr: unknown option --colour", 2},
        {{"convert", "Cholesterol", "mg/dl", "mmol/l"}, "veltotool convert: expected CATEGORY FROM TO VALUE", 2},
        {{"convert", "--model-db"}, "veltotool convert: --model-db needs a value", 2},
        {{"calc", "--region"}, "veltotool calc: --region needs a value", 2},
        {{"calc", "--model-db"}, "veltotool calc: --model-db needs a value", 2},
        {{"calc", "--region", "en/gb", "--age", "sixty"}, "veltotool calc: --age needs a whole number", 2},
        {{"calc", "--region", "en/gb", "--age", "-5"}, "veltotool calc: --age needs a whole number of 0 or more", 2},
        {{"calc", "--region", "en/gb", "--years", "-1"}, "veltotool calc: --years needs a whole number of 0 or more", 2},
        {{"calc", "--region", "en/gb", "Smoking"}, "veltotool calc: not a value: Smoking", 2},
        {{"calc", "--region", "en/gb", "--fast"}, "veltotool calc: unknown option --fast", 2},
    };
    for (const Case& c : cases) {
        const auto outcome = test::RunProgram(VELTOTOOL_PATH, c.args, c.environment);
        const std::string shown = c.args.empty() ? "" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(FirstLine(outcome.err), c.firstErrorLine) << shown;
        EXPECT_EQ(outcome.status, c.status) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
    }
}

// make-template names the input file (and line) of what it refuses.
TEST(ToolErrors, TemplateInputsRefused) {
    test::TTempDir dir("tool-errors");
    const std::string schema = (dir.path() / "schema.sql").string();
    test::WriteFile(schema, "CREATE TABLE \"T\" (\"Name\" VARCHAR(10));\n");
    struct RecCase {
        std::string rec;  // the data folder's T.rec
        std::string message;
    };
    const std::vector<RecCase> cases = {
        {"Name <<\n", ":1: expected a tag after \"<<\""},
        {" = x\n", ":1: missing field name"},
        {"%rows Name\n", ":1: expected \"%columns A | B | ...\""},
        {"%columns Name |  \n", ":1: empty column name"},
    };
    int n = 0;
    for (const RecCase& c : cases) {
        const auto data = dir.path() / ("data" + std::to_string(++n));
        test::WriteFile(data / "T.rec", c.rec);
        const auto outcome = test::RunProgram(
            VELTOTOOL_PATH, {"make-template", schema, data.string(), (dir.path() / "out.db").string()});
        EXPECT_EQ(outcome.err, (data / "T.rec").string() + c.message + "\n") << c.rec;
        EXPECT_EQ(outcome.status, 1) << c.rec;
    }
    const std::string missingSchema = (dir.path() / "none.sql").string();
    const std::string missingData = (dir.path() / "none").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> files = {
        {{"make-template", missingSchema, dir.path().string(), (dir.path() / "out.db").string()},
         missingSchema + ": cannot read the file\n"},
        {{"make-template", schema, missingData, (dir.path() / "out.db").string()},
         missingData + ": cannot read the folder: No such file or directory\n"},
    };
    for (const auto& [args, err] : files) {
        const auto outcome = test::RunProgram(VELTOTOOL_PATH, args);
        EXPECT_EQ(outcome.err, err);
        EXPECT_EQ(outcome.status, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.db"));

    // Where the output cannot go: no folder for the temporary file beside it (whose name holds
    // the process id), a folder in the place of an old log, a folder in the place of the output.
    const auto emptyData = dir.path() / "empty";
    std::filesystem::create_directories(emptyData);
    const std::string nowhere = (dir.path() / "no" / "out.db").string();
    auto outcome = test::RunProgram(VELTOTOOL_PATH, {"make-template", schema, emptyData.string(), nowhere});
    EXPECT_EQ(outcome.err.substr(0, nowhere.size() + 5), nowhere + ".tmp-");
    EXPECT_TRUE(outcome.err.ends_with(": cannot create database: unable to open database file\n")) << outcome.err;
    EXPECT_EQ(outcome.status, 1);

    const std::string out = (dir.path() / "busy.db").string();
    test::WriteFile(out + "-wal/kept", "");
    outcome = test::RunProgram(VELTOTOOL_PATH, {"make-template", schema, emptyData.string(), out});
    EXPECT_EQ(outcome.err, out + "-wal: cannot remove the file: Directory not empty\n");
    EXPECT_EQ(outcome.status, 1);
    test::WriteFile(out + "/kept", "");
    std::filesystem::remove_all(out + "-wal");
    outcome = test::RunProgram(VELTOTOOL_PATH, {"make-template", schema, emptyData.string(), out});
    // Refused before anything is built: only a regular file is replaced.
    EXPECT_EQ(outcome.err, out + ": not a regular file\n");
    EXPECT_EQ(outcome.status, 1);
}

}  // namespace
}  // namespace velto
