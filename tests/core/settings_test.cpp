// The settings store: typed settings and their hives, the generic value kinds, confirmations
// with the "do not show" box, range warnings, window placement, section removal, first-run
// print defaults, and how it behaves when a hive cannot be parsed or written.
#include "core/base/Platform.h"
#include "core/base/Translate.h"
#include "core/data/ClientDataSet.h"
#include "core/settings/SVSettings.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty store in a temporary folder. The format settings and the translator are
// global, so TearDown puts back the formats saved by SetUp and removes the translator; without
// that, a separator or translation set in one test would change the texts expected in the next.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override { savedFormats_ = FormatSettings(); }
    void TearDown() override {
        FormatSettings() = savedFormats_;
        InstallTranslator(nullptr);
    }
    fs::path UserHive() const { return dir_ / "user/user.reg"; }
    fs::path MachineHive() const { return dir_ / "machine/machine.reg"; }

    TPlatformPathsScope paths_{"settings"};
    // Initialised from paths_, so it has to follow it; settings_ comes later still, when the
    // platform paths already point into the temporary folder.
    const fs::path dir_ = paths_.path();
    TFormatSettings savedFormats_;
    TSVSettings settings_;
};

// One boolean setting: its name as GetBoolProperty takes it, its getter and setter, and the value
// an empty store gives.
struct BoolCase {
    const char* name;
    std::function<bool(const TSVSettings&)> get;
    std::function<void(TSVSettings&, bool)> set;
    bool byDefault;
};

// P names the setting once for all three uses: #P makes the string, Get##P and Set##P paste the
// method names. BOOL_CASE(CanDebug, false) yields "CanDebug", s.GetCanDebug() and
// s.SetCanDebug(v).
#define BOOL_CASE(P, D) \
    BoolCase{#P, [](const TSVSettings& s) { return s.Get##P(); }, [](TSVSettings& s, bool v) { s.Set##P(v); }, D}

const std::vector<BoolCase> kBoolCases = {
    BOOL_CASE(CanDebug, false),          BOOL_CASE(IgnoreTestPatient, false),
    BOOL_CASE(CanExchange, false),       BOOL_CASE(ConfirmPatientDelete, true),
    BOOL_CASE(ConfirmDateChange, true),  BOOL_CASE(ConfirmJournalDelete, true),
    BOOL_CASE(ShowToolbar, false),       BOOL_CASE(ShowLayoutbar, false),
    BOOL_CASE(ShowStatusBar, true),      BOOL_CASE(SavePosition, false),
    BOOL_CASE(UseFlatButtons, true),     BOOL_CASE(ShowRiskWarning, true),
    BOOL_CASE(ShowAbsoluteWarning, true), BOOL_CASE(ShowRiskNotUsedWarning, true),
};

// A window as the placement operations see it.
struct FakeForm : IFormGeometry {
    // These start values reappear in the placement test as the sign of an untouched window.
    int left = 10, top = 20, width = 300, height = 200, state = 0;
    bool shift = false;
    std::vector<int> states;  // every state set, in order
    int Left() const override { return left; }
    void SetLeft(int v) override { left = v; }
    int Top() const override { return top; }
    void SetTop(int v) override { top = v; }
    int Width() const override { return width; }
    void SetWidth(int v) override { width = v; }
    int Height() const override { return height; }
    void SetHeight(int v) override { height = v; }
    int WindowState() const override { return state; }
    void SetWindowState(int v) override {
        state = v;
        states.push_back(v);
    }
    bool ShiftHeld() const override { return shift; }
};

// Names risk 1 and falls back to the number for others, so a warning shows which id was looked up.
struct Names : IRiskNames {
    std::string LocaleName(int riskId) const override { return riskId == 1 ? "Cholesterol" : "Risk " + std::to_string(riskId); }
};

// Stores mmol/l, shows mg/dl.
struct MgPerDl : IDisplayConversion {
    double StoreToDisplay(double value) override { return value * 38.67; }
};

}  // namespace

