// The hive file: its text syntax, key tree rules, and safe replacement of the file on disk when
// it cannot be parsed or written and when two processes write at once.
#include "core/settings/RegFile.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Text and Number build the two kinds of value passed to SetValue here, each with the other kind's
// field left empty or zero.
TRegValue Text(std::string name, std::string text) {
    return TRegValue{std::move(name), TRegValueType::rtText, 0, std::move(text)};
}

TRegValue Number(std::string name, uint32_t number) {
    return TRegValue{std::move(name), TRegValueType::rtNumber, number, ""};
}

class RegFileTest : public testing::Test {
protected:
    TTempDir temp_{"regfile"};
    const fs::path dir_ = temp_.path();
};

}  // namespace

TEST(RegTree, ParsesAndWritesTheTextSyntax) {
    // Mixes what a hand-edited hive may hold: a byte order mark, CRLF and LF line ends, comments,
    // an indented line, spaces around the equals sign, hex digits in both cases, and a key opened
    // twice in different case.
    const std::string text =
        "\xEF\xBB\xBF; written by hand\r\n"
        "\r\n"
        "[Software\\Norlin]\r\n"
        "\"Count\"=dword:0000002A\r\n"
        "  ; a comment between values\n"
        "@=\"default\"\n"
        "\"Quote \\\"me\\\"\" = \"C:\\\\data\\\\x.db\"\n"
        "[Software\\Norlin\\Print]\n"
        "\"Include\"=hex:be, FE\n"
        "\"Empty\"=hex:\n"
        "\"Lines\"=\"one\\ntwo\\r\"\n"
        "\"Unicode\"=\"Ærø — ok\"\n"
        "[software\\norlin]\n"
        "\"count\"=dword:ffffffff\n";
    TRegTree tree;
    ASSERT_TRUE(tree.Parse(text));
    // The writer puts out one fixed form: its own header, no other comments, LF line ends,
    // lowercase hex without spaces. The second [software\norlin] section is merged into the first,
    // so Count keeps its place and spelling but has the later value, ffffffff instead of 2A.
    EXPECT_EQ(tree.Serialize(),
              "; Velto settings, version 1\n"
              "\n"
              "[Software\\Norlin]\n"
              "\"Count\"=dword:ffffffff\n"
              "@=\"default\"\n"
              "\"Quote \\\"me\\\"\"=\"C:\\\\data\\\\x.db\"\n"
              "\n"
              "[Software\\Norlin\\Print]\n"
              "\"Include\"=hex:be,fe\n"
              "\"Empty\"=hex:\n"
              "\"Lines\"=\"one\\ntwo\\r\"\n"
              "\"Unicode\"=\"Ærø — ok\"\n");
    ASSERT_NE(tree.FindValue("SOFTWARE\\NORLIN\\PRINT", "lines"), nullptr);
    EXPECT_EQ(tree.FindValue("SOFTWARE\\NORLIN\\PRINT", "lines")->Text, "one\ntwo\r");
    // A hex value is held as raw bytes in Text.
    EXPECT_EQ(tree.FindValue("Software\\Norlin\\Print", "Include")->Text, "\xBE\xFE");
    EXPECT_EQ(tree.FindValue("Software\\Norlin", "Quote \"me\"")->Text, "C:\\data\\x.db");

    TRegTree again;
    // Reading the written form and writing it again must change nothing, or a hive would drift
    // from one update to the next.
    ASSERT_TRUE(again.Parse(tree.Serialize()));
    EXPECT_EQ(again.Serialize(), tree.Serialize());
}

TEST(RegTree, RefusesLinesItDoesNotUnderstand) {
    const char* cases[] = {
        "\"A\"=dword:1\n",                     // value before any key
        "[K]\n\"A\"=dword:123456789\n",        // more than 32 bits
        "[K]\n\"A\"=dword:\n",
        "[K]\n\"A\"=dword:12g\n",
        "[K]\n\"A\"=hex:b\n",
        "[K]\n\"A\"=hex:be,\n",
        "[K]\n\"A\"=\"open\n",
        "[K]\n\"A\"=\"bad \\q escape\"\n",
        "[K]\n\"A\"=\"text\" trailing\n",
        "[K]\n\"A\"=word:1\n",
        "[K]\n\"A\" dword:1\n",
        "[-K]\n",
        "[]\n",
        "[K\n",
        "[K]\nplain text\n",
    };
    for (const char* text : cases) {
        TRegTree tree;
        EXPECT_FALSE(tree.Parse(text)) << text;
        // Parsing is all or nothing: many of these texts open [K] before the bad line, yet the
        // tree is left without that key.
        EXPECT_TRUE(tree.Keys().empty()) << text;
    }
}

