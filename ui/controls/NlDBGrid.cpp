// The data grid.
#include "ui/controls/NlDBGrid.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/NlGauge.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSetUtils.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "ui/controls/NlClipboard.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <set>

namespace velto::ui {

using gui::Q;
using gui::S;

TNlDBGrid::TNlDBGrid(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { gui::Guarded([this, column] { SetSortColumn(column); }); });
}

void TNlDBGrid::SetDataSet(TClientDataSet* dataSet, std::vector<TGridColumn> columns) {
    auto* old = model_;
    model_ = new TRecordSetModel(dataSet, std::move(columns), this);
    model_->SetEditable(!ReadOnly);
    model_->SetKeyFields(KeyFields);
    selectedKeys_.clear();
    setModel(model_);
    delete old;
    for (int c = 0; c < model_->columnCount(); ++c) {
        const TGridColumn& column = model_->Columns()[static_cast<size_t>(c)];
        if (column.Width > 0) setColumnWidth(c, column.Width);
        setColumnHidden(c, !column.Visible);
    }
    connect(model_, &TRecordSetModel::CurrentRowChanged, this, &TNlDBGrid::FollowCursor);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        UpdateSortIndicator();
        RestoreSelection();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (restoring_) return;
        selectedKeys_.clear();
        std::set<int> rows;
        for (const QModelIndex& index : selectionModel()->selectedRows()) rows.insert(index.row());
        for (int row : rows)
            if (TVariants key = model_->RowKey(row); !key.empty()) selectedKeys_.push_back(std::move(key));
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (following_ || !current.isValid()) return;
        if (!searchKey_ && Searching()) EndSearch();
        gui::Guarded([this, current] { model_->MoveToRow(current.row()); });
    });
    if (!ReadOnly) setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    UpdateSortIndicator();
    FollowCursor(model_->CurrentRow());
}

void TNlDBGrid::FollowCursor(int row) {
    following_ = true;
    TScopeExit reset([this] { following_ = false; });
    if (row < 0) {
        selectionModel()->clearCurrentIndex();
        return;
    }
    const QModelIndex index = model_->index(row, std::max(currentIndex().column(), 0));
    const auto mode = selectionMode() == QAbstractItemView::ExtendedSelection ? QItemSelectionModel::NoUpdate
                                                                               : QItemSelectionModel::ClearAndSelect;
    selectionModel()->setCurrentIndex(index, mode | QItemSelectionModel::Rows);
    scrollTo(index);
}

// ---- sorting ------------------------------------------------------------------------------------

bool TNlDBGrid::ColumnSorted(int column) const {
    TClientDataSet* ds = DataSet();
    if (!ds || column < 0 || column >= model_->columnCount()) return false;
    const TGridColumn& c = model_->Columns()[static_cast<size_t>(column)];
    if (c.IndexName.empty() && c.IndexFieldNames.empty()) return false;
    if (!ds->IndexName().empty()) return ds->IndexName() == c.IndexName;
    return !c.IndexFieldNames.empty() && ds->IndexFieldNames() == c.IndexFieldNames;
}

int TNlDBGrid::SortColumn() const {
    if (!model_) return -1;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (ColumnSorted(c)) return c;
    return -1;
}

void TNlDBGrid::SetSortColumn(int column) {
    TClientDataSet* ds = DataSet();
    if (!ds || column < 0 || column >= model_->columnCount()) return;
    const TGridColumn& c = model_->Columns()[static_cast<size_t>(column)];
    if (c.IndexName.empty() && c.IndexFieldNames.empty()) return;
    clearSelection();
    ShowBusy(true);
    TScopeExit busy([] { ShowBusy(false); });
    if (!c.IndexName.empty()) ds->SetIndexName(c.IndexName);
    else ds->SetIndexFieldNames(c.IndexFieldNames);
    UpdateSortIndicator();
}

void TNlDBGrid::PrevSortColumn() {
    const int start = SortColumn();
    if (start < 0) return;
    const int n = model_->columnCount();
    for (int c = (start + n - 1) % n; c != start; c = (c + n - 1) % n) {
        SetSortColumn(c);
        if (SortColumn() != start) return;
    }
}

void TNlDBGrid::NextSortColumn() {
    const int start = SortColumn();
    if (start < 0) return;
    const int n = model_->columnCount();
    for (int c = (start + 1) % n; c != start; c = (c + 1) % n) {
        SetSortColumn(c);
        if (SortColumn() != start) return;
    }
}