TEST_F(SettingsTest, AnEmptyStoreGivesTheDefaultsAndEachSettingKeepsItsHive) {
    EXPECT_EQ(settings_.RootPath(), "Software\\Norlin\\Velto\\4.0");
    EXPECT_EQ(settings_.KeyPath("Forms\\Work"), "Software\\Norlin\\Velto\\4.0\\Forms\\Work");
    for (const auto& c : kBoolCases) EXPECT_EQ(c.get(settings_), c.byDefault) << c.name;
    EXPECT_EQ(settings_.GetDefaultLanguage(), "en/gb");
    EXPECT_EQ(settings_.GetCustomLogo(), "");
    EXPECT_EQ(settings_.GetLastActivePage(), 2);
    // Reading must not create a hive; a file appears with the first write to it.
    EXPECT_FALSE(fs::exists(UserHive()));
    EXPECT_FALSE(fs::exists(MachineHive()));

    for (const auto& c : kBoolCases) {
        // The settings are flipped one after the other and stay flipped. Each is read back through
        // its getter and by name, which ties the name to the same stored value.
        c.set(settings_, !c.byDefault);
        EXPECT_EQ(c.get(settings_), !c.byDefault) << c.name;
        EXPECT_EQ(settings_.GetBoolProperty(c.name), !c.byDefault) << c.name;
    }
    settings_.SetDefaultLanguage("da/dk");
    settings_.SetCustomLogo("/srv/logo \"new\".png");
    // A negative number is stored as its 32-bit two's complement: -3 is written as fffffffd and
    // read back as -3.
    settings_.SetLastActivePage(-3);
    EXPECT_EQ(settings_.GetDefaultLanguage(), "da/dk");
    EXPECT_EQ(settings_.GetCustomLogo(), "/srv/logo \"new\".png");
    EXPECT_EQ(settings_.GetLastActivePage(), -3);

    const std::string user = ReadFile(UserHive());
    // CanDebug is first in the table, so its value, stored under the name Debug, follows the
    // section header directly.
    EXPECT_NE(user.find("[Software\\Norlin\\Velto\\4.0\\Settings]\n\"Debug\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(user.find("\"Last active page\"=dword:fffffffd\n"), std::string::npos);
    EXPECT_EQ(user.find("Default language"), std::string::npos);
    // An exact comparison: the machine hive holds the two texts and neither the booleans nor the
    // page. Quotes inside the logo path are escaped in the file.
    EXPECT_EQ(ReadFile(MachineHive()),
              "; Velto settings, version 1\n\n[Software\\Norlin\\Velto\\4.0\\Settings]\n"
              "\"Default language\"=\"da/dk\"\n\"Custom logo\"=\"/srv/logo \\\"new\\\".png\"\n");
    // LastActivePage exists as a setting, but not as a boolean one.
    EXPECT_EQ(RaisedBy([&] { (void)settings_.GetBoolProperty("LastActivePage"); }),
              Raise<Exception>("Property LastActivePage does not exist"));
}

