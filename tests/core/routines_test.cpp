// The small routines of the base layer: message boxes and busy indicators (seen through the
// scripted prompt's log), token and padding helpers, folder creation, and scope guards.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velto;
using velto::test::ScriptedPrompt;

// The box gets the same two buttons in each case; the flag changes just the default. The result
// depends on the answer alone: mrYes gives true, whichever button was the default.
TEST(Messages, ConfirmYesNoOffersYesAndNoWithTheRequestedDefault) {
    struct Case {
        bool defaultIsYes;
        TModalResult answer;
        TMsgDlgBtn defaultButton;
        bool result;
    };
    const std::vector<Case> cases = {
        {true, mrYes, mbYes, true}, {true, mrNo, mbYes, false},
        {false, mrYes, mbNo, true}, {false, mrNo, mbNo, false},
        {false, mrCancel, mbNo, false},  // closing the box is not a Yes
    };
    for (const Case& c : cases) {
        // A new prompt per case starts with an empty log, so the comparisons below see one dialog.
        ScriptedPrompt prompt;
        prompt.ExpectDialog("Override \"a.txt\"?", c.answer);
        EXPECT_EQ(ConfirmYesNo("Override \"a.txt\"?", c.defaultIsYes), c.result);
        EXPECT_EQ(prompt.Log(), std::vector<std::string>{"dialog confirmation: Override \"a.txt\"?"});
        EXPECT_EQ(prompt.DialogButtons(), std::vector<TMsgDlgButtons>{mbYes | mbNo});
        EXPECT_EQ(prompt.DialogDefaults(), std::vector<TMsgDlgBtn>{c.defaultButton});
    }
}

TEST(Messages, InformationAndErrorBoxesHaveAnOkButton) {
    ScriptedPrompt prompt;
    prompt.ExpectDialog("Done.", mrOk).ExpectDialog("Cannot open export file: x", mrOk);
    ShowInformation("Done.");
    ShowError("Cannot open export file: x");
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"dialog information: Done.",
                                                      "dialog error: Cannot open export file: x"}));
    EXPECT_EQ(prompt.DialogButtons(), (std::vector<TMsgDlgButtons>{mbOK, mbOK}));
}

// ShowBusy counts its calls: window and hourglass come up when the count goes from 0 to 1 and go
// down from 1 to 0. Here it runs 1, 2, 1, 0, and the log grows at the first and the last step.
TEST(BusyIndicators, NestedCallsShowOneWindowUntilTheLastOff) {
    ScriptedPrompt prompt;
    ShowBusy(true, "Sorting");
    ShowBusy(true, "Inner");  // nested: neither a second window nor a second hourglass
    ShowBusy(false);
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"busy: Sorting", "hourglass on"}));
    ShowBusy(false);
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"busy: Sorting", "hourglass on", "busy off", "hourglass off"}));

    // An unmatched off does not push the counter below zero: the next on shows again.
    ShowBusy(false);
    // An empty text gives the hourglass without a window, hence no further busy entries in the
    // log.
    ShowBusy(true, "");
    ShowBusy(false);
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"busy: Sorting", "hourglass on", "busy off",
                                                      "hourglass off", "hourglass on", "hourglass off"}));
}

// SetBusyCursor and ShowBusy keep a counter each. The cursor count goes 1, 2, 1, 0 and logs at its
// first on and last off; ShowBusy logs its own pair in between, so the hourglass goes on twice and
// off twice.
TEST(BusyIndicators, BusyCursorCountsApartFromShowBusy) {
    ScriptedPrompt prompt;
    SetBusyCursor(false);  // unmatched: ignored
    SetBusyCursor(true);
    ShowBusy(true, "Import");
    SetBusyCursor(true);
    SetBusyCursor(false);
    ShowBusy(false);
    SetBusyCursor(false);
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"hourglass on", "busy: Import", "hourglass on", "busy off",
                                                      "hourglass off", "hourglass off"}));
}

