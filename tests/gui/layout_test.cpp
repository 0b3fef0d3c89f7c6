// The layout controls: the arranger's columns and cells, the adjusting grid's row fit (with the
// guards for empty heights), the arranger widget placing its controls as it is resized, and the
// menu bar's buttons following its menu.
#include "GuiTestSupport.h"
#include "core/base/FileVersion.h"
#include "gui/ModalDialogs.h"
#include "ui/controls/LayoutArithmetic.h"
#include "ui/controls/NlAdjustGrid.h"
#include "ui/controls/NlArranger.h"
#include "ui/controls/NlMenuBar.h"
#include "ui/dialogs/SplashForm.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

using namespace velto::ui;

TEST(LayoutArithmetic, ArrangerColumns) {
    struct Case {
        int cell, border, minColumns;
        bool fixed;
        int scrollBar, arrangerWidth, columns;
    };
    const std::vector<Case> cases = {
        {120, 2, 1, false, 0, 250, 2},   // 2 * 120 + 2 < 250
        {120, 2, 1, false, 0, 240, 1},   // 2 * 120 + 2 is not less than 240
        {120, 2, 1, false, 16, 250, 1},  // the scroll bar takes the room of the second column
        {120, 2, 3, false, 0, 100, 3},   // never fewer than MinColumns
        {120, 2, 3, true, 0, 1000, 3},   // fixed: exactly MinColumns
        {50, 0, 1, false, 0, 251, 5},
    };
    for (const Case& c : cases) {
        TArrangeData data;
        data.SetWidth(c.cell);
        data.SetBorder(c.border);
        data.SetMinColumns(c.minColumns);
        data.SetFixed(c.fixed);
        EXPECT_EQ(ArrangeColumnCount(data, c.arrangerWidth, c.scrollBar), c.columns) << c.arrangerWidth;
    }
}

TEST(LayoutArithmetic, CellsBoundsAndRowFit) {
    TArrangeData data;
    int changes = 0;
    data.OnChange = [&changes] { ++changes; };
    data.SetHeight(25);
    data.SetBorder(2);
    data.SetWidth(40);
    const TCellPosition seventh = ArrangeCell(data, 6, 3);
    EXPECT_EQ(seventh.Left, 2);
    EXPECT_EQ(seventh.Top, 52);
    EXPECT_EQ(changes, 3);
    data.SetWidth(40);  // no change, no re-arrangement
    EXPECT_EQ(changes, 3);
    data.SetWidth(0);
    data.SetHeight(-5);
    data.SetBorder(-1);
    data.SetMinColumns(0);
    EXPECT_EQ(data.Width(), 1);
    EXPECT_EQ(data.Height(), 1);
    EXPECT_EQ(data.Border(), 0);
    EXPECT_EQ(data.MinColumns(), 1);

    struct Fit {
        int height, fixedHeight, scrollBar, rows;
    };
    for (const Fit& f : std::vector<Fit>{{180, 22, 0, 8}, {180, 22, 16, 7}, {10, 22, 0, 1}, {180, 0, 0, 180}, {0, 25, 0, 1}})
        EXPECT_EQ(FitRowCount(f.height, f.fixedHeight, f.scrollBar), f.rows) << f.height << "/" << f.fixedHeight;
}

TEST(LayoutArithmetic, FirstStartSizeFitsTheScreenAndUsesMoreOfALargerOne) {
    struct Case {
        int width, height;  // the screen's free area for the window
        int wantWidth, wantHeight;
    };
    for (const Case& c : std::vector<Case>{
             {1358, 704, 1358, 704},    // a 1366 x 768 screen with a panel: all of it
             {1392, 964, 1366, 819},    // 1400 x 1000: what 1366 x 768 offers, 85 % of the height
             {1912, 1012, 1625, 860},   // 1920 x 1080: 85 % of it
             {600, 400, 620, 492},      // smaller than the window's minimum: the minimum
         }) {
        const TWindowSize size = FirstStartSize(c.width, c.height, 620, 492);
        EXPECT_EQ(size.Width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.Height, c.wantHeight) << c.width << "x" << c.height;
    }
}