// A key whose first name begins with "-" must not be written as the delete-a-key line "[-Key]",
// which no hive may hold: the file would never parse again.
TEST(RegTree, AKeyBeginningWithADashReadsBack) {
    TRegTree tree;
    // In the file the leading backslash marks -Key as a name and not a deletion. It is no part of
    // the stored path, -Key\Sub; SetValue below takes its path without one, and Serialize puts it
    // in front of both.
    ASSERT_TRUE(tree.Parse("[\\-Key\\Sub]\n\"A\"=dword:1\n"));
    tree.SetValue("-Other", Text("B", "b"));
    const std::string written = tree.Serialize();
    EXPECT_EQ(written, "; Velto settings, version 1\n\n[\\-Key\\Sub]\n\"A\"=dword:00000001\n\n[\\-Other]\n\"B\"=\"b\"\n");
    TRegTree again;
    ASSERT_TRUE(again.Parse(written));
    ASSERT_EQ(again.Keys().size(), 2u);
    EXPECT_EQ(again.Keys()[0].Path, "-Key\\Sub");
    ASSERT_NE(again.FindValue("-Other", "B"), nullptr);
    EXPECT_EQ(again.FindValue("-Other", "B")->Text, "b");
}

TEST(RegTree, KeysAndValuesIgnoreCaseAndKeepTheirFirstSpelling) {
    TRegTree tree;
    tree.SetValue("Software\\Norlin\\Velto", Number("Last Page", 1));
    tree.SetValue("SOFTWARE\\norlin\\Other", Text("x", "y"));
    tree.SetValue("software\\NORLIN\\velto", Number("LAST PAGE", 2));

    // Three writes make two keys, since the third path equals the first but for case. It replaces
    // the number 1 by 2, while the key, the value name and the order stay as first written.
    ASSERT_EQ(tree.Keys().size(), 2u);
    EXPECT_EQ(tree.Keys()[1].Path, "Software\\Norlin\\Other");
    ASSERT_EQ(tree.Keys()[0].Values.size(), 1u);
    EXPECT_EQ(tree.Keys()[0].Values[0].Name, "Last Page");
    EXPECT_EQ(tree.Keys()[0].Values[0].Number, 2u);

    // Parents exist through their sub-keys without being written.
    EXPECT_TRUE(tree.KeyExists("software"));
    EXPECT_TRUE(tree.KeyExists("\\Software\\Norlin\\\\"));
    // Paths are compared by whole names, so the beginning of a name is no match.
    EXPECT_FALSE(tree.KeyExists("Software\\Norlin\\Velt"));
    // Norlin has no entry of its own so far, just the two keys below it: KeyExists accepts that,
    // FindKey does not.
    EXPECT_EQ(tree.FindKey("Software\\Norlin"), nullptr);
    EXPECT_EQ(tree.SubKeyNames("software\\norlin"), (std::vector<std::string>{"Velto", "Other"}));
    EXPECT_EQ(tree.SubKeyNames(""), (std::vector<std::string>{"Software"}));

    // Deleting a key takes everything below it, but never its parent.
    tree.SetValue("Software\\Norlin\\Velto\\Print\\Begin", Number("0", 7));
    EXPECT_TRUE(tree.DeleteKey("SOFTWARE\\NORLIN\\VELTO"));
    EXPECT_FALSE(tree.KeyExists("Software\\Norlin\\Velto\\Print\\Begin"));
    EXPECT_TRUE(tree.DeleteKey("Software\\Norlin\\Other"));
    // Both sub-keys through which Norlin existed are gone now, so the deletion has to leave it
    // behind as a key in its own right.
    EXPECT_TRUE(tree.KeyExists("Software\\Norlin"));
    EXPECT_EQ(tree.SubKeyNames("Software\\Norlin"), std::vector<std::string>{});
    EXPECT_FALSE(tree.DeleteKey("Software\\Norlin\\Other"));
}

