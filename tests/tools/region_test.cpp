// `veltotool region`: the enabled regions with the stored one marked, choosing one stores its
// language machine-wide (in the first system configuration folder), a failed write is an error
// and not a silent success, and nothing of an installation is created on the way.
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using velto::test::RunProgram;

}  // namespace

TEST(VeltotoolRegion, ListChooseAndReadBack) {
    velto::test::TTempDir home("region");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_DIRS", (home.path() / "machine").string()}};
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"region", "list"}, "  Danmark\n  Deutschland\n  Polska\n* United Kingdom\n", "", 0},
        {{"region", "get"}, "en/gb\n", "", 0},
        {{"region", "set", "danmark"}, "da/dk\n", "", 0},
        {{"region", "list"}, "* Danmark\n  Deutschland\n  Polska\n  United Kingdom\n", "", 0},
        {{"region", "get"}, "da/dk\n", "", 0},
        {{"region", "set", "Narnia"}, "", "veltotool region: Unknown region: Narnia\n", 1},
        {{"region", "get"}, "da/dk\n", "", 0},
        // A region without a language of its own in the dictionary is stored as itself.
        {{"region", "set", "Deutschland"}, "de/de\n", "", 0},
        {{"region", "list"}, "  Danmark\n* Deutschland\n  Polska\n  United Kingdom\n", "", 0},
        {{"region"}, "", "usage: veltotool region [--model-db PATH] list | get | set NAME\n", 2},
        {{"region", "set"}, "", "usage: veltotool region [--model-db PATH] list | get | set NAME\n", 2},
        {{"region", "list", "extra"}, "", "usage: veltotool region [--model-db PATH] list | get | set NAME\n", 2},
    };
    for (const Case& c : cases) {
        const auto outcome = RunProgram(VELTOTOOL_PATH, c.args, env);
        EXPECT_EQ(outcome.out, c.out) << c.args.back();
        EXPECT_EQ(outcome.err, c.err) << c.args.back();
        EXPECT_EQ(outcome.status, c.status) << c.args.back();
    }
    const std::string machine = (home.path() / "machine/Norlin/Velto/machine.reg").string();
    EXPECT_NE(velto::test::ReadFile(machine).find("\"Default language\"=\"de/de\""), std::string::npos);
    // The shipped template served the list: no password, no databases for this user.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config/Norlin/Velto/password"));
}

TEST(VeltotoolRegion, AMachineSettingThatCannotBeWrittenIsAnError) {
    velto::test::TTempDir home("region-ro");
    const auto outcome = RunProgram(VELTOTOOL_PATH, {"region", "set", "Danmark"},
                                    {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                     {"XDG_DATA_HOME", (home.path() / "data").string()},
                                     {"XDG_CONFIG_DIRS", "/proc/velto-nowhere"}});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "veltotool region: The machine-wide settings file /proc/velto-nowhere/Norlin/Velto/machine.reg "
                           "could not be written.\n");
    EXPECT_EQ(outcome.status, 1);
}