TEST_F(SettingsTest, GenericValuesOfEachKindAndWrongTypesReadAsMissing) {
    const int32_t number = -42;
    const bool flag = true;
    const char* text = "Ærø\nline \\ two";
    const unsigned char bytes[] = {0xBE, 0x00, 0xFE};
    ASSERT_TRUE(settings_.WriteValue("A\\B", "Number", &number, skInteger, 4, true));
    ASSERT_TRUE(settings_.WriteValue("A\\B", "Flag", &flag, skBoolean, 1, true));
    // The size of a text counts its closing zero, hence the + 1. The last argument picks the hive,
    // true for the user's.
    ASSERT_TRUE(settings_.WriteValue("A\\B", "Text", text, skString, int(std::strlen(text)) + 1, true));
    ASSERT_TRUE(settings_.WriteValue("A\\B", "Bytes", bytes, skBytes, 3, true));
    ASSERT_TRUE(settings_.WriteValue("A\\B", "None", bytes, skBytes, 0, true));

    int32_t n = 0;
    bool b = false;
    char small[5], big[64];
    // Filled with ones so that bytes the read leaves alone can be told from bytes it writes.
    unsigned char raw[4] = {1, 1, 1, 1};
    EXPECT_TRUE(settings_.ReadValue("a\\b", "NUMBER", &n, skInteger, 4, true));
    EXPECT_EQ(n, -42);
    EXPECT_TRUE(settings_.ReadValue("A\\B", "Flag", &b, skBoolean, 1, true));
    EXPECT_TRUE(b);
    EXPECT_TRUE(settings_.ReadValue("A\\B", "Text", big, skString, sizeof big, true));
    EXPECT_STREQ(big, text);
    // A buffer that is too small makes the read fail rather than cut the text.
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Text", small, skString, sizeof small, true));
    EXPECT_TRUE(settings_.ReadValue("A\\B", "Bytes", raw, skBytes, 4, true));
    EXPECT_EQ(raw[0], 0xBE);
    EXPECT_EQ(raw[1], 0x00);
    EXPECT_EQ(raw[2], 0xFE);
    // Three bytes were stored, so the fourth of the buffer keeps its 1. A buffer larger than the
    // value will do; a smaller one fails, as the next call shows.
    EXPECT_EQ(raw[3], 1);
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Bytes", raw, skBytes, 2, true));
    // A value of zero length is present all the same: reading it succeeds with a buffer size of 0.
    EXPECT_TRUE(settings_.ReadValue("A\\B", "None", raw, skBytes, 0, true));

    // Another kind than stored is as good as missing.
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Text", &n, skInteger, 4, true));
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Number", big, skString, sizeof big, true));
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Number", raw, skBytes, 4, true));
    EXPECT_EQ(settings_.ReadString("A\\B", "Number", "dflt", true), "dflt");
    EXPECT_EQ(settings_.ReadInteger("A\\B", "Bytes", 7, true), 7);
    // The text 5 is not converted: the getter wants a number, finds another kind and gives its
    // default 2.
    settings_.WriteString("Settings", "Last active page", "5", true);
    EXPECT_EQ(settings_.GetLastActivePage(), 2);
    settings_.WriteInteger("Settings", "Show toolbar", 7, true);
    EXPECT_TRUE(settings_.GetShowToolbar());

    // A kind outside the table: the key is made, nothing is written, and reading succeeds
    // without touching the buffer; missing keys and values still fail.
    EXPECT_TRUE(settings_.WriteValue("C", "Odd", &number, 5, 4, true));
    EXPECT_TRUE(settings_.HasSubKey("", "c", true));
    EXPECT_FALSE(settings_.ReadValue("C", "Odd", &n, 5, 4, true));
    // A value stored nowhere here, to show that the next call succeeds without writing to n.
    n = 9;
    EXPECT_TRUE(settings_.ReadValue("A\\B", "Number", &n, 5, 4, true));
    EXPECT_EQ(n, 9);
    EXPECT_FALSE(settings_.ReadValue("A\\Missing", "Number", &n, skInteger, 4, true));
    EXPECT_FALSE(settings_.ReadValue("A\\B", "Number", &n, skInteger, 4, false));
}

TEST_F(SettingsTest, OpenKeyCreatesOnlyWhenAllowed) {
    EXPECT_EQ(settings_.OpenKey("Forms\\Work", true, false), nullptr);
    // The null key from a failed open may be handed straight to CloseKey, so callers need no test
    // of their own.
    settings_.CloseKey(nullptr);
    auto key = settings_.OpenKey("Forms\\Work", true, true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Path(), "Software\\Norlin\\Velto\\4.0\\Forms\\Work");
    EXPECT_TRUE(key->ValueNames().empty());
    settings_.WriteInteger("FORMS\\WORK", "Left", 5, true);
    // The key was opened before the write and still lists the new value: it shows the present
    // state of the hive, not a copy taken on opening.
    EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"Left"});
    EXPECT_TRUE(key->ValueExists("left"));
    settings_.CloseKey(std::move(key));
    // No value was written to forms itself; it exists as the parent of Work, which is enough to
    // open it without leave to create.
    ASSERT_NE(settings_.OpenKey("forms", true, false), nullptr);
    EXPECT_EQ(settings_.OpenKey("forms", true, false)->SubKeyNames(), std::vector<std::string>{"Work"});
}