void TNlDBGrid::UpdateSortIndicator() {
    const int column = SortColumn();
    horizontalHeader()->setSortIndicatorShown(AllowSort && column >= 0);
    if (AllowSort && column >= 0) horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
}

// ---- incremental search ---------------------------------------------------------------------------

bool TNlDBGrid::SearchKey(QKeyEvent* event) {
    TClientDataSet* ds = DataSet();
    if (!AllowSearch || SortColumn() < 0 || !ds || ds->State() != TDataSetState::dsBrowse) return false;
    QString text = searchText_;
    const QString typed = event->text();
    switch (event->key()) {
    case Qt::Key_Backspace:
        text.chop(1);
        if (text.isEmpty() && searchStart_ && ds->BookmarkValid(*searchStart_)) ds->GotoBookmark(*searchStart_);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (searchText_.isEmpty()) return false;
        text.clear();
        break;
    case Qt::Key_Escape:
        if (searchText_.isEmpty()) return false;
        text.clear();
        if (searchStart_ && ds->BookmarkValid(*searchStart_)) ds->GotoBookmark(*searchStart_);
        break;
    default:
        if (typed.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
        if (typed.at(0).unicode() < 32) {
            if (searchText_.isEmpty()) return false;
            text.clear();
        } else {
            text += typed;
        }
    }
    if (text != searchText_) {
        searchKey_ = true;
        TScopeExit reset([this] { searchKey_ = false; });
        ApplySearchText(text);
    }
    return true;
}

void TNlDBGrid::ApplySearchText(const QString& text) {
    TClientDataSet& ds = *DataSet();
    if (text.isEmpty()) {
        EndSearch();
        return;
    }
    if (searchText_.isEmpty() && BeforeSearch) BeforeSearch(*this);
    const TGridColumn& column = model_->Columns()[static_cast<size_t>(SortColumn())];
    TField& field = ds.FieldByName(column.FieldName);
    const TBookmark here = ds.GetBookmark();
    bool readable = true;
    {
        TControlsDisabled controls(ds);
        ds.SetKey();
        try {
            field.SetAsString(S(text));
        } catch (const EConvertError&) {
            // Text the column cannot hold (a letter in a date column) matches no record.
            readable = false;
            ds.Cancel();
        }
        if (readable) ds.GotoNearest();
    }
    const QString value = Q(field.AsString());
    // Characters, not bytes, are compared: æ, ø and å are one letter each.
    if (!readable || value.left(text.size()).compare(text, Qt::CaseInsensitive) != 0) {
        // No record goes on like this: back to where we were, and the text stays as it was.
        ds.GotoBookmark(here);
        QApplication::beep();
        return;
    }
    if (searchText_.isEmpty()) searchStart_ = here;
    searchText_ = value.left(text.size());  // the record's own capitals
    viewport()->update();
}

void TNlDBGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const int column = SortColumn();
    if (!Searching() || column < 0 || !currentIndex().isValid()) return;
    const QRect cell = visualRect(model_->index(currentIndex().row(), column));
    if (!cell.isValid()) return;
    // Set apart from the selected row, so that the user sees what has been typed so far.
    QPainter painter(viewport());
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    QRect typed = cell.adjusted(margin, 2, 0, -2);
    typed.setWidth(std::min(fontMetrics().horizontalAdvance(searchText_), typed.width()));
    painter.fillRect(typed, palette().base());
    painter.setPen(palette().text().color());
    painter.drawText(typed, Qt::AlignLeft | Qt::AlignVCenter, searchText_);
}

void TNlDBGrid::EndSearch() {
    if (!Searching() && !searchStart_) return;
    searchStart_.reset();
    searchText_.clear();
    if (AfterSearch) AfterSearch(*this);
    viewport()->update();
}

// ---- commands -----------------------------------------------------------------------------------

void TNlDBGrid::InsertRecord() {
    TClientDataSet* ds = DataSet();
    if (BeforeInsert) BeforeInsert(*this);
    if (ReadOnly || !ds || ds->State() == TDataSetState::dsInsert || !ds->CanModify()) return;
    ds->Append();
    if (AfterInsert) AfterInsert(*this);
}

void TNlDBGrid::Choose() {
    TClientDataSet* ds = DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty()) return;
    if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) throw EAbort();
    if (BeforeChoose) BeforeChoose(*this);
    if (!ReadOnly && ds->CanModify()) ds->Edit();
    if (AfterChoose) AfterChoose(*this);
}

