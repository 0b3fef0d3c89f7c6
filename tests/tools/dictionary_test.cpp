// The user-interface dictionary: reading the dictionary format (languages, escapes, symbolic
// keys), translating with fallback, the current language and its notification, the process
// translator, the errors of malformed files, and the dictionary that ships with the program.
#include "core/base/Dictionary.h"

#include "core/base/Exceptions.h"
#include "core/base/Translate.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

using test::Raise;
using test::RaisedBy;

const char* const kFixture =
    "\xEF\xBB\xBF# A small dictionary: three languages, escapes, a symbolic key.\r\n"
    "@language 0 en/gb English\n"
    "@language 1 da/DK Dansk\n"
    "@language 2 de/de Deutsch\n"
    "\n"
    "[Core]\n"
    "en/gb: Delete patient %s including all examinations?\n"
    "da/dk: Slet patienten %s med alle undersøgelser?\n"
    "\n"
    "en/gb: Patient ID already exists.\\r\\nGo to patient?\n"
    "da/dk:   Patient-id findes allerede.\\r\\nGå til patienten?   \n"
    "en/gb: \\s(\n"
    "da/dk: \\s(dansk\\s\n"
    "en/gb: Back\\\\slash\\ttab\n"
    "DA/dk: Omvendt\\\\skråstreg\\ttab\n"
    "\n"
    "[Messages]\n"
    "key: SNotValidNumber\n"
    "en/gb: Not a valid number.\n"
    "# a comment inside an entry\n"
    "da/dk: Ikke et gyldigt tal.\n"
    "en/gb: Above range of 40%.\n"
    "da/dk: Over området på 40 %.\n"
    "en/gb: Untranslated\n"
    "de/de: Unübersetzt\n";

struct Lookup {
    int language;
    std::string text;
    std::string expected;
};

class DictionaryTest : public testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.path() / "Fixture.mld";
        test::WriteFile(file_, kFixture);
        dict_.SetFileName(file_.string());
    }
    test::TTempDir dir_{"dict"};
    std::filesystem::path file_;
    TNlDictionary dict_;
};

TEST_F(DictionaryTest, TranslatesIntoEachLanguageWithFallback) {
    const std::vector<Lookup> lookups = {
        {0, "Delete patient %s including all examinations?", "Delete patient %s including all examinations?"},
        {0, "SNotValidNumber", "Not a valid number."},
        {0, "Not in the file", "Not in the file"},
        {1, "Delete patient %s including all examinations?", "Slet patienten %s med alle undersøgelser?"},
        {1, "Patient ID already exists.\r\nGo to patient?", "Patient-id findes allerede.\r\nGå til patienten?"},
        {1, " (", " (dansk "},
        {1, "Back\\slash\ttab", "Omvendt\\skråstreg\ttab"},
        {1, "SNotValidNumber", "Ikke et gyldigt tal."},
        {1, "Above range of 40%.", "Over området på 40 %."},
        {1, "Untranslated", "Untranslated"},
        {1, "Not in the file", "Not in the file"},
        {1, "delete patient %s including all examinations?", "delete patient %s including all examinations?"},
        {2, "Untranslated", "Unübersetzt"},
        {2, "SNotValidNumber", "Not a valid number."},
        {2, "Delete patient %s including all examinations?", "Delete patient %s including all examinations?"},
    };
    for (const Lookup& l : lookups) {
        dict_.SetCurrentLanguage(l.language);
        EXPECT_EQ(dict_.Translate(l.text), l.expected) << "language " << l.language << ": " << l.text;
    }
    EXPECT_EQ(dict_.Translation("Untranslated", 0), "Untranslated");
    EXPECT_EQ(dict_.Translation("Untranslated", 1), std::nullopt);
    EXPECT_EQ(dict_.Keys(), (std::vector<std::string>{"Delete patient %s including all examinations?",
                                                      "Patient ID already exists.\r\nGo to patient?", " (",
                                                      "Back\\slash\ttab", "SNotValidNumber", "Above range of 40%.",
                                                      "Untranslated"}));
}