TEST_F(SettingsTest, DeleteSectionTakesSubSectionsWhateverTheirCase) {
    settings_.WriteInteger("Print", "PaperSource", 1, true);
    settings_.WriteInteger("Print\\Begin", "0", 11, true);
    settings_.WriteInteger("PRINT\\end", "0", 12, true);
    // Shares its first letters with Print and must survive the deletion, as must the value written
    // next, which has the same path in the machine hive.
    settings_.WriteInteger("Printer", "Keep", 1, true);
    settings_.WriteInteger("Print", "PaperSource", 1, false);
    EXPECT_TRUE(settings_.HasSubKey("print", "BEGIN", true));
    EXPECT_TRUE(settings_.HasSubKey("", "print", true));
    EXPECT_FALSE(settings_.HasSubKey("Print", "Beg", true));

    EXPECT_TRUE(settings_.DeleteSection("print", true));
    EXPECT_FALSE(settings_.HasSubKey("", "Print", true));
    EXPECT_EQ(settings_.ReadInteger("Print\\Begin", "0", -1, true), -1);
    EXPECT_EQ(settings_.ReadInteger("Print\\End", "0", -1, true), -1);
    EXPECT_EQ(settings_.ReadInteger("Printer", "Keep", -1, true), 1);
    EXPECT_EQ(settings_.ReadInteger("Print", "PaperSource", -1, false), 1);
    EXPECT_FALSE(settings_.DeleteSection("Print", true));
}

TEST_F(SettingsTest, ConfirmAsksUntilTheBoxIsTicked) {
    test::ScriptedPrompt prompt;
    // The third argument is the tick in the box. The first answer leaves it clear, so the question
    // comes again; the second ticks it.
    prompt.ExpectWarning("Change examination date?", mrNo, false)
        .ExpectWarning("Change examination date?", mrYes, true);
    EXPECT_EQ(settings_.ConfirmDateChange(), mrNo);
    EXPECT_TRUE(settings_.GetConfirmDateChange());
    EXPECT_EQ(settings_.ConfirmDateChange(), mrYes);
    EXPECT_FALSE(settings_.GetConfirmDateChange());
    // With the question off, the call answers mrYes itself, and the log below still has two
    // entries.
    EXPECT_EQ(settings_.ConfirmDateChange(), mrYes);  // no dialog any more
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"warning 0/0: Change examination date?",
                                                      "warning 0/0: Change examination date?"}));

    // Switched back on by the settings dialog, it asks again; answered No with the box ticked,
    // the answer stands and the question is off.
    settings_.SetConfirmDateChange(true);
    prompt.ExpectWarning("Change examination date?", mrNo, true);
    EXPECT_EQ(settings_.ConfirmDateChange(), mrNo);
    EXPECT_FALSE(settings_.GetConfirmDateChange());
}

TEST_F(SettingsTest, DeleteConfirmationsAreTranslatedThenFilled) {
    // Knows the two delete texts with their %s still in place, which shows that the lookup comes
    // before the filling. Other texts come back in angle brackets, so a translated text can be
    // told from one that bypassed the translator.
    InstallTranslator([](const std::string& text) {
        if (text == "Delete patient %s including all examinations?") return std::string("Slet patient %s?");
        if (text == "Delete examination of %s?") return std::string("Slet undersøgelse %s?");
        return "<" + text + ">";
    });
    // The slashes stand for DateSeparator, so 7 March 2024 becomes 07-03-24.
    FormatSettings().ShortDateFormat = "dd/mm/yy";
    FormatSettings().DateSeparator = '-';
    test::ScriptedPrompt prompt;
    prompt.ExpectWarning("Slet patient Hansen %s?", mrYes)
        .ExpectWarning("Slet undersøgelse 07-03-24?", mrNo, true)
        .ExpectWarning("<Change examination date?>", mrYes);  // translated like the others
    // A name that contains %s must come out unchanged: filled-in text is not taken as a format
    // again.
    EXPECT_EQ(settings_.ConfirmPatientDelete("Hansen %s"), mrYes);
    EXPECT_EQ(settings_.ConfirmJournalDelete(EncodeDate(2024, 3, 7)), mrNo);
    EXPECT_FALSE(settings_.GetConfirmJournalDelete());
    EXPECT_TRUE(settings_.GetConfirmPatientDelete());
    EXPECT_EQ(settings_.ConfirmDateChange(), mrYes);
}

