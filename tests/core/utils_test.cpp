// The shared utility routines that need no data set: scrambling, message boxes and busy
// indicators (seen through the scripted prompt's log), token and padding helpers, folders.
#include "core/Exceptions.h"
#include "core/Utils.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velto;
using velto::test::ScriptedPrompt;

namespace {

std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes, const std::string& key, const std::string& excluded) {
    ScrambleBuffer(bytes.data(), static_cast<uint16_t>(bytes.size()), key, excluded);
    return bytes;
}

}  // namespace

TEST(ScrambleBuffer, KeyStreamFollowsTheKey) {
    // Scrambling zero bytes without exclusions shows the key stream itself. "ABC" worked by hand:
    // position 1 always gives K[1] xor K[1] = 0; the key grows by its next character each step.
    struct Case {
        const char* key;
        std::vector<uint8_t> stream;
    };
    const std::vector<Case> cases = {
        {"ABC", {0x00, 0x44, 0xCA, 0x00, 0x95}},
        {"Velto", {0xC9, 0x6E, 0x2C, 0xC1, 0x00, 0x9F, 0x95, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Scrambled(std::vector<uint8_t>(c.stream.size()), c.key, ""), c.stream);
    }
}

TEST(ScrambleBuffer, RoundTripKeepsLinesSingle) {
    std::vector<uint8_t> text;
    for (int i = 0; i < 3000; ++i)
        if (uint8_t b = static_cast<uint8_t>(i * 7 + i / 256); b != '\r' && b != '\n') text.push_back(b);
    const std::vector<std::string> keys = {"ab", "Velto", std::string("k\0y\xff", 4), std::string(300, 'q')};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.size());
        const std::vector<uint8_t> once = Scrambled(text, key, "\r\n");
        EXPECT_NE(once, text);
        for (uint8_t b : once) ASSERT_TRUE(b != '\r' && b != '\n');
        EXPECT_EQ(Scrambled(once, key, "\r\n"), text);
    }
}

TEST(ScrambleBuffer, ByteThatWouldBecomeExcludedStaysAsItIs) {
    // With key "ABC" the second byte is xored with 0x44, so 0x49 would become CR and 0x4E LF.
    struct Case {
        std::vector<uint8_t> in;
        const char* excluded;
        std::vector<uint8_t> out;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x49}, "\r\n", {0x00, 0x49}},
        {{0x00, 0x4E}, "\r\n", {0x00, 0x4E}},
        {{0x00, 0x49}, "", {0x00, 0x0D}},
        {{0x00, 0x49, 0x00}, "\r", {0x00, 0x49, 0xCA}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scrambled(c.in, "ABC", c.excluded), c.out);
}

TEST(ScrambleBuffer, KeyShorterThanTwoCharactersIsRefused) {
    for (const char* key : {"", "x"}) {
        std::vector<uint8_t> bytes = {1, 2, 3};
        for (uint16_t count : {uint16_t(3), uint16_t(0)}) {
            try {
                ScrambleBuffer(bytes.data(), count, key, "");
                ADD_FAILURE() << "no exception for key \"" << key << "\"";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "The scramble key must have at least two characters.");
            }
        }
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    }
    std::vector<uint8_t> bytes = {1, 2, 3};
    ScrambleBuffer(bytes.data(), 0, "ABC", "");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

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
    ShowBusy(true, "");
    ShowBusy(false);
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"busy: Sorting", "hourglass on", "busy off",
                                                      "hourglass off", "hourglass on", "hourglass off"}));
}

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
    const std::vector<Case> cases = {
        {"7", 3, '0', "007"}, {"1234", 3, '0', "1234"}, {"123", 3, '0', "123"},
        {"", 2, ' ', "  "},   {"ab", 0, '0', "ab"},     {"ab", -1, '0', "ab"},
        {"\xC3\xB8", 3, 'x', "xx\xC3\xB8"},  // one character, two bytes
    };
    for (const Case& c : cases) EXPECT_EQ(PadLeft(c.text, c.length, c.fill), c.padded) << c.text;
}

TEST(Folders, ForceFoldersCreatesEveryMissingLevel) {
    const velto::test::TTempDir temp("utils");
    const std::filesystem::path& root = temp.path();
    velto::test::WriteFile(root / "file", "x");
    std::filesystem::create_directory(root / "exists");

    ForceFolders((root / "a/b/c").string());
    ForceFolders((root / "exists//d/").string());
    ForceFolders((root / "file/x").string());  // a file blocks the level: passed over silently
    ForceFolders("");

    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "exists/d"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "file"));
}