TEST_F(DictionaryTest, LanguagesHaveCodesWithLowerCaseCountry) {
    ASSERT_EQ(dict_.LanguageCount(), 3);
    EXPECT_EQ(dict_.LanguageCode(0), "en/gb");
    EXPECT_EQ(dict_.LanguageCode(1), "da/dk");
    EXPECT_EQ(dict_.LanguageName(1), "Dansk");
    EXPECT_EQ(dict_.LanguageCode(2), "de/de");
    EXPECT_EQ(dict_.IndexOfLanguageCode("DA/DK"), 1);
    EXPECT_EQ(dict_.IndexOfLanguageCode("sv/se"), -1);
    EXPECT_EQ(dict_.CurrentLanguage(), 0);

    // While the component is being loaded the file waits until loading ends.
    TNlDictionary loading;
    loading.SetLoading(true);
    loading.SetFileName(file_.string());
    EXPECT_EQ(loading.LanguageCount(), 1);
    loading.SetLoading(false);
    EXPECT_EQ(loading.LanguageCount(), 3);
}

TEST_F(DictionaryTest, ChangingTheLanguageNotifiesOnlyOnChangeAndRefusesUnknownNumbers) {
    std::vector<int> seen;
    const TSignalConnection changed =
        dict_.OnLanguageChange.Connect([&](TNlDictionary& sender) { seen.push_back(sender.CurrentLanguage()); });
    dict_.SetCurrentLanguage(1);
    dict_.SetCurrentLanguage(1);
    dict_.SetCurrentLanguage(0);
    EXPECT_EQ(seen, (std::vector<int>{1, 0}));

    for (int bad : {3, -1}) {
        EXPECT_EQ(RaisedBy([&] { dict_.SetCurrentLanguage(bad); }),
                  Raise<Exception>("List index out of bounds (" + std::to_string(bad) + ")"));
    }
    EXPECT_EQ(RaisedBy([&] { (void)dict_.LanguageCode(5); }), Raise<Exception>("List index out of bounds (5)"));
    EXPECT_EQ(dict_.CurrentLanguage(), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DictionaryTest, MissingFileLeavesTheNativeLanguageAndResetsTheCurrentOne) {
    dict_.SetCurrentLanguage(2);
    int changes = 0;
    const TSignalConnection changed = dict_.OnLanguageChange.Connect([&](TNlDictionary&) { ++changes; });
    dict_.SetFileName((dir_.path() / "Absent.mld").string());
    EXPECT_EQ(dict_.LanguageCount(), 1);
    EXPECT_EQ(dict_.LanguageCode(0), "en/gb");
    EXPECT_EQ(dict_.CurrentLanguage(), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dict_.Translate("Untranslated"), "Untranslated");
    EXPECT_EQ(dict_.Translate("SNotValidNumber"), "SNotValidNumber");
    EXPECT_TRUE(dict_.Keys().empty());
}

TEST_F(DictionaryTest, InstalledDictionaryServesTranslateTextUntilItGoes) {
    {
        TNlDictionary danish;
        danish.SetFileName(file_.string());
        danish.SetCurrentLanguage(1);
        danish.InstallAsTranslator();
        EXPECT_EQ(TranslateText("SNotValidNumber"), "Ikke et gyldigt tal.");
        EXPECT_EQ(TranslateText("Something else"), "Something else");
    }
    EXPECT_EQ(TranslateText("SNotValidNumber"), "SNotValidNumber");

    dict_.InstallAsTranslator();
    dict_.SetCurrentLanguage(2);
    EXPECT_EQ(TranslateText("Untranslated"), "Unübersetzt");
    dict_.UninstallTranslator();
    EXPECT_EQ(TranslateText("Untranslated"), "Untranslated");
}

TEST_F(DictionaryTest, MalformedFilesNameFileAndLineAndChangeNothing) {
    const std::string head = "@language 0 en/gb English\n@language 1 da/dk Dansk\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "bad.mld: declares no language"},
        {"# only a comment\n", "bad.mld: declares no language"},
        {"@language 0 en/gb English\nen/gb: A\nda/dk: B\n", "bad.mld:3: Unknown language da/dk"},
        {head + "en/gb: A\nda/dk: B\n\nen/gb: A\n", "bad.mld:6: Duplicate text \"A\", first on line 3"},
        {head + "key: A\nen/gb: Alpha\nen/gb: A\n", "bad.mld:5: Duplicate text \"A\", first on line 3"},
        {head + "en/gb: A\nda/dk: B\nda/dk: C\n", "bad.mld:5: Second da/dk text for \"A\""},
        {head + "[S]\nda/dk: B\n", "bad.mld:4: A translation must follow its native text"},
        {head + "key: K\nda/dk: B\n", "bad.mld:4: The key \"K\" must be followed by its en/gb text"},
        {head + "key: K\n\n[S]\n", "bad.mld:3: The key \"K\" must be followed by its en/gb text"},
        {head + "en/gb: %s must be below %s.\nda/dk: %s skal være under.\n",
         "bad.mld:4: The da/dk text has the format arguments %s where the native text has %s %s"},
        {head + "en/gb: Slet %d?\nda/dk: Slet %s?\n",
         "bad.mld:4: The da/dk text has the format arguments %s where the native text has %d"},
        {head + "en/gb: A\\q\n", "bad.mld:3: Unknown escape \\q"},
        {head + "en/gb: A\\\n", "bad.mld:3: Escape \\ at the end of the line"},
        {head + "en/gb:   \n", "bad.mld:3: Empty text"},
        {head + "Hello\n",
         "bad.mld:3: Expected \"<language>/<country>: text\", \"key: name\", \"[section]\", \"@language\" or a # comment"},
        {head + "[]\n", "bad.mld:3: A section line is \"[name]\""},
        {head + "en/gb: \xC3\n", "bad.mld:3: Text is not valid UTF-8"},
        {"@language 1 da/dk Dansk\n", "bad.mld:1: Language 1 declared where language 0 is expected"},
        {"@language 0 en/gb English\n@language 1 en/GB Other\n", "bad.mld:2: Language en/GB declared twice"},
        {"@language 0 english\n", "bad.mld:1: Expected \"@language <number> <language>/<country> <name>\""},
        {"@language 0 en/gb\n", "bad.mld:1: Expected \"@language <number> <language>/<country> <name>\""},
        {"@lang 0 en/gb English\n", "bad.mld:1: Unknown directive @lang"},
        {head + "en/gb: A\n@language 2 de/de Deutsch\n", "bad.mld:4: Languages are declared before the first text"},
        {"key: A\n", "bad.mld:1: Languages are declared before the first text"},
        {"# none yet\nkey: A\n@language 0 en/gb English\n", "bad.mld:2: Languages are declared before the first text"},
    };
    dict_.SetCurrentLanguage(1);
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedBy([&] { dict_.LoadFromText(c.text, "bad.mld"); }), Raise<Exception>(c.message)) << c.text;
        EXPECT_EQ(dict_.LanguageCount(), 3);
        EXPECT_EQ(dict_.Translate("SNotValidNumber"), "Ikke et gyldigt tal.");
    }

    test::WriteFile(file_, head + "en/gb: A\nen/gb: A\n");
    EXPECT_EQ(RaisedBy([&] { dict_.Load(); }),
              Raise<Exception>(file_.string() + ":4: Duplicate text \"A\", first on line 3"));
    EXPECT_EQ(RaisedBy([&] { dict_.SetFileName(dir_.path().string()); }),
              Raise<Exception>(dir_.path().string() + ": cannot be read"));
    EXPECT_EQ(dict_.LanguageCount(), 3);
}

// The dictionary delivered with the program.
TEST(ShippedDictionary, LoadsWithEnglishNativeAndDanishForEveryText) {
    TNlDictionary dict;
    ASSERT_NO_THROW(dict.SetFileName(std::string(VELTO_DATA_SOURCE_DIR) + "/Velto.mld"));
    ASSERT_GE(dict.LanguageCount(), 2);
    EXPECT_EQ(dict.LanguageCode(0), "en/gb");
    const int danish = dict.IndexOfLanguageCode("da/dk");
    ASSERT_EQ(danish, 1);
    ASSERT_FALSE(dict.Keys().empty());
    for (const std::string& key : dict.Keys())
        EXPECT_TRUE(dict.Translation(key, danish).has_value()) << "no Danish text for: " << key;

    dict.SetCurrentLanguage(danish);
    EXPECT_EQ(dict.Translate("Reserved word must not be deleted!"), "Reserveret ord må ikke slettes!");
    EXPECT_EQ(dict.Translate("Delete examination of %s?"), "Slet undersøgelsen fra %s?");
    dict.SetCurrentLanguage(0);
    EXPECT_NE(dict.Translate("SNotValidNumber"), "SNotValidNumber");
}

}  // namespace
}  // namespace velto
