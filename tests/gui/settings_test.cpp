// The settings dialog on the shipped model: it shows the stored settings and the current region;
// OK posts a doctor still being typed, writes the boxes and stores a region that was changed as
// the default (its own code, also for a region without a language of its own); a region that
// cannot be stored is told while the rest is applied and the language stays whole; without a
// chosen region the other settings are still written; Cancel writes no setting but keeps the
// doctors already posted.
#include "GuiTestSupport.h"
#include "core/base/Platform.h"
#include "core/data/DataSetUtils.h"
#include "core/db/Query.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/dialogs/WorkSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::ui;

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        // The shipped dictionary, so that the regions map to their languages.
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
    }

    std::vector<std::string> Doctors() {
        TQuery q;
        q.DatabaseName = "PatientAlias";
        q.SetSQL("SELECT \"Name\" FROM \"Doctors\" ORDER BY 1");
        q.Open();
        std::vector<std::string> names;
        for (; !q.Eof(); q.Next()) names.push_back(q.FieldByName("Name").AsString());
        return names;
    }

    velto::test::ScriptedPrompt prompt_;
    std::unique_ptr<velto::test::TModelFixture> fixture_;
};

}  // namespace

TEST_F(SettingsDialogTest, OkPostsTheTypedDoctorAndWritesTheSettings) {
    TVTWorkSettingsForm dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* region = dialog.findChild<QComboBox*>("RegionComboBox");
    EXPECT_EQ(region->currentText().toStdString(), "United Kingdom");
    auto* dateChange = dialog.findChild<QCheckBox*>("ConfirmDateChangeCheck");
    EXPECT_TRUE(dateChange->isChecked());
    dateChange->setChecked(false);
    region->setCurrentIndex(region->findText("Danmark"));

    // A new doctor typed but not yet entered when OK is pressed.
    dialog.findChild<QWidget*>("DoctorsNavigatorInsert")->setFocus();
    qobject_cast<QAbstractButton*>(dialog.findChild<QWidget*>("DoctorsNavigatorInsert"))->click();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), "Dr. Holm");
    QTest::mouseClick(dialog.findChild<QPushButton*>("OkButton"), Qt::LeftButton);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Doctors(), (std::vector<std::string>{"Dr. Holm"}));
    EXPECT_FALSE(Settings().GetConfirmDateChange());
    EXPECT_EQ(Settings().GetDefaultLanguage(), "da/dk");
    EXPECT_EQ(fixture_->Mediator().CurrentLanguageCode(), "da/dk");
}

TEST_F(SettingsDialogTest, WithoutARegionTheOtherSettingsAreStillWrittenAndCancelWritesNone) {
    {
        TVTWorkSettingsForm dialog;
        dialog.findChild<QComboBox*>("RegionComboBox")->setCurrentIndex(-1);
        dialog.findChild<QCheckBox*>("FlatButtonsCheck")->setChecked(false);
        dialog.Apply();
        EXPECT_FALSE(Settings().GetUseFlatButtons());
        EXPECT_EQ(fixture_->Mediator().CurrentLanguageCode(), "en/gb");
    }
    {
        TVTWorkSettingsForm dialog;
        dialog.show();
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("FlatButtonsCheck")->isChecked());
        dialog.findChild<QCheckBox*>("FlatButtonsCheck")->setChecked(true);
        auto* grid = dialog.DoctorsGrid();
        grid->InsertRecord();
        grid->RecordModel()->setData(grid->RecordModel()->index(0, 0), "Dr. Berg");
        QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(Settings().GetUseFlatButtons());
    EXPECT_EQ(Doctors(), (std::vector<std::string>{"Dr. Berg"}));
}

TEST_F(SettingsDialogTest, ARegionWithoutItsOwnLanguageIsStoredAsItselfAndShownAgain) {
    {
        TVTWorkSettingsForm dialog;
        auto* region = dialog.findChild<QComboBox*>("RegionComboBox");
        region->setCurrentIndex(region->findText("Deutschland"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("OkButton"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Settings().GetDefaultLanguage(), "de/de");
    EXPECT_EQ(fixture_->Mediator().CurrentRegionCode(), "de/de");
    EXPECT_EQ(fixture_->Mediator().CurrentLanguageCode(), "en/gb");  // German texts are not in the dictionary
    TVTWorkSettingsForm again;
    EXPECT_EQ(again.findChild<QComboBox*>("RegionComboBox")->currentText().toStdString(), "Deutschland");
}

TEST_F(SettingsDialogTest, AMachineSettingThatCannotBeWrittenStopsOnlyTheRegion) {
    TPlatformPaths paths = PlatformPaths();
    paths.MachineConfigDir = "/proc/velto-nowhere/Norlin/Velto";
    SetPlatformPaths(paths);  // the fixture puts the folders back
    struct Case {
        const char* region;
        const char* error;  // "" when nothing is to be written
    };
    for (const Case& c : {Case{"United Kingdom", ""},
                          Case{"Danmark", "The machine-wide settings file /proc/velto-nowhere/Norlin/Velto/machine.reg "
                                          "could not be written."}}) {
        Settings().SetUseFlatButtons(true);
        TVTWorkSettingsForm dialog;
        auto* region = dialog.findChild<QComboBox*>("RegionComboBox");
        region->setCurrentIndex(region->findText(c.region));
        dialog.findChild<QCheckBox*>("FlatButtonsCheck")->setChecked(false);
        if (*c.error) prompt_.ExpectDialog(c.error, mrOk);
        QTest::mouseClick(dialog.findChild<QPushButton*>("OkButton"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.region;
        EXPECT_FALSE(Settings().GetUseFlatButtons()) << c.region;
        // The language is the region's that is stored, the one the next start opens in.
        EXPECT_EQ(fixture_->Mediator().CurrentLanguageCode(), "en/gb") << c.region;
        EXPECT_EQ(fixture_->Mediator().CurrentRegionCode(), "en/gb") << c.region;
    }
    // Told in the language of the window.
    fixture_->Mediator().SetLanguageByIndex(fixture_->Mediator().IndexOfLanguage("da/dk"));
    TVTWorkSettingsForm dialog;
    auto* region = dialog.findChild<QComboBox*>("RegionComboBox");
    region->setCurrentIndex(region->findText("United Kingdom"));
    prompt_.ExpectDialog("Maskinens indstillingsfil /proc/velto-nowhere/Norlin/Velto/machine.reg kunne ikke skrives.",
                         mrOk);
    QTest::mouseClick(dialog.findChild<QPushButton*>("OkButton"), Qt::LeftButton);
    EXPECT_EQ(fixture_->Mediator().CurrentRegionCode(), "da/dk");
}
