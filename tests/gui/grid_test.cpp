// The data grid over a record set: reading rows never moves the cursor, the current row and the
// cursor follow each other, title clicks and arrow keys sort by columns that name an index,
// typing searches incrementally (with the record's own capitals, a beep and no move for a dead
// end, Esc back to the start), width-following columns share a resize, Delete removes the
// selected rows after one question, selections are kept as key values, and typed cells post.
#include "GuiTestSupport.h"
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/controls/NlClipboard.h"
#include "ui/controls/NlDBGrid.h"

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

// The names sorted without regard to case, by a named index.
TGridColumn ByName() {
    TGridColumn column = TGridColumn::Of("Name", "Name", 120).FollowingWidth();
    column.IndexName = "ByName";
    return column;
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        grid_ = std::make_unique<TNlDBGrid>();
        ds_.FieldDefs().Add("Id", TFieldType::ftInteger);
        ds_.FieldDefs().Add("Name", TFieldType::ftString, 20);
        ds_.FieldDefs().Add("Town", TFieldType::ftString, 20);
        ds_.CreateDataSet();
        const std::vector<TVariants> rows = {{1, "Smith", "Leeds"}, {2, "Hansen", "Vejle"}, {3, "smart", "York"},
                                             {4, "Jones", "Bath"},  {5, "Sørensen", "Ry"}};
        for (const auto& r : rows) ds_.AppendRecord(r);
        ds_.AddIndex("ByName", "Name;Id", ixCaseInsensitive);
        ds_.First();
        grid_->KeyFields = "Id";
        grid_->AllowSort = true;
        grid_->AllowSearch = true;
        grid_->resize(400, 200);
        grid_->SetDataSet(&ds_, {ByName(),
                                TGridColumn::Of("Town", "Town", 100),
                                TGridColumn::Of("Id", "Id", 40).FollowingWidth().Sorting("Id")});
        grid_->show();
        QApplication::processEvents();
    }

    std::string Current() { return ds_.FieldByName("Name").AsString(); }

    ScriptedPrompt prompt_;
    TClientDataSet ds_;
    std::unique_ptr<TNlDBGrid> grid_;
};

}  // namespace

TEST_F(GridTest, RowsAreReadWithoutMovingTheCursorAndTheCurrentRowFollows) {
    ds_.SetRecNo(3);
    auto* model = grid_->RecordModel();
    ASSERT_EQ(model->rowCount(), 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) (void)model->data(model->index(r, c));
    EXPECT_EQ(ds_.RecNo(), 3);
    EXPECT_EQ(model->data(model->index(1, 0)).toString().toStdString(), "Hansen");
    EXPECT_EQ(grid_->currentIndex().row(), 2);  // the grid followed the cursor
    grid_->setCurrentIndex(model->index(4, 0));
    EXPECT_EQ(Current(), "Sørensen");  // and the cursor the grid
    ds_.First();
    EXPECT_EQ(grid_->currentIndex().row(), 0);
}