TEST_F(SettingsTest, CheckRiskRangeWarnsOutsideTheSetBounds) {
    // The table comes into play in steps: not assigned, then assigned but not open, then filled.
    // The first two give mrYes without a dialog, even for 1e9.
    TClientDataSet risks;
    risks.FieldDefs().Add("Risk id", TFieldType::ftInteger);
    risks.FieldDefs().Add("Min", TFieldType::ftFloat);
    risks.FieldDefs().Add("Max", TFieldType::ftFloat);
    EXPECT_EQ(settings_.CheckRiskRange(1, nullptr, 1e9, nullptr), mrYes);  // no table
    settings_.RiskTable = &risks;
    EXPECT_EQ(settings_.CheckRiskRange(1, nullptr, 1e9, nullptr), mrYes);  // not open
    risks.CreateDataSet();
    risks.AppendRecord({1, 2.5, 10.0});
    // A null bound means no limit on that side. Risk 4 has neither bound and risk 99 has no record
    // at all, so neither of them warns below.
    risks.AppendRecord({2, Variant(), 200.0});
    risks.AppendRecord({3, 1.0, Variant()});
    risks.AppendRecord({4, Variant(), Variant()});
    risks.SetIndexFieldNames("Risk id");
    Names names;
    MgPerDl mg;

    // The bounds themselves are inside: 2.5 and 10.0 pass for risk 1, while 2.0 and 10.5 warn. The
    // comparison uses stored units and the conversion affects the message: 11.0 exceeds 10 and
    // warns with 10 * 38.67 = 386.7, a number it does not exceed itself.
    struct Case {
        int risk;
        double value;
        IDisplayConversion* field;
        const char* warning;  // nullptr: no dialog
    } cases[] = {
        {1, 2.5, nullptr, nullptr},
        {1, 10.0, nullptr, nullptr},
        {1, 5.0, nullptr, nullptr},
        {1, 2.0, nullptr, "Cholesterol must be above 2.5. Change risk value anyway?"},
        {1, 10.5, nullptr, "Cholesterol must be below 10. Change risk value anyway?"},
        {1, 11.0, &mg, "Cholesterol must be below 386.7. Change risk value anyway?"},
        {2, -1e30, nullptr, nullptr},
        {2, 250.0, nullptr, "Risk 2 must be below 200. Change risk value anyway?"},
        {3, 0.5, nullptr, "Risk 3 must be above 1. Change risk value anyway?"},
        {3, 1e30, nullptr, nullptr},
        {4, -5.0, nullptr, nullptr},
        {99, -5.0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        test::ScriptedPrompt prompt;
        // The scripted answer is mrNo, so it cannot be mistaken for the mrYes returned when there
        // is no dialog.
        if (c.warning) prompt.ExpectWarning(c.warning, mrNo);
        TModalResult expected = c.warning ? mrNo : mrYes;
        EXPECT_EQ(settings_.CheckRiskRange(c.risk, &names, c.value, c.field), expected) << c.risk << " " << c.value;
        EXPECT_EQ(prompt.Log().size(), c.warning ? 1u : 0u) << c.risk << " " << c.value;
    }

    // The bound follows the current decimal separator; ticking the box silences the warning.
    FormatSettings().DecimalSeparator = ',';
    test::ScriptedPrompt prompt;
    prompt.ExpectWarning("Cholesterol must be above 2,5. Change risk value anyway?", mrYes, true);
    EXPECT_EQ(settings_.CheckRiskRange(1, &names, 1.0, nullptr), mrYes);
    EXPECT_FALSE(settings_.GetShowRiskWarning());
    // 1.0 is still below 2.5, but no second warning is scripted: with the setting off the check
    // returns mrYes without asking.
    EXPECT_EQ(settings_.CheckRiskRange(1, &names, 1.0, nullptr), mrYes);
}

TEST_F(SettingsTest, CheckAbsoluteRangeSaysAboveOrBelow) {
    TClientDataSet general;
    general.FieldDefs().Add("Absolute min", TFieldType::ftFloat);
    general.FieldDefs().Add("Absolute max", TFieldType::ftFloat);
    EXPECT_EQ(settings_.CheckAbsoluteRange(99), 0);
    settings_.GeneralTable = &general;
    EXPECT_EQ(settings_.CheckAbsoluteRange(99), 0);
    general.CreateDataSet();
    general.AppendRecord({5.0, 40.0});

    // The result is 0 inside the bounds or on them, 7 below the minimum and 6 above the maximum:
    // with 5 to 40, 4.9 gives 7 and 41 gives 6. A null bound switches its side off, so -100
    // without a minimum gives 0.
    struct Case {
        Variant min, max;
        double risk;
        int result;
    } cases[] = {
        {5.0, 40.0, 20, 0}, {5.0, 40.0, 5, 0},   {5.0, 40.0, 40, 0},        {5.0, 40.0, 4.9, 7},
        {5.0, 40.0, 41, 6}, {Variant(), 40.0, -100, 0}, {Variant(), 40.0, 41, 6}, {5.0, Variant(), 1e9, 0},
        {5.0, Variant(), 1, 7}, {Variant(), Variant(), -1, 0}, {Variant(), Variant(), 1e9, 0},
    };
    for (const Case& c : cases) {
        // One record serves all the cases and is edited in place, so each check has to read the
        // bounds just posted.
        general.Edit();
        general.FieldByName("Absolute min").SetAsVariant(c.min);
        general.FieldByName("Absolute max").SetAsVariant(c.max);
        general.Post();
        EXPECT_EQ(settings_.CheckAbsoluteRange(c.risk), c.result)
            << c.min.AsString() << ".." << c.max.AsString() << " " << c.risk;
    }
}

TEST_F(SettingsTest, FormPositionsAreSavedAndRestored) {
    FakeForm form;
    form.state = 2;
    settings_.SaveFormPosition("Forms\\Work", form);  // SavePosition is off by default
    EXPECT_FALSE(fs::exists(UserHive()));

    settings_.SetSavePosition(true);
    settings_.SaveFormPosition("Forms\\Work", form);
    auto key = settings_.OpenKey("Forms\\Work", true, false);
    ASSERT_NE(key, nullptr);
    // A window saved in state 2 stores State alone; its position and size are not written.
    EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"State"});
    EXPECT_EQ(settings_.ReadInteger("Forms\\Work", "State", -1, true), 2);

    // Back to state 0, which stores the placement as well. State stays first in the list of names
    // because it was there before.
    form = FakeForm();
    form.left = 1, form.top = 2, form.width = 640, form.height = 480;
    settings_.SaveFormPosition("Forms\\Work", form);
    EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"State", "Left", "Top", "Width", "Height"}));

    FakeForm restored;
    // With Shift held, restoring does nothing: the stored 1, 2, 640, 480 are ignored and no state
    // is set.
    restored.shift = true;
    settings_.RestoreFormPosition("Forms\\Work", restored);
    EXPECT_EQ(restored.left, 10);
    EXPECT_EQ(restored.width, 300);
    EXPECT_TRUE(restored.states.empty());

    restored.shift = false;
    restored.state = 1;
    settings_.RestoreFormPosition("Forms\\Work", restored);
    EXPECT_EQ((std::vector<int>{restored.left, restored.top, restored.width, restored.height}),
              (std::vector<int>{1, 2, 640, 480}));
    // SetWindowState is called twice, both times with 0. The recorded list makes this visible,
    // which the final state alone would not.
    EXPECT_EQ(restored.states, (std::vector<int>{0, 0}));

    // Nothing stored: the window keeps what it has.
    FakeForm other;
    settings_.RestoreFormPosition("Forms\\Other", other);
    EXPECT_EQ((std::vector<int>{other.left, other.top, other.width, other.height, other.state}),
              (std::vector<int>{10, 20, 300, 200, 0}));
}