std::vector<TVariants> TNlDBGrid::SelectedKeys() const {
    // In the rows' present order.
    std::vector<std::pair<int, TVariants>> rows;
    for (const TVariants& key : selectedKeys_)
        if (const int row = model_->FindRow(key); row >= 0) rows.emplace_back(row, key);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TVariants> keys;
    for (auto& [row, key] : rows) keys.push_back(std::move(key));
    return keys;
}

void TNlDBGrid::RestoreSelection() {
    if (selectedKeys_.empty() || !model_) return;
    restoring_ = true;
    TScopeExit reset([this] { restoring_ = false; });
    QItemSelection selection;
    for (const TVariants& key : selectedKeys_)
        if (const int row = model_->FindRow(key); row >= 0)
            selection.select(model_->index(row, 0), model_->index(row, model_->columnCount() - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TNlDBGrid::DeleteSelected() {
    TClientDataSet& ds = *DataSet();
    const std::vector<TVariants> keys = SelectedKeys();
    TNlGauge gauge(TranslateText("Deleting"));
    gauge.BeginLevel("", static_cast<int>(keys.size()));
    gauge.Show();
    TControlsDisabled controls(ds);
    int step = 0;
    for (const TVariants& key : keys) {
        gauge.Step(++step);
        const int row = model_->FindRow(key);
        if (row < 0) continue;  // gone meanwhile: skipped
        ds.SetRecNo(row + 1);
        ds.Delete();
    }
    gauge.EndLevel();
}

void TNlDBGrid::DeleteRecords() {
    TClientDataSet* ds = DataSet();
    if (BeforeDelete) BeforeDelete(*this);
    if (ReadOnly || !ds || !ds->Active() || ds->Eof() || !ds->CanModify()) return;
    TScopeExit after([this] {
        if (AfterDelete) AfterDelete(*this);
    });
    const auto selected = SelectedKeys().size();
    if (selected >= 2) {
        if (ConfirmDelete &&
            !ConfirmYesNo(Format(TranslateText("Delete %d selected items?"), static_cast<int>(selected)), false))
            return;
        DeleteSelected();
        selectedKeys_.clear();
        clearSelection();
    } else {
        if (ConfirmDelete && !ConfirmYesNo(TranslateText("Delete?"), false)) return;
        ds->Delete();
    }
}

// ---- record clipboard ----------------------------------------------------------------------------

void TNlDBGrid::NoteSelected(int mode, const char* caption) {
    TClientDataSet& ds = *DataSet();
    Clipboard->Reset(static_cast<TNlClipboard::TMode>(mode), this);
    std::vector<TVariants> keys = SelectedKeys();
    if (keys.empty()) {
        if (!ds.IsEmpty()) Clipboard->Add(ds, ds.GetBookmark());
        return;
    }
    TNlGauge gauge(TranslateText(caption));
    gauge.BeginLevel("", static_cast<int>(keys.size()));
    gauge.Show();
    TControlsDisabled controls(ds);
    const TBookmark here = ds.GetBookmark();
    TScopeExit back([&] {
        if (ds.BookmarkValid(here)) ds.GotoBookmark(here);
    });
    int step = 0;
    for (const TVariants& key : keys) {
        gauge.Step(++step);
        const int row = model_->FindRow(key);
        if (row < 0) continue;
        ds.SetRecNo(row + 1);
        Clipboard->Add(ds, ds.GetBookmark());
    }
    gauge.EndLevel();
}

void TNlDBGrid::CutRecords() {
    if (!Clipboard || !DataSet()) return;
    if (BeforeCut) BeforeCut(*this);
    NoteSelected(TNlClipboard::cmCut, "Cutting");
    if (AfterCut) AfterCut(*this);
}

void TNlDBGrid::CopyRecords() {
    if (!Clipboard || !DataSet()) return;
    if (BeforeCopy) BeforeCopy(*this);
    NoteSelected(TNlClipboard::cmCopy, "Copying");
    if (AfterCopy) AfterCopy(*this);
}

void TNlDBGrid::PasteRecords() {
    TClientDataSet* target = DataSet();
    if (!Clipboard || !target || Clipboard->Mode() == TNlClipboard::cmEmpty) return;
    if (BeforePaste) BeforePaste(*this);
    if (target->State() == TDataSetState::dsInsert) target->Cancel();
    Clipboard->PasteAll([this, target](const TNlClipboard::TItem& item) {
        TVariants values;
        {
            TClientDataSet& source = *item.Source;
            const TBookmark here = source.GetBookmark();
            TControlsDisabled controls(source);
            TScopeExit back([&] {
                if (source.BookmarkValid(here)) source.GotoBookmark(here);
            });
            source.GotoBookmark(item.Bookmark);
            GetRecordValues(source, PasteFields, values);
        }
        // The copy is posted quietly: the target's after-post handler is for typed records.
        const auto afterPost = target->AfterPost;
        target->AfterPost = nullptr;
        TScopeExit restore([target, afterPost] { target->AfterPost = afterPost; });
        target->Append();
        SetRecordValues(*target, PasteFields, values);
        target->Post();
        if (AfterPasteRecord) AfterPasteRecord(*this);
    });
    clearSelection();
    selectedKeys_.clear();
    if (AfterPaste) AfterPaste(*this);
}

// ---- keys and mouse -------------------------------------------------------------------------------

void TNlDBGrid::keyPressEvent(QKeyEvent* event) {
    bool handled = false;
    gui::Guarded([&] { handled = SearchKey(event); });
    if (handled) {
        event->accept();
        return;
    }
    const bool rowSelect = selectionBehavior() == QAbstractItemView::SelectRows && editTriggers() == NoEditTriggers;
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (state() != QAbstractItemView::EditingState) {
                gui::Guarded([this] { Choose(); });
                event->accept();
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (rowSelect) {
                gui::Guarded([this, event] { event->key() == Qt::Key_Left ? PrevSortColumn() : NextSortColumn(); });
                event->accept();
                return;
            }
            break;
        case Qt::Key_Insert:
            gui::Guarded([this] { InsertRecord(); });
            event->accept();
            return;
        case Qt::Key_Delete:
            gui::Guarded([this] { DeleteRecords(); });
            event->accept();
            return;
        default:
            break;
        }
    } else if (mods == Qt::ControlModifier) {
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            gui::Guarded([this, event] { event->key() == Qt::Key_Left ? PrevSortColumn() : NextSortColumn(); });
        } else if (event->key() == Qt::Key_Delete) {
            event->accept();  // the record is never deleted past the grid's own command
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TNlDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!ReadOnly) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    gui::Guarded([this] { Choose(); });
    QTableView::mouseDoubleClickEvent(event);
}

void TNlDBGrid::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    // The designed widths belong to the width the grid is laid out with when it shows (a page
    // that was hidden gets its size only now); only later changes of its width are shared out.
    lastWidth_ = -1;
    QTimer::singleShot(0, this, [this] {
        if (lastWidth_ >= 0) return;
        lastWidth_ = viewport()->width();
        // The columns that follow the width fill the grid as it is laid out: a window opened wider
        // than designed (or widened while this page was hidden) has no empty band at the right.
        // They do not get narrower than designed for it; a narrower grid scrolls.
        if (!model_) return;
        int used = 0;
        for (int c = 0; c < model_->columnCount(); ++c)
            if (!isColumnHidden(c)) used += columnWidth(c);
        int room = 0;
        for (int c = 0; c < model_->columnCount(); ++c) {
            const TGridColumn& column = model_->Columns()[static_cast<size_t>(c)];
            if (column.SizeWithGrid && !isColumnHidden(c)) room += std::max(columnWidth(c) - column.Width, 0);
        }
        const int d = std::max(lastWidth_ - used, -room);
        if (d != 0) ShareWidth(d);
    });
}

void TNlDBGrid::ShareWidth(int d) {
    // The difference is shared: d div n each in column order, the rest to the last one.
    std::vector<int> sharing;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (model_->Columns()[static_cast<size_t>(c)].SizeWithGrid && !isColumnHidden(c)) sharing.push_back(c);
    if (sharing.empty()) return;
    const int n = static_cast<int>(sharing.size());
    int left = d;
    for (size_t i = 0; i < sharing.size(); ++i) {
        const int share = i + 1 == sharing.size() ? left : d / n;
        left -= share;
        setColumnWidth(sharing[i], std::max(columnWidth(sharing[i]) + share, 8));
    }
}

void TNlDBGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (!isVisible() || lastWidth_ < 0) return;
    const int width = viewport()->width();
    if (model_ && width != lastWidth_) ShareWidth(width - lastWidth_);
    lastWidth_ = width;
}

}  // namespace velto::ui