TEST_F(GridTest, TitlesAndArrowKeysSortByColumnsThatNameAnIndex) {
    EXPECT_EQ(grid_->SortColumn(), -1);
    grid_->horizontalHeader()->sectionClicked(1);  // the town names no index
    EXPECT_EQ(grid_->SortColumn(), -1);
    grid_->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(grid_->SortColumn(), 0);
    EXPECT_TRUE(grid_->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(grid_->horizontalHeader()->sortIndicatorSection(), 0);
    auto* model = grid_->RecordModel();
    EXPECT_EQ(model->data(model->index(0, 0)).toString().toStdString(), "Hansen");
    QTest::keyClick(grid_.get(), Qt::Key_Right);  // skips the town
    EXPECT_EQ(grid_->SortColumn(), 2);
    QTest::keyClick(grid_.get(), Qt::Key_Right);  // wraps round
    EXPECT_EQ(grid_->SortColumn(), 0);
}

TEST_F(GridTest, TypingSearchesInTheSortedColumn) {
    grid_->SetSortColumn(0);  // Hansen Jones smart Smith Sørensen
    ds_.First();
    grid_->setFocus();
    QTest::keyClicks(grid_.get(), "Jo");
    EXPECT_EQ(Current(), "Jones");
    EXPECT_EQ(grid_->SearchText().toStdString(), "Jo");
    {
        // The typed text stands out at the start of the cell, and goes with the search.
        const QRect cell = grid_->visualRect(grid_->currentIndex().siblingAtColumn(0));
        const QImage searching = grid_->viewport()->grab(cell).toImage();
        const QString typed = grid_->SearchText();
        grid_->EndSearch();
        QApplication::processEvents();
        EXPECT_NE(grid_->viewport()->grab(cell).toImage(), searching);
        ds_.First();  // typed again from where it began
        QTest::keyClicks(grid_.get(), typed);
        QApplication::processEvents();
        EXPECT_EQ(grid_->viewport()->grab(cell).toImage(), searching);
    }
    QTest::keyClick(grid_.get(), Qt::Key_X);  // no "Jox": stays, beeps, text unchanged
    EXPECT_EQ(Current(), "Jones");
    EXPECT_EQ(grid_->SearchText().toStdString(), "Jo");
    QTest::keyClick(grid_.get(), Qt::Key_Escape);  // back to where the typing began
    EXPECT_EQ(Current(), "Hansen");
    EXPECT_FALSE(grid_->Searching());
    QTest::keyClicks(grid_.get(), "SMI");
    EXPECT_EQ(Current(), "Smith");
    EXPECT_EQ(grid_->SearchText().toStdString(), "Smi");  // the record's own capitals
    QTest::keyClick(grid_.get(), Qt::Key_Backspace);
    EXPECT_EQ(Current(), "smart");  // "sm" searched again: the first name that starts so
    QTest::keyClick(grid_.get(), Qt::Key_Backspace);
    QTest::keyClick(grid_.get(), Qt::Key_Backspace);  // empty again: back to the start
    EXPECT_EQ(Current(), "Hansen");
}

TEST_F(GridTest, WidthFollowingColumnsShareAResize) {
    const int name = grid_->columnWidth(0), id = grid_->columnWidth(2), town = grid_->columnWidth(1);
    grid_->resize(grid_->width() + 101, grid_->height());
    QApplication::processEvents();
    EXPECT_EQ(grid_->columnWidth(0), name + 50);
    EXPECT_EQ(grid_->columnWidth(2), id + 51);
    EXPECT_EQ(grid_->columnWidth(1), town);
}

TEST_F(GridTest, DeletingSelectedRowsAsksOnceAndKeepsSelectionsAsKeys) {
    grid_->ReadOnly = false;
    grid_->ConfirmDelete = true;
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    int before = 0, after = 0;
    grid_->BeforeDelete = [&before](TNlDBGrid&) { ++before; };
    grid_->AfterDelete = [&after](TNlDBGrid&) { ++after; };
    auto* model = grid_->RecordModel();
    for (int row : {0, 2, 3}) grid_->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(grid_->SelectedKeys(), (std::vector<TVariants>{{Variant(1)}, {Variant(3)}, {Variant(4)}}));

    prompt_.ExpectDialog("Delete 3 selected items?", mrNo);
    QTest::keyClick(grid_.get(), Qt::Key_Delete);
    EXPECT_EQ(ds_.RecordCount(), 5);
    prompt_.ExpectDialog("Delete 3 selected items?", mrYes);
    QTest::keyClick(grid_.get(), Qt::Key_Delete);
    EXPECT_EQ(ds_.RecordCount(), 2);
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 2);  // also after the No
    EXPECT_EQ(prompt_.Log().back(), "gauge: Deleting");
    ds_.First();
    EXPECT_EQ(Current(), "Hansen");
}

