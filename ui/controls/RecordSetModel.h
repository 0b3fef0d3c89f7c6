// The thin adapter between a record set and Qt's item views: a table model whose rows are the
// records of the set's current view and whose columns are chosen fields. Painting never moves the
// record set's cursor: rows are read through the set's row-view access and kept until its data
// version changes. The current row is told both ways (the cursor moved / the view chose a row)
// without feeding back.
#pragma once

#include "core/data/DataSet.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto {
class TClientDataSet;
class TDataSource;
}  // namespace velto

namespace velto::ui {

struct TGridColumn {
    std::string FieldName;
    std::string Title;  // native text; the dictionary translates it when shown
    int Width = 0;      // designed width in pixels at 96 dpi (0: the field's)
    bool Visible = true;
    bool SizeWithGrid = false;    // takes a share of every change of the grid's width
    std::string IndexFieldNames;  // sorts the record set by this column (clears IndexName)
    std::string IndexName;        // the same by a named index (clears IndexFieldNames)
    bool ReadOnly = false;

    // A column of a field with its title and designed width; the rest as set afterwards.
    static TGridColumn Of(std::string fieldName, std::string title, int width) {
        TGridColumn column;
        column.FieldName = std::move(fieldName);
        column.Title = std::move(title);
        column.Width = width;
        return column;
    }
    TGridColumn& Sorting(std::string indexFieldNames) {
        IndexFieldNames = std::move(indexFieldNames);
        IndexName.clear();
        return *this;
    }
    TGridColumn& SortingByIndex(std::string indexName) {
        IndexName = std::move(indexName);
        IndexFieldNames.clear();
        return *this;
    }
    TGridColumn& FollowingWidth() {
        SizeWithGrid = true;
        return *this;
    }
};

class TRecordSetModel : public QAbstractTableModel, private IDataSetObserver {
    Q_OBJECT
public:
    // Observes dataSet (not owned; it must outlive the model or be detached with SetDataSet).
    explicit TRecordSetModel(TClientDataSet* dataSet, std::vector<TGridColumn> columns, QObject* parent = nullptr);
    ~TRecordSetModel() override;

    void SetDataSet(TClientDataSet* dataSet);
    TClientDataSet* DataSet() const { return dataSet_; }
    const std::vector<TGridColumn>& Columns() const { return columns_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes a typed cell through its field's text conversion and posts the record at once (a
    // record being inserted is posted with it); errors of the field or the post are raised.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Cells can be typed into (the doctors' list); the patient list keeps this off.
    void SetEditable(bool editable) { editable_ = editable; }

    // The fields that identify a record ("Patient id"; ";" between names), read with the rows.
    void SetKeyFields(const std::string& keyFields);
    // The key values of a row (empty without key fields or for a row that is not stored).
    TVariants RowKey(int row) const;
    // The row whose key values are these, -1 when none.
    int FindRow(const TVariants& key) const;

    // The row of the record set's current record, -1 when it is empty or closed.
    int CurrentRow() const;
    // Moves the record set's cursor to the row (the record set's own events then follow).
    void MoveToRow(int row);
    // The text a cell shows for a stored value of the column's field.
    static QString CellText(const TField& field, const Variant& value);

signals:
    // The record set's cursor moved to row (not emitted for moves that MoveToRow made).
    void CurrentRowChanged(int row);

private:
    void DataSetEvent(TDataEvent event, TField* field) override;
    // Re-reads the rows when the record set's data version moved on since the last read.
    void Refresh() const;

    TClientDataSet* dataSet_ = nullptr;
    std::unique_ptr<TDataSource> source_;
    std::vector<TGridColumn> columns_;
    std::vector<std::string> keyFieldNames_;
    mutable std::vector<TField*> fields_;  // the columns' fields, then the key fields
    mutable std::vector<TVariants> rows_;
    mutable uint64_t version_ = UINT64_MAX;
    mutable bool layoutKnown_ = false;
    bool moving_ = false;
    bool editable_ = false;
    // The record being inserted is not stored yet: it shows as a row of its own at the end.
    bool Inserting() const;
};

}  // namespace velto::ui