TEST(Strings, GetToken) {
    struct Case {
        const char* text;
        int index;
        const char* token;
    };
    // Tokens count from 1. Zero and negative indexes give the first token, an index past the end
    // gives an empty string, and adjacent or trailing separators enclose empty tokens: x;;z has
    // three.
    const std::vector<Case> cases = {
        {"x;y;z", 2, "y"}, {"x;y;z", 3, "z"}, {"x;y", 3, ""},   {"x;y", 0, "x"}, {"x;y", -4, "x"},
        {"", 1, ""},       {"x;;z", 2, ""},   {"x;;z", 3, "z"}, {"x;y;", 3, ""}, {"abc", 1, "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetToken(c.text, c.index, ';'), c.token) << c.text << " #" << c.index;
    EXPECT_EQ(GetToken("a,b", 2, ','), "b");
}

TEST(Strings, HasTokenIsASubstringTest) {
    struct Case {
        const char* list;
        const char* token;
        bool has;
    };
    // A token is found when it is the whole list or touches a separator. Name in FirstName;Age
    // passes because the semicolon follows it, though it is the end of a longer name.
    const std::vector<Case> cases = {
        {"FirstName;Age", "Name", true},  // substring semantics
        {"A;B", "A", true},
        {"A;B", "B", true},
        {"A", "A", true},
        {"A;B", "C", false},
        {"a;b", "A", false},  // case matters
        {"AB", "A", false},   // no separator next to it
        {"", "A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasToken(c.list, c.token, ';'), c.has) << c.list << " / " << c.token;
}

TEST(Strings, CountCharAndPadLeft) {
    EXPECT_EQ(CountChar("a;b;;c", ';'), 3);
    EXPECT_EQ(CountChar("", ';'), 0);
    struct Case {
        const char* text;
        int length;
        char fill;
        const char* padded;
    };
    // The length is a minimum and the text is not cut: 1234 stays whole at 3, and so does ab at 0
    // or -1. The count is in characters, so the two-byte ø needs two fill characters to reach 3.
    const std::vector<Case> cases = {
        {"7", 3, '0', "007"}, {"1234", 3, '0', "1234"}, {"123", 3, '0', "123"},
        {"", 2, ' ', "  "},   {"ab", 0, '0', "ab"},     {"ab", -1, '0', "ab"},
        {"\xC3\xB8", 3, 'x', "xx\xC3\xB8"},  // one character, two bytes
    };
    for (const Case& c : cases) EXPECT_EQ(PadLeft(c.text, c.length, c.fill), c.padded) << c.text;
}

TEST(Folders, ForceFoldersCreatesEveryMissingLevel) {
    const velto::test::TTempDir temp("folders");
    const std::filesystem::path& root = temp.path();
    velto::test::WriteFile(root / "file", "x");
    std::filesystem::create_directory(root / "exists");

    EXPECT_TRUE(ForceFolders((root / "a/b/c").string()));
    // Doubled and trailing slashes add no level of their own, and a level that exists is passed
    // over.
    EXPECT_TRUE(ForceFolders((root / "exists//d/").string()));
    EXPECT_FALSE(ForceFolders((root / "file/x").string()));  // a file blocks the level
    EXPECT_FALSE(ForceFolders(""));
    EXPECT_TRUE(ForceFolders((root / "a/b/c").string()));  // already there

    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "exists/d"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "file"));
}

// A clean-up runs however the scope ends; its own error reaches the caller only when no other
// error is already on its way (that one wins); TScopeFail runs only on the way out of an error.
TEST(ScopeGuards, CleanUpRunsOnEveryExitAndNeverHidesTheFirstError) {
    struct Case {
        const char* what;
        bool bodyRaises, cleanUpRaises;
        const char* error;
    } cases[] = {
        {"normal exit", false, false, "(no error)"},
        {"body raises", true, false, "body"},
        {"clean-up raises", false, true, "clean-up"},
        {"both raise", true, true, "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ran;
        const std::string error = velto::test::ErrorOf([&] {
            // Guards are destroyed in reverse order of declaration: dismissed, fail, exit. With a
            // raising body that logs fail before exit.
            const TScopeExit exit([&] {
                // Logged before the throw, so a clean-up that raises still shows that it ran.
                ran.push_back("exit");
                // When the body has raised too, this error must not leave the guard: an exception
                // escaping a destructor during unwinding ends the program through std::terminate.
                if (c.cleanUpRaises) throw Exception("clean-up");
            });
            // Destroyed before exit, so when just the clean-up raises there is no error yet at the
            // time this guard goes, and fail is not logged.
            const TScopeFail fail([&] { ran.push_back("fail"); });
            TScopeExit dismissed([&] { ran.push_back("dismissed"); });
            dismissed.Dismiss();
            if (c.bodyRaises) throw Exception("body");
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ran, c.bodyRaises ? (std::vector<std::string>{"fail", "exit"}) : std::vector<std::string>{"exit"});
    }
}
