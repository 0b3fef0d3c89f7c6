// The settings dialog on the shipped model: it shows the stored settings and the current region;
// OK posts a doctor still being typed, writes the boxes and makes the chosen region's language
// the default; without a chosen region the other settings are still written; Cancel writes no
// setting but keeps the doctors already posted.
#include "GuiTestSupport.h"
#include "core/data/DataSetUtils.h"
#include "core/db/Query.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/NlDBGrid.h"
#include "ui/WorkSettingsForm.h"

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
