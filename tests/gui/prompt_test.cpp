// The Qt prompt as a user meets it: message boxes answer with the platform's modal results for
// keys and clicks, the warning dialog's two arrangements and its box, the reconcile dialog's
// choices, and the gauge window's Stop on the button, Esc and Enter.
#include "GuiTestSupport.h"
#include "core/base/NlGauge.h"
#include "gui/QtPrompt.h"
#include "gui/SelectFolder.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace velto;
using namespace velto::gui;
using velto::test::EnsureApplication;
using velto::test::FindVisible;
using velto::test::WhenModal;

namespace {

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    TQtPrompt prompt_;
};

QAbstractButton* ButtonWithText(QWidget& dialog, const QString& text) {
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().remove('&') == text) return b;
    return nullptr;
}

}  // namespace

TEST_F(PromptTest, MessageBoxesGiveThePlatformsResults) {
    struct Case {
        TMsgDlgButtons buttons;
        TMsgDlgBtn defaultButton;
        const char* action;  // "key:Return", "key:Escape" or "click:<text>"
        TModalResult result;
    };
    const std::vector<Case> cases = {
        {mbYesNo, mbNo, "key:Return", mrNo},        {mbYesNo, mbYes, "key:Return", mrYes},
        {mbYesNo, mbYes, "key:Escape", mrNo},       {mbYesNoCancel, mbYes, "key:Escape", mrCancel},
        {mbOK, mbOK, "key:Escape", mrOk},           {mbYesNo, mbNo, "click:Yes", mrYes},
        {mbOKCancel, mbOK, "click:Cancel", mrCancel}, {mbAbort | mbRetry | mbIgnore, mbRetry, "click:Ignore", mrIgnore},
        {mbYes | mbNo | mbYesToAll | mbNoToAll, mbYes, "click:No to All", mrNoToAll},
    };
    for (const Case& c : cases) {
        QString title;
        QStringList texts;
        WhenModal([&](QWidget& dialog) {
            title = dialog.windowTitle();
            for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
                if (b->isVisible()) texts << b->text().remove('&');
            const QString action = c.action;
            if (action.startsWith("key:"))
                QTest::keyClick(&dialog, action == "key:Return" ? Qt::Key_Return : Qt::Key_Escape);
            else if (QAbstractButton* b = ButtonWithText(dialog, action.mid(6)))
                b->click();
            else
                ADD_FAILURE() << "no button " << action.toStdString();
        });
        const TModalResult result = prompt_.MessageDlg("Delete Hansen?", TMsgDlgType::mtConfirmation, c.buttons,
                                                       c.defaultButton);
        EXPECT_EQ(result, c.result) << c.action << " among " << texts.join(",").toStdString();
        EXPECT_EQ(title.toStdString(), "Confirm");
    }
}

TEST_F(PromptTest, WarningDialogArrangementsAndItsBox) {
    struct Case {
        int buttonKind;
        bool tick;
        const char* action;  // "Yes", "No", "OK", "Escape", "close"
        TModalResult result;
        const char* caption;
    };
    const std::vector<Case> cases = {
        {0, true, "Yes", mrYes, "Warning"},   {0, false, "No", mrNo, "Warning"},
        {0, false, "Escape", mrNo, "Warning"}, {1, false, "OK", mrOk, "Confirmation"},
        {1, true, "close", mrCancel, "Confirmation"},
    };
    for (const Case& c : cases) {
        QStringList visible;
        QString title;
        WhenModal([&](QWidget& dialog) {
            title = dialog.windowTitle();
            for (const char* name : {"Button1", "Button2"})
                if (QWidget* b = FindVisible(dialog, name)) visible << qobject_cast<QPushButton*>(b)->text();
            if (c.tick) dialog.findChild<QCheckBox*>("DoNotShowCheck")->setChecked(true);
            const QString action = c.action;
            if (action == "Escape") QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (action == "close") dialog.close();
            else ButtonWithText(dialog, action)->click();
        });
        bool doNotShow = false;
        const TModalResult result = prompt_.WarningDlg("The value is high.", c.buttonKind, c.buttonKind, doNotShow);
        EXPECT_EQ(result, c.result) << c.action;
        EXPECT_EQ(doNotShow, c.tick) << c.action;
        EXPECT_EQ(title.toStdString(), c.caption);
        EXPECT_EQ(visible, c.buttonKind == 0 ? QStringList({"Yes", "No"}) : QStringList({"OK"})) << c.action;
    }
}