TEST_F(SettingsTest, FirstStartWritesPrintDefaultsOnce) {
    settings_.InitPrintDefaults();
    unsigned char include = 0, use = 0;
    EXPECT_TRUE(settings_.ReadValue("Print", "Include", &include, skBytes, 1, true));
    EXPECT_TRUE(settings_.ReadValue("Print", "Use", &use, skBytes, 1, true));
    EXPECT_EQ(include, 0xBE);
    EXPECT_EQ(use, 0xFE);
    EXPECT_NE(ReadFile(UserHive()).find("[Software\\Norlin\\Velto\\4.0\\Print]\n\"Include\"=hex:be\n\"Use\"=hex:fe\n"),
              std::string::npos);

    // A later start leaves the section alone, even with a value missing.
    settings_.DeleteSection("Print", true);
    // Recreates the section through a sub-key alone. That makes Print exist, so InitPrintDefaults
    // holds back and Include stays missing.
    settings_.WriteInteger("print\\Begin", "0", 3, true);
    settings_.InitPrintDefaults();
    EXPECT_FALSE(settings_.ReadValue("Print", "Include", &include, skBytes, 1, true));
}

TEST_F(SettingsTest, CustomVersionComesFromTheMachineRoot) {
    EXPECT_EQ(settings_.GetCustomVersion(), "");
    EXPECT_FALSE(settings_.IsCustomVersion());
    // The empty section is the root path. With true the value goes to the user hive, where it does
    // not make this a custom version.
    settings_.WriteString("", "CustomVersion", "Finnish", true);
    EXPECT_FALSE(settings_.IsCustomVersion());
    settings_.WriteString("", "CustomVersion", "Finnish", false);
    EXPECT_EQ(settings_.GetCustomVersion(), "Finnish");
    EXPECT_TRUE(settings_.IsCustomVersion());
}