TEST_F(GridTest, TypedCellsArePostedAndTheInsertedRowShows) {
    grid_->ReadOnly = false;
    grid_->SetDataSet(&ds_, {TGridColumn::Of("Name", "Name", 120)});
    auto* model = grid_->RecordModel();
    EXPECT_TRUE(model->setData(model->index(1, 0), "Hanssen"));
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(model->data(model->index(1, 0)).toString().toStdString(), "Hanssen");
    grid_->InsertRecord();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(grid_->currentIndex().row(), 5);
    EXPECT_TRUE(model->setData(model->index(5, 0), "Nielsen"));
    EXPECT_EQ(ds_.RecordCount(), 6);
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->data(model->index(5, 0)).toString().toStdString(), "Nielsen");
}

TEST_F(GridTest, CopyAndCutThroughTheRecordClipboardBetweenGrids) {
    TNlClipboard clipboard;
    TClientDataSet target;
    target.FieldDefs().Add("Id", TFieldType::ftInteger);
    target.FieldDefs().Add("Name", TFieldType::ftString, 20);
    target.FieldDefs().Add("Town", TFieldType::ftString, 20);
    target.CreateDataSet();
    TNlDBGrid other;
    other.ReadOnly = false;
    other.Clipboard = &clipboard;
    other.PasteFields = "Name;Town";
    other.SetDataSet(&target, {TGridColumn::Of("Name", "Name", 100)});
    int pasted = 0;
    other.AfterPasteRecord = [&pasted](TNlDBGrid&) { ++pasted; };
    grid_->Clipboard = &clipboard;
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* model = grid_->RecordModel();
    for (int row : {0, 2}) grid_->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    grid_->CopyRecords();
    EXPECT_EQ(prompt_.Log().back(), "gauge: Copying");
    other.PasteRecords();
    EXPECT_EQ(prompt_.Log().back(), "gauge: Pasting");
    EXPECT_EQ(ds_.RecordCount(), 5);  // copying leaves them
    EXPECT_EQ(target.RecordCount(), 2);
    EXPECT_EQ(pasted, 2);
    target.First();
    EXPECT_EQ(target.FieldByName("Name").AsString(), "Smith");
    EXPECT_EQ(target.FieldByName("Town").AsString(), "Leeds");
    EXPECT_TRUE(target.FieldByName("Id").IsNull());  // not among the paste fields

    grid_->CutRecords();
    other.PasteRecords();
    EXPECT_EQ(target.RecordCount(), 4);
    EXPECT_EQ(ds_.RecordCount(), 3);  // cutting moves them
    EXPECT_EQ(clipboard.Mode(), TNlClipboard::cmEmpty);
    ds_.First();
    EXPECT_EQ(Current(), "Hansen");
}

TEST_F(GridTest, SearchingTakesLettersBeyondAsciiAndDatesOnlyAsDates) {
    grid_->SetSortColumn(0);
    ds_.First();
    grid_->setFocus();
    QTest::keyClicks(grid_.get(), QString::fromUtf8("sØ"));
    EXPECT_EQ(Current(), "Sørensen");
    EXPECT_EQ(grid_->SearchText().toStdString(), "Sø");
    QTest::keyClick(grid_.get(), Qt::Key_Escape);

    // A date column: text that cannot be a date matches nothing, quietly.
    TClientDataSet born;
    born.FieldDefs().Add("Id", TFieldType::ftInteger);
    born.FieldDefs().Add("Born", TFieldType::ftDate);
    born.CreateDataSet();
    born.AppendRecord({1, Variant::DateTime(EncodeDate(1950, 3, 1))});
    born.AppendRecord({2, Variant::DateTime(EncodeDate(1961, 7, 9))});
    TNlDBGrid dates;
    dates.AllowSort = true;
    dates.AllowSearch = true;
    dates.SetDataSet(&born, {TGridColumn::Of("Born", "Born", 90).Sorting("Born")});
    dates.SetSortColumn(0);
    born.First();
    dates.show();
    dates.setFocus();
    QTest::keyClicks(&dates, "x");
    EXPECT_FALSE(dates.Searching());
    EXPECT_EQ(born.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(born.FieldByName("Id").AsInteger(), 1);
    for (const std::string& line : prompt_.Log()) EXPECT_EQ(line.rfind("dialog", 0), std::string::npos) << line;
}
