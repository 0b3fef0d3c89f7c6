// The start-up offer "Legacy data import" over the shipped model, with Paradox databases of older
// versions written by make_paradox_fixtures and named in the user's alias file: nothing is shown
// (and the setting not touched) without an old database or once declined; the list holds the
// found databases checked, a click toggles an item; "Remind me later" and "Don't bother me again"
// set "ReadOldData"; "Import" copies the checked ones, says so and turns the offer off, and a
// failed import says why and leaves the dialog open and the setting as it was.
#include "GuiTestSupport.h"
#include "core/db/Query.h"
#include "core/settings/NlSettings.h"
#include "exchange/run/LegacyImport.h"
#include "model/central/MediatorDM.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TestFiles.h"
#include "gui/ModalDialogs.h"
#include "ui/dialogs/ImportOldDataForm.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;
namespace fs = std::filesystem;

namespace {

class LegacyDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
    }
    std::string Paradox(const std::string& name, const std::string& kind) {
        const fs::path folder = fixture_->Dir() / name;
        fs::create_directories(folder);
        const auto made = velto::test::RunProgram(VELTO_PARADOX_FIXTURES, {folder.string(), kind});
        EXPECT_EQ(made.status, 0) << made.err;
        return folder.string();
    }
    void Aliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
        std::string text;
        for (const auto& [alias, path] : aliases) text += "[Aliases\\" + alias + "]\n\"PATH\"=\"" + path + "\"\n";
        fs::create_directories(PlatformPaths().UserConfigDir);
        velto::test::WriteFile(PlatformPaths().UserConfigDir + "/aliases.reg", text);
    }
    bool MachineSettingsWritten() const { return fs::exists(TNlSettings::HiveFileName(false)); }

    std::unique_ptr<velto::test::TModelFixture> fixture_;
};

// The archive's patients' first names, in order.
std::string FirstNames() {
    TQuery q;
    q.DatabaseName = "PatientAlias";
    q.SetSQL("SELECT \"First name\" FROM \"Patient\" ORDER BY 1");
    q.Open();
    std::string names;
    for (q.First(); !q.Eof(); q.Next()) names += q.Fields()[0].AsString() + ";";
    return names;
}

QStringList Items(const QListWidget& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i)
        items << list.item(i)->text() + (list.item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]");
    return items;
}

void Click(QListWidget& list, int row) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
}

}  // namespace

TEST_F(LegacyDialogTest, NothingIsOfferedWithoutOldDataOrOnceDeclined) {
    ScriptedPrompt prompt;
    bool shown = false;
    const int hook = gui::AddModalHook([&](QDialog&) { shown = true; });
    EXPECT_FALSE(OfferOldData(nullptr));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(MachineSettingsWritten());
    EXPECT_TRUE(ReadOldData(Settings()));

    Aliases({{"MERIDAN", Paradox("old", "old")}});
    SetReadOldData(Settings(), false);
    OfferOldData(nullptr);
    EXPECT_FALSE(shown);
    gui::RemoveModalHook(hook);
}

TEST_F(LegacyDialogTest, TheListTogglesAndTheLaterButtonsDecideTheNextStart) {
    ScriptedPrompt prompt;
    Aliases({{"Solvane", Paradox("new", "new")}, {"MERIDAN", Paradox("old", "old")}});
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "later" : "never");
        SetReadOldData(Settings(), true);
        velto::test::WhenModal([&](QWidget& dialog) {
            EXPECT_EQ(dialog.objectName(), "ImportOldDataForm");
            EXPECT_EQ(dialog.windowTitle(), "Legacy data import");
            EXPECT_EQ(dialog.findChild<QLabel*>("ImportLabel")->text(), "Import legacy data from:");
            auto* list = dialog.findChild<QListWidget*>("ImportList");
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(Items(*list), (QStringList{"Meridan 2.0 [x]", "Solvane 2.2 [x]"}));
            Click(*list, 1);
            EXPECT_EQ(Items(*list), (QStringList{"Meridan 2.0 [x]", "Solvane 2.2 [ ]"}));
            Click(*list, 1);
            Click(*list, 0);
            EXPECT_EQ(Items(*list), (QStringList{"Meridan 2.0 [ ]", "Solvane 2.2 [x]"}));
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Space);
            EXPECT_EQ(Items(*list), (QStringList{"Meridan 2.0 [x]", "Solvane 2.2 [x]"}));
            auto* button = dialog.findChild<QPushButton*>(later ? "RemindLaterButton" : "DontBotherButton");
            EXPECT_EQ(button->text(), later ? "&Remind me later" : "&Don't bother me again");
            QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_FALSE(OfferOldData(nullptr));
        EXPECT_EQ(ReadOldData(Settings()), later);
    }
    // Nothing was imported.
    EXPECT_EQ(FirstNames(), "");
}

TEST_F(LegacyDialogTest, ImportCopiesTheCheckedDatabasesAndTurnsTheOfferOff) {
    ScriptedPrompt prompt;
    Aliases({{"MERIDAN", Paradox("old", "old")}, {"SOLVANE98", Paradox("bad", "new")}});
    velto::test::WriteFile(fixture_->Dir() / "bad/Exam.DB", std::string(64, 'x'));
    prompt.ExpectDialog("Import of old data failed with the error: \"The table " + (fixture_->Dir() / "bad").string() +
                            "/Exam.DB cannot be read: Paradox file has unknown file type (120)\"\r\r\n"
                            "Solvane 2.1: 0 patients copied (0 new), 0 new examinations, 0 new doctors.",
                        mrOk);
    prompt.ExpectMessage("Old data was succesfully imported.\r\n"
                         "Meridan 2.0: 2 patients copied (2 new), 3 new examinations, 2 new doctors.");
    velto::test::WhenModal([&](QWidget& dialog) {
        auto* list = dialog.findChild<QListWidget*>("ImportList");
        auto* import = dialog.findChild<QPushButton*>("ImportButton");
        EXPECT_EQ(import->text(), "&Import");
        Click(*list, 0);  // only the damaged one
        QTest::mouseClick(import, Qt::LeftButton);
        // The error leaves the dialog open and the offer on.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(ReadOldData(Settings()));
        Click(*list, 0);
        Click(*list, 1);
        QTest::mouseClick(import, Qt::LeftButton);
    });
    EXPECT_TRUE(OfferOldData(nullptr));
    EXPECT_FALSE(ReadOldData(Settings()));
    EXPECT_EQ(FirstNames(), "Inge;Søren;");
}