TEST(LayoutControls, ArrangerPlacesItsControlsAsItIsResized) {
    velto::test::EnsureApplication();
    TNlArranger arranger;
    arranger.setFrameShape(QFrame::NoFrame);
    arranger.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    arranger.Data().SetFixed(false);
    arranger.Data().SetWidth(120);
    arranger.Data().SetHeight(25);
    arranger.Data().SetBorder(2);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 5; ++i) {
        buttons.push_back(new QPushButton(QString("B%1").arg(i), arranger.Content()));
        buttons.back()->resize(110, 22);
    }
    arranger.resize(250, 100);
    arranger.show();
    arranger.Arrange();
    EXPECT_EQ(arranger.ColumnCount(), 2);
    EXPECT_EQ(buttons[3]->pos(), QPoint(122, 27));
    arranger.resize(400, 100);
    EXPECT_EQ(arranger.ColumnCount(), 3);
    EXPECT_EQ(buttons[3]->pos(), QPoint(2, 27));
    delete buttons[0];
    EXPECT_EQ(buttons[1]->pos(), QPoint(2, 2));
    EXPECT_EQ(buttons[4]->pos(), QPoint(2, 27));
}

TEST(LayoutControls, MenuBarShowsTheMenusAsButtons) {
    velto::test::EnsureApplication();
    QMenuBar menu;
    QMenu* file = menu.addMenu("&File");
    file->setObjectName("FileMenu");
    file->addAction("Exit");
    menu.addMenu("&Help")->addAction("About");
    TNlMenuBar bar;
    bar.SetMenu(&menu);
    QList<QToolButton*> buttons;
    for (QToolButton* b : bar.findChildren<QToolButton*>())
        if (!b->objectName().startsWith("qt_")) buttons << b;  // not the bar's own extension button
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text().toStdString(), "&File");
    EXPECT_EQ(buttons[0]->objectName().toStdString(), "FileMenuButton");
    EXPECT_EQ(buttons[0]->menu(), file);
    bar.SetMenu(nullptr);
    EXPECT_TRUE(bar.actions().isEmpty());
}

TEST(Splash, ClosesBeforeAnyDialogAndShowsTheShortVersion) {
    velto::test::EnsureApplication();
    QPointer<velto::ui::TVTSplashForm> splash = new velto::ui::TVTSplashForm;
    splash->show();
    EXPECT_EQ(splash->findChild<QLabel*>("VersionLabel")->text().toStdString(),
              "Version " + velto::ProgramFileVersion().ShortVersion());
    QDialog question;
    velto::test::WhenModal([](QWidget& dialog) { qobject_cast<QDialog*>(&dialog)->reject(); });
    velto::gui::ExecModal(question);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull() || !splash->isVisible());  // it never hides a question
}

TEST(LayoutControls, AdjustGridFitsItsRowsReportsChildKeysAndFocusedRows) {
    velto::test::EnsureApplication();
    velto::ui::TNlAdjustGrid grid;
    grid.resize(300, 180);
    grid.SetPanelHeight(40);
    grid.Rebuild(3, [](QWidget& panel, int row) {
        auto* edit = new QLineEdit(&panel);
        edit->setObjectName(QString("Value%1").arg(row));
    });
    grid.SetFixedHeight(22);
    grid.SetFixed(true);
    EXPECT_EQ(grid.RowCount(), 8);  // 180 div 22
    EXPECT_EQ(grid.Panel(1)->height(), 22);
    grid.SetFixed(false);
    EXPECT_EQ(grid.PanelHeight(), 40);  // the height in force before comes back
    grid.SetFixedHeight(0);             // no division by zero: counts as 1
    grid.SetFixed(true);
    EXPECT_EQ(grid.RowCount(), 180);

    std::vector<std::string> keys;
    grid.OnChildKey = [&keys](QWidget& sender, int& key, Qt::KeyboardModifiers) {
        keys.push_back(sender.objectName().toStdString() + ":" + std::to_string(key));
        if (key == Qt::Key_X) key = 0;  // swallowed
    };
    std::vector<int> focused;
    QObject::connect(&grid, &velto::ui::TNlAdjustGrid::RowFocused, [&focused](int row) { focused.push_back(row); });
    grid.show();
    grid.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
    auto* value2 = grid.findChild<QLineEdit*>("Value2");
    focused.clear();  // the window gave its first control the focus when it came up
    value2->setFocus();
    QTest::keyClicks(value2, "7x");
    EXPECT_EQ(value2->text().toStdString(), "7");
    EXPECT_EQ(keys, (std::vector<std::string>{"Value2:" + std::to_string(Qt::Key_7), "Value2:" + std::to_string(Qt::Key_X)}));
    EXPECT_EQ(focused, (std::vector<int>{2}));
}