TEST_F(PromptTest, ReconcileDialogShowsTheConflictAndReturnsTheChoice) {
    TReconcileQuestion question;
    question.TableName = "Patient";
    question.Message = "Record changed by another user";
    question.Fields = {{"Name", "Hansen", "Hanssen", "Jensen"}};
    for (const auto& [choice, expected] :
         std::vector<std::pair<QString, TReconcileAction>>{{"", TReconcileAction::raSkip},
                                                           {"ActionMerge", TReconcileAction::raMerge},
                                                           {"cancel", TReconcileAction::raAbort}}) {
        QStringList row;
        WhenModal([&](QWidget& dialog) {
            auto* grid = dialog.findChild<QTableWidget*>("UpdateData");
            for (int c = 0; c < grid->columnCount(); ++c) row << grid->item(0, c)->text();
            if (choice == "cancel") {
                dialog.findChild<QPushButton*>("CancelBtn")->click();
                return;
            }
            if (!choice.isEmpty()) dialog.findChild<QRadioButton*>(choice)->setChecked(true);
            dialog.findChild<QPushButton*>("OKBtn")->click();
        });
        EXPECT_EQ(prompt_.Reconcile(question), expected) << choice.toStdString();
        EXPECT_EQ(row, QStringList({"Name", "Hansen", "Jensen", "Hanssen"}));
    }
}

TEST_F(PromptTest, GaugeWindowShowsProgressAndStops) {
    for (const Qt::Key key : {Qt::Key_unknown, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        TNlGauge gauge("Patient export");
        gauge.BeginLevel("Export", 4);
        gauge.Step(3, "Hansen");
        QWidget* window = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "NlGaugeForm" && top->isVisible()) window = top;
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), "Patient export");
        EXPECT_TRUE(window->isModal());
        EXPECT_EQ(window->findChild<QLabel*>("InfoLabel")->text().toStdString(), "Export\nHansen");
        EXPECT_EQ(window->findChild<QProgressBar*>("ProgressBar")->value(), 50);
        EXPECT_FALSE(gauge.Stopped());
        if (key == Qt::Key_unknown) window->findChild<QPushButton*>("StopButton")->click();
        else QTest::keyClick(window, key);
        EXPECT_TRUE(gauge.Stopped()) << key;
    }
}

TEST(SelectFolder, StartFolderNeverTouchesAFloppyAndSkipsMissingFolders) {
    const velto::test::TTempDir temp("folder");
    const std::string home = QDir::homePath().toStdString();
    for (const auto& [folder, start] : std::vector<std::pair<std::string, std::string>>{
             {"a:\\export", home}, {"B:", home}, {temp.path().string(), temp.path().string()},
             {(temp.path() / "missing").string(), ""}, {"", ""}})
        EXPECT_EQ(velto::gui::FolderDialogStart(folder), start) << folder;
}

TEST_F(PromptTest, FolderDialogReturnsTheChosenFolderOnlyOnOk) {
    const velto::test::TTempDir temp("folder-dialog");
    std::string folder = temp.path().string();
    WhenModal([](QWidget& dialog) { qobject_cast<QDialog*>(&dialog)->reject(); });
    EXPECT_FALSE(velto::gui::SelectFolder("Export to", folder));
    EXPECT_EQ(folder, temp.path().string());
    WhenModal([](QWidget& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Export to");
        qobject_cast<QDialog*>(&dialog)->accept();
    });
    EXPECT_TRUE(velto::gui::SelectFolder("Export to", folder));
    EXPECT_FALSE(folder.empty());
}
