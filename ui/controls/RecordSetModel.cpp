// The record set as a table model.
#include "ui/controls/RecordSetModel.h"

#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSource.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"

namespace velto::ui {

using gui::Q;
using gui::Tr;

TRecordSetModel::TRecordSetModel(TClientDataSet* dataSet, std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
    SetDataSet(dataSet);
}

TRecordSetModel::~TRecordSetModel() {
    if (source_) source_->RemoveObserver(this);
}

void TRecordSetModel::SetDataSet(TClientDataSet* dataSet) {
    beginResetModel();
    if (source_) source_->RemoveObserver(this);
    source_.reset();
    dataSet_ = dataSet;
    if (dataSet_) {
        source_ = std::make_unique<TDataSource>(dataSet_);
        source_->AddObserver(this);
    }
    version_ = UINT64_MAX;
    layoutKnown_ = false;
    endResetModel();
}

void TRecordSetModel::Refresh() const {
    if (!dataSet_ || !dataSet_->Active()) {
        rows_.clear();
        fields_.clear();
        version_ = UINT64_MAX;
        layoutKnown_ = false;
        return;
    }
    if (!layoutKnown_) {
        fields_.clear();
        for (const TGridColumn& column : columns_) fields_.push_back(dataSet_->FindField(column.FieldName));
        for (const std::string& name : keyFieldNames_) fields_.push_back(dataSet_->FindField(name));
        layoutKnown_ = true;
    }
    const uint64_t version = dataSet_->DataVersion();
    if (version == version_) return;
    version_ = version;
    rows_.clear();
    // Only stored fields can be read without moving the cursor; a column of another kind shows
    // empty cells rather than disturbing the record set while it paints.
    std::vector<TField*> stored;
    std::vector<int> where(fields_.size(), -1);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] && !fields_[i]->IsCalculated()) {
            where[i] = static_cast<int>(stored.size());
            stored.push_back(fields_[i]);
        }
    dataSet_->ReadViewRows(stored, [this, &where](const TVariants& values) {
        TVariants row(where.size());
        for (size_t i = 0; i < where.size(); ++i)
            if (where[i] >= 0) row[i] = values[static_cast<size_t>(where[i])];
        rows_.push_back(std::move(row));
    });
}

bool TRecordSetModel::Inserting() const {
    return dataSet_ && dataSet_->State() == TDataSetState::dsInsert;
}

int TRecordSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    Refresh();
    return static_cast<int>(rows_.size()) + (Inserting() ? 1 : 0);
}

int TRecordSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString TRecordSetModel::CellText(const TField& field, const Variant& value) {
    if (value.IsNull()) return {};
    switch (field.DataType()) {
    case TFieldType::ftDate: return Q(FormatDateTime(FormatSettings().ShortDateFormat, value.AsFloat()));
    case TFieldType::ftDateTime: {
        // A date-time without a time of day is a date (birth dates are stored so).
        const double when = value.AsFloat();
        const bool dateOnly = when == static_cast<double>(static_cast<int64_t>(when));
        return Q(FormatDateTime(FormatSettings().ShortDateFormat + (dateOnly ? "" : " hh:nn"), when));
    }
    case TFieldType::ftFloat: return Q(FloatToStr(value.AsFloat()));
    case TFieldType::ftBoolean: return value.AsBoolean() ? Tr("True") : Tr("False");
    default: return Q(value.AsString());
    }
}

QVariant TRecordSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    Refresh();
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    if (column >= columns_.size() || !fields_[column]) return {};
    const TField& field = *fields_[column];
    // The record being inserted is the current one: its fields are read where they are.
    if (row == rows_.size() && Inserting()) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) return Q(field.DisplayText());
        return {};
    }
    if (row >= rows_.size()) return {};
    const Variant& value = rows_[row][column];
    if (role == Qt::EditRole) return CellText(field, value);
    if (field.DataType() == TFieldType::ftBoolean && role == Qt::CheckStateRole)
        return value.IsNull() ? Qt::PartiallyChecked : value.AsBoolean() ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole && field.DataType() != TFieldType::ftBoolean) return CellText(field, value);
    if (role == Qt::TextAlignmentRole) {
        const bool number = field.DataType() == TFieldType::ftFloat || field.DataType() == TFieldType::ftInteger ||
                            field.DataType() == TFieldType::ftSmallint || field.DataType() == TFieldType::ftAutoInc;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    return {};
}