TEST_F(RegFileTest, WritesAPrivateFileInNewFoldersAndLeavesNoTemporaryFile) {
    TRegFile file((dir_ / "a/b/user.reg").string());
    // Update hands the callback the current tree and writes it back when the callback returns
    // true; the missing folders a and b are made on the way.
    ASSERT_TRUE(file.Update([](TRegTree& tree) {
        tree.SetValue("Software\\Norlin", Number("A", 42));
        return true;
    }));
    struct stat st;
    ASSERT_EQ(stat((dir_ / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir_ / "a/b/user.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(dir_ / "a/b/user.reg"),
              "; Velto settings, version 1\n\n[Software\\Norlin]\n\"A\"=dword:0000002a\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "a/b")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Sorted above because directory order is unspecified. The lock file stays after the update; a
    // leftover temporary file would show up as a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"user.reg", "user.reg.lock"}));

    // A change that reports failure writes nothing.
    EXPECT_FALSE(file.Update([](TRegTree& tree) {
        tree.SetValue("Software\\Norlin", Number("B", 1));
        return false;
    }));
    TRegTree tree;
    ASSERT_TRUE(file.Load(tree));
    EXPECT_EQ(tree.FindValue("Software\\Norlin", "B"), nullptr);

    // A hive others read gets folders they can search and keeps its rights on rewrite.
    TRegFile shared((dir_ / "m/machine.reg").string(), 0644);
    // An unchanged, empty tree is written too when the callback returns true; the chmod below
    // needs the file to exist.
    ASSERT_TRUE(shared.Update([](TRegTree&) { return true; }));
    ASSERT_EQ(stat((dir_ / "m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // 0640 differs from the 0644 given to the constructor, so the check below tells whether a
    // rewrite takes over the rights of the file on disk.
    ASSERT_EQ(chmod((dir_ / "m/machine.reg").c_str(), 0640), 0);
    ASSERT_TRUE(shared.Update([](TRegTree&) { return true; }));
    ASSERT_EQ(stat((dir_ / "m/machine.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RegFileTest, AFileThatDoesNotParseIsNeverReplaced) {
    // The value Kept is well formed and the last line alone lacks its closing quote, so a parser
    // that kept what it had read so far would return Kept.
    const std::string broken = "; hand edited\n[Software\\Norlin]\n\"Kept\"=dword:1\n\"Half=\n";
    WriteFile(dir_ / "user.reg", broken);
    TRegFile file((dir_ / "user.reg").string());
    TRegTree tree;
    EXPECT_FALSE(file.Load(tree));
    EXPECT_TRUE(tree.Keys().empty());
    bool changed = false;
    // The assignment records that the callback ran. It must not run: saving a tree made from an
    // unreadable file would replace the hand-edited text.
    EXPECT_FALSE(file.Update([&](TRegTree&) { return changed = true; }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(ReadFile(dir_ / "user.reg"), broken);
}

TEST_F(RegFileTest, MissingFileReadsEmptyAndAnUnreachableFolderFailsTheWrite) {
    TRegTree tree;
    // A missing file is a normal first start and loads as an empty tree, unlike a file that exists
    // but does not parse.
    EXPECT_TRUE(TRegFile((dir_ / "none/user.reg").string()).Load(tree));
    EXPECT_TRUE(tree.Keys().empty());

    // A plain file where the folder should be: no one, not even the administrator, can write.
    WriteFile(dir_ / "blocker", "");
    TRegFile blocked((dir_ / "blocker/sub/machine.reg").string(), 0644);
    EXPECT_TRUE(blocked.Load(tree));
    EXPECT_FALSE(blocked.Update([](TRegTree& t) {
        t.SetValue("K", Number("A", 1));
        return true;
    }));
    EXPECT_EQ(ReadFile(dir_ / "blocker"), "");
}

TEST_F(RegFileTest, TwoProcessesWritingAtOnceKeepEachOthersValues) {
    const std::string name = (dir_ / "user.reg").string();
    const int count = 40;
    auto writeValues = [&](const std::string& prefix) {
        TRegFile file(name);
        bool ok = true;
        // Update stands before && so that a failed write does not stop the later ones; ok still
        // remembers the failure.
        for (int i = 0; i < count; ++i)
            ok = file.Update([&](TRegTree& tree) {
                tree.SetValue("Software\\Norlin\\" + prefix, Number(prefix + std::to_string(i), uint32_t(i)));
                return true;
            }) && ok;
        return ok;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, without unwinding or exit handlers, so it neither removes
    // the shared temporary folder nor reports test results of its own.
    if (child == 0) _exit(writeValues("child") ? 0 : 1);
    EXPECT_TRUE(writeValues("parent"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    TRegTree tree;
    ASSERT_TRUE(TRegFile(name).Load(tree));
    for (const char* prefix : {"child", "parent"}) {
        const TRegKey* key = tree.FindKey(std::string("Software\\Norlin\\") + prefix);
        ASSERT_NE(key, nullptr) << prefix;
        // Each process adds one value per read-change-write round. If two rounds overlapped, the
        // later writer would put back a tree without the other's value, and a count would fall
        // below 40.
        EXPECT_EQ(key->Values.size(), size_t(count)) << prefix;
    }
}
