// The data grid: a table view over a record set through TRecordSetModel. Its current row follows
// the record set's cursor and the other way round, without loops.
#pragma once

#include "ui/RecordSetModel.h"

#include <QTableView>

namespace velto::ui {

class TNlDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TNlDBGrid(QWidget* parent = nullptr);

    // Shows dataSet's records in the given columns (null: an empty grid).
    void SetDataSet(TClientDataSet* dataSet, std::vector<TGridColumn> columns);
    TRecordSetModel* RecordModel() const { return model_; }

private:
    void FollowCursor(int row);

    TRecordSetModel* model_ = nullptr;
    bool following_ = false;
};

}  // namespace velto::ui