TEST_F(SettingsTest, AHiveThatDoesNotParseGivesDefaultsAndIsNeverOverwritten) {
    // The page number 4 stands on a good line, yet the default 2 is returned: one bad line makes
    // the whole hive count as unread.
    const std::string broken =
        "[Software\\Norlin\\Velto\\4.0\\Settings]\n\"Last active page\"=dword:00000004\n\"Debug\"=dword:1 oops\n";
    WriteFile(UserHive(), broken);
    EXPECT_EQ(settings_.GetLastActivePage(), 2);
    settings_.SetLastActivePage(5);
    const int32_t five = 5;
    EXPECT_FALSE(settings_.WriteValue("Settings", "Last active page", &five, skInteger, 4, true));
    EXPECT_FALSE(settings_.DeleteSection("Settings", true));
    // Even with leave to create, no key is opened, because creating one would mean writing the
    // hive.
    EXPECT_EQ(settings_.OpenKey("Settings", true, true), nullptr);
    EXPECT_EQ(ReadFile(UserHive()), broken);
    // The other hive is unaffected.
    settings_.SetDefaultLanguage("sv/se");
    EXPECT_EQ(settings_.GetDefaultLanguage(), "sv/se");
}

// The defaults stand in for a hive that does not parse, but the user hears once which file and
// line to repair, however often the program reads it.
TEST_F(SettingsTest, AHiveThatDoesNotParseIsReportedOncePerRun) {
    const std::string broken = "[Software\\Norlin\\Velto\\4.0\\Settings]\n\n\"Debug\"=dword:1 oops\n";
    WriteFile(UserHive(), broken);
    ScriptedPrompt prompt;
    prompt.ExpectDialog("The settings file " + UserHive().string() +
                            " cannot be read: line 3 is not understood. The program goes on with the default "
                            "settings and leaves the file as it is.",
                        mrOk);
    EXPECT_EQ(settings_.GetLastActivePage(), 2);
    EXPECT_FALSE(settings_.GetCanDebug());
    settings_.SetLastActivePage(5);
    EXPECT_EQ(settings_.GetLastActivePage(), 2);
    EXPECT_EQ(ReadFile(UserHive()), broken);
}

TEST_F(SettingsTest, AMachineHiveThatCannotBeWrittenLosesWritesSilently) {
    // A plain file where the machine folder should be stops every writer, the administrator too.
    WriteFile(dir_ / "blocker", "");
    // Moves the machine folder below the plain file while settings_ already exists; the store
    // follows the new paths from its next call.
    SetPlatformPaths({(dir_ / "user").string(), (dir_ / "blocker/machine").string(), (dir_ / "data").string()});
    const char* text = "da/dk";
    EXPECT_FALSE(settings_.WriteValue("Settings", "Default language", text, skString, 6, false));
    settings_.SetDefaultLanguage("da/dk");
    EXPECT_EQ(settings_.GetDefaultLanguage(), "en/gb");
    EXPECT_EQ(settings_.OpenKey("Settings", false, true), nullptr);
    settings_.SetCanDebug(true);
    EXPECT_TRUE(settings_.GetCanDebug());

    // Without the rights to the hive's folder (only checked where rights apply).
    if (geteuid() == 0) return;
    SetPlatformPaths(PlatformPathsUnder(dir_));
    WriteFile(MachineHive(), "[Software\\Norlin\\Velto\\4.0\\Settings]\n\"Default language\"=\"nb/no\"\n");
    // Read and search rights let the hive be read, while no file can be created or replaced in the
    // folder.
    fs::permissions(dir_ / "machine", fs::perms::owner_read | fs::perms::owner_exec);
    settings_.SetDefaultLanguage("da/dk");
    EXPECT_EQ(settings_.GetDefaultLanguage(), "nb/no");
    // Given back so that the temporary folder can be emptied afterwards.
    fs::permissions(dir_ / "machine", fs::perms::owner_all);
}
