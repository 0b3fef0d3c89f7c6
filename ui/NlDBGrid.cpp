// The data grid.
#include "ui/NlDBGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace velto::ui {

TNlDBGrid::TNlDBGrid(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setHighlightSections(false);
}

void TNlDBGrid::SetDataSet(TClientDataSet* dataSet, std::vector<TGridColumn> columns) {
    auto* old = model_;
    model_ = new TRecordSetModel(dataSet, std::move(columns), this);
    setModel(model_);
    delete old;
    for (int c = 0; c < model_->columnCount(); ++c) {
        const TGridColumn& column = model_->Columns()[static_cast<size_t>(c)];
        if (column.Width > 0) setColumnWidth(c, column.Width);
        setColumnHidden(c, !column.Visible);
    }
    connect(model_, &TRecordSetModel::CurrentRowChanged, this, &TNlDBGrid::FollowCursor);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (!following_ && current.isValid()) model_->MoveToRow(current.row());
    });
    FollowCursor(model_->CurrentRow());
}

void TNlDBGrid::FollowCursor(int row) {
    following_ = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{following_};
    if (row < 0) {
        selectionModel()->clearCurrentIndex();
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

}  // namespace velto::ui
