// veltotool import-legacy on an installation set up by `veltotool init`, with Paradox databases of
// older versions named in the user's alias file: the list the start-up dialog would offer, the
// import's counts and messages, a second import changing nothing, and errors on standard error
// with status 1 (usage errors with status 2).
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velto::test;
namespace fs = std::filesystem;

namespace {

class TLegacyInstallation {
public:
    TLegacyInstallation() : dir_("tool-legacy") {
        const TProgramOutcome init = Run({"init"});
        EXPECT_EQ(init.status, 0) << init.err;
    }
    TProgramOutcome Run(const std::vector<std::string>& args) const {
        return RunProgram(VELTOTOOL_PATH, args,
                          {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                           {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                           {"XDG_CONFIG_DIRS", (dir_.path() / "machine").string()}});
    }
    // A Paradox database of that kind in a folder of the installation's own.
    std::string Paradox(const std::string& name, const std::string& kind) const {
        const fs::path folder = dir_.path() / name;
        fs::create_directories(folder);
        const TProgramOutcome made = RunProgram(VELTO_PARADOX_FIXTURES, {folder.string(), kind});
        EXPECT_EQ(made.status, 0) << made.err;
        return folder.string();
    }
    void Aliases(const std::vector<std::pair<std::string, std::string>>& aliases) const {
        std::string text;
        for (const auto& [alias, path] : aliases) text += "[Aliases\\" + alias + "]\n\"PATH\"=\"" + path + "\"\n";
        WriteFile(dir_.path() / "config/Norlin/Velto/aliases.reg", text);
    }

private:
    TTempDir dir_;
};

void ExpectOutcome(const TProgramOutcome& got, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
    EXPECT_EQ(got.status, status);
}

}  // namespace

TEST(VeltotoolImportLegacy, ListsImportsAndImportsAgainWithoutChange) {
    TLegacyInstallation inst;
    ExpectOutcome(inst.Run({"import-legacy", "--list"}), "", "", 0);
    ExpectOutcome(inst.Run({"import-legacy"}), "No old data was found.\n", "", 0);

    const std::string old = inst.Paradox("old", "old");
    const std::string locked = inst.Paradox("locked", "protected");
    inst.Aliases({{"Solvane", locked}, {"MERIDAN", old}});
    ExpectOutcome(inst.Run({"import-legacy", "--list"}), "MERIDAN\tMeridan 2.0\nSolvane\tSolvane 2.2\n", "", 0);

    ExpectOutcome(inst.Run({"import-legacy", "--alias", "meridan"}),
                  "Meridan 2.0: 2 patients copied (2 new), 3 new examinations, 2 new doctors.\n"
                  "Old data was succesfully imported.\n",
                  "", 0);
    // The protected database holds the same patients under the new smoking coding: its values
    // differ, nothing else is new; the memo in its memo file cannot be read and is said so.
    const std::string memo = "1 records could not be copied:\nThe record 1 of the table " + locked +
                             "/Journal.DB cannot be read: field \"Memo\": its memos are protected by a password and "
                             "cannot be read\n";
    ExpectOutcome(inst.Run({"import-legacy"}),
                  "Meridan 2.0: 0 patients copied (0 new), 0 new examinations, 0 new doctors.\n"
                  "Solvane 2.2: 2 patients copied (0 new), 0 new examinations, 0 new doctors.\n" +
                      memo + "Old data was imported, but not all of it.\n",
                  "", 1);
    ExpectOutcome(inst.Run({"import-legacy", "--alias", "Solvane"}),
                  "Solvane 2.2: 0 patients copied (0 new), 0 new examinations, 0 new doctors.\n" + memo +
                      "Old data was imported, but not all of it.\n",
                  "", 1);
}

TEST(VeltotoolImportLegacy, ErrorsAndUsage) {
    TLegacyInstallation inst;
    const std::string bad = inst.Paradox("bad", "new");
    WriteFile(fs::path(bad) / "Journal.DB", std::string(100, 'x'));
    inst.Aliases({{"SOLVANE98", bad}});
    ExpectOutcome(inst.Run({"import-legacy", "--alias", "SOLVANE98"}),
                  "Solvane 2.1: 0 patients copied (0 new), 0 new examinations, 0 new doctors.\n",
                  "Import of old data failed with the error: \"The table " + bad +
                      "/Journal.DB cannot be read: Paradox file has unknown file type (120)\"\n",
                  1);
    ExpectOutcome(inst.Run({"import-legacy", "--alias", "Velto"}), "",
                  "The alias Velto names no old database with patients.\n", 1);
    const std::string usage = "usage: veltotool import-legacy --list | [--alias NAME...]\n";
    ExpectOutcome(inst.Run({"import-legacy", "--alias", "Other"}), "",
                  "veltotool import-legacy: \"Other\" is not an alias of an older version\n" + usage, 2);
    ExpectOutcome(inst.Run({"import-legacy", "--list", "--alias", "Velto"}), "",
                  "veltotool import-legacy: --list and --alias exclude each other\n" + usage, 2);
    ExpectOutcome(inst.Run({"import-legacy", "--alias"}), "",
                  "veltotool import-legacy: --alias needs at least one alias\n" + usage, 2);
    ExpectOutcome(inst.Run({"import-legacy", "--all"}), "", "veltotool import-legacy: unknown option --all\n" + usage, 2);
    ExpectOutcome(inst.Run({"import-legacy", "MERIDAN"}), "", "veltotool import-legacy: unexpected argument MERIDAN\n" + usage, 2);
}
