// The data grid: a table view over a record set through TRecordSetModel. Its current row follows
// the record set's cursor and the other way round, without loops. Columns that name an index sort
// the record set when their title is clicked (or with the arrow keys in row selection), the sorted
// title carries an arrow, typing searches incrementally in the sorted column (the typed text shown
// in the cell), width-following
// columns share every change of the grid's width, Insert, Delete and Enter run the grid's
// commands with their before and after events, and the selected rows are kept as key values.
#pragma once

#include "core/data/DataSet.h"
#include "ui/controls/RecordSetModel.h"

#include <QTableView>

#include <functional>
#include <optional>

namespace velto::ui {

class TNlClipboard;

class TNlDBGrid : public QTableView {
    Q_OBJECT
public:
    using TGridEvent = std::function<void(TNlDBGrid& grid)>;

    explicit TNlDBGrid(QWidget* parent = nullptr);

    // Shows dataSet's records in the given columns (null: an empty grid).
    void SetDataSet(TClientDataSet* dataSet, std::vector<TGridColumn> columns);
    TRecordSetModel* RecordModel() const { return model_; }
    TClientDataSet* DataSet() const { return model_ ? model_->DataSet() : nullptr; }

    bool AllowSort = false;      // draw the sort arrow in the sorted column's title
    bool AllowSearch = false;    // incremental search by typing
    bool ConfirmDelete = false;  // ask before deleting
    bool ReadOnly = true;

    // The first column the record set is sorted by, -1 if none; setting a column that names no
    // index, or an index out of range, changes nothing.
    int SortColumn() const;
    void SetSortColumn(int column);
    bool ColumnSorted(int column) const;
    // Steps to the previous or next column that sorts, wrapping around.
    void PrevSortColumn();
    void NextSortColumn();

    // The incremental search text being typed (empty: no search).
    const QString& SearchText() const { return searchText_; }
    bool Searching() const { return !searchText_.isEmpty(); }
    // Ends a search: forgets where it began and raises AfterSearch.
    void EndSearch();

    // The commands. Each raises its before event (a handler may abort silently), then works.
    void InsertRecord();
    void DeleteRecords();
    void Choose();

    // The record clipboard commands: cut and copy note the selected records (or the current one)
    // in the shared clipboard; paste appends copies of the noted records' PasteFields to this
    // grid's record set and, after a cut, removes them from their source.
    void CutRecords();
    void CopyRecords();
    void PasteRecords();
    TNlClipboard* Clipboard = nullptr;
    // The fields cut, copied and pasted: names separated by ";", a leading "-" for all but these,
    // empty for all.
    std::string PasteFields;
    TGridEvent BeforeCut, AfterCut, BeforeCopy, AfterCopy, BeforePaste, AfterPaste, AfterPasteRecord;

    // The selected rows as the values of the record set's key fields, in row order. The grid
    // keeps its selection by these keys, so re-sorting or re-reading the records keeps it.
    std::vector<TVariants> SelectedKeys() const;
    // The key fields that identify a record ("Patient id", say); set before SetDataSet.
    std::string KeyFields;

    TGridEvent BeforeInsert, AfterInsert, BeforeDelete, AfterDelete, BeforeChoose, AfterChoose, BeforeSearch,
        AfterSearch;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The typed search text over the start of the current row's sorted cell.
    void paintEvent(QPaintEvent* event) override;

private:
    // Widens (d > 0) or narrows the columns that follow the grid's width by d pixels in all.
    void ShareWidth(int d);
    void FollowCursor(int row);
    // The typed key changes the search text; true when the key was a search key.
    bool SearchKey(QKeyEvent* event);
    void ApplySearchText(const QString& text);
    void UpdateSortIndicator();
    void DeleteSelected();
    // Notes the selected records (or the current one) in the clipboard, with a gauge.
    void NoteSelected(int mode, const char* caption);
    // Selects the rows of the remembered keys again after the rows were re-read.
    void RestoreSelection();

    TRecordSetModel* model_ = nullptr;
    bool following_ = false;
    QString searchText_;
    std::optional<TBookmark> searchStart_;
    bool searchKey_ = false;
    std::vector<TVariants> selectedKeys_;
    bool restoring_ = false;
    int lastWidth_ = -1;
};

}  // namespace velto::ui