QVariant TRecordSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || static_cast<size_t>(section) >= columns_.size()) return {};
    return Tr(columns_[static_cast<size_t>(section)].Title);
}

Qt::ItemFlags TRecordSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid() || !editable_) return flags;
    const auto column = static_cast<size_t>(index.column());
    if (column < columns_.size() && !columns_[column].ReadOnly && column < fields_.size() && fields_[column] &&
        !fields_[column]->ReadOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TRecordSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !dataSet_ || !editable_) return false;
    const auto column = static_cast<size_t>(index.column());
    if (column >= fields_.size() || !fields_[column]) return false;
    if (!Inserting()) {
        MoveToRow(index.row());
        dataSet_->Edit();
    }
    // Called from the view's editor: nothing may escape into Qt. What was typed stays in the
    // record, still being edited, for the user to correct.
    return gui::Guarded([&] {
        fields_[column]->SetAsString(value.toString().toStdString());
        dataSet_->Post();
    });
}

void TRecordSetModel::SetKeyFields(const std::string& keyFields) {
    beginResetModel();
    keyFieldNames_.clear();
    for (int part = 1;; ++part) {
        const std::string name = GetToken(keyFields, part, ';');
        if (name.empty()) break;
        keyFieldNames_.push_back(name);
    }
    layoutKnown_ = false;
    version_ = UINT64_MAX;
    endResetModel();
}

TVariants TRecordSetModel::RowKey(int row) const {
    Refresh();
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || keyFieldNames_.empty()) return {};
    const TVariants& values = rows_[static_cast<size_t>(row)];
    return TVariants(values.end() - static_cast<std::ptrdiff_t>(keyFieldNames_.size()), values.end());
}

int TRecordSetModel::FindRow(const TVariants& key) const {
    Refresh();
    if (key.empty() || key.size() != keyFieldNames_.size()) return -1;
    for (size_t r = 0; r < rows_.size(); ++r)
        if (std::equal(key.begin(), key.end(), rows_[r].end() - static_cast<std::ptrdiff_t>(key.size()),
                       [](const Variant& a, const Variant& b) { return a.IsNull() == b.IsNull() && a.AsString() == b.AsString(); }))
            return static_cast<int>(r);
    return -1;
}

int TRecordSetModel::CurrentRow() const {
    if (!dataSet_ || !dataSet_->Active()) return -1;
    if (Inserting()) return static_cast<int>(rows_.size());
    if (dataSet_->IsEmpty()) return -1;
    return dataSet_->RecNo() - 1;
}

void TRecordSetModel::MoveToRow(int row) {
    if (!dataSet_ || !dataSet_->Active() || row < 0 || row == CurrentRow()) return;
    moving_ = true;
    TScopeExit reset([this] { moving_ = false; });
    dataSet_->SetRecNo(row + 1);
}

void TRecordSetModel::DataSetEvent(TDataEvent event, TField*) {
    switch (event) {
    case TDataEvent::deDataSetChange:
    case TDataEvent::deLayoutChange:
    case TDataEvent::deUpdateState:
        // Rows may have come or gone, or the view's order or range changed (which leaves the
        // data version alone): read them again. A change of state alone (an edit begins, an
        // insert shows its row) keeps the rows read, unless the data version moved on.
        if (event == TDataEvent::deLayoutChange) layoutKnown_ = false;
        if (event != TDataEvent::deUpdateState) version_ = UINT64_MAX;
        beginResetModel();
        endResetModel();
        if (!moving_) emit CurrentRowChanged(CurrentRow());
        break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deFieldChange:
        if (dataSet_ && dataSet_->DataVersion() != version_) {
            beginResetModel();
            endResetModel();
        }
        break;
    case TDataEvent::deDataSetScroll:
        if (!moving_) emit CurrentRowChanged(CurrentRow());
        break;
    default:
        break;
    }
}

}  // namespace velto::ui
