// The value grids of the journal page: panels per record, boxes per value field.
#include "ui/controls/ValueGrid.h"

#include "core/base/Exceptions.h"
#include "core/base/ScopeGuard.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSource.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "ui/controls/ElidedButtons.h"
#include "ui/controls/NlAdjustGrid.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace velto::ui {

using gui::Q;
using gui::S;

namespace {

// The panels' layout, which the headings over the columns repeat.
constexpr int kPanelMargin = 2;
constexpr int kSpacing = 6;
constexpr int kMinBoxWidth = 70;
// A box wide enough for the longest text it may show (a pick text with the mark of a value
// carried over): a value cut at its start ("on-smoker *") reads as another value.
int FitWidth(QComboBox& box, const QString& shown) {
    const QFontMetrics metrics = box.fontMetrics();
    int text = metrics.horizontalAdvance(shown);
    for (int i = 0; i < box.count(); ++i) text = std::max(text, metrics.horizontalAdvance(box.itemText(i) + " *"));
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = true;
    // The edit's own margins and its cursor come on top of the text.
    const QSize size(text + 8, metrics.height());
    return std::max(kMinBoxWidth, box.style()->sizeFromContents(QStyle::CT_ComboBox, &option, size, &box).width());
}

}  // namespace

TValueGrid::TValueGrid(TNlAdjustGrid& grid, TClientDataSet& table, std::vector<TColumn> columns, TPickTexts picks)
    : QObject(&grid),
      grid_(grid),
      table_(table),
      columns_(std::move(columns)),
      picks_(std::move(picks)),
      source_(std::make_unique<TDataSource>(&table)),
      pending_(columns_.size(), false),
      told_(columns_.size()) {
    source_->AddObserver(this);
    connect(&grid_, &TNlAdjustGrid::RowFocused, this, [this](int row) { gui::Guarded([this, row] { MoveTo(row); }); });
}

TValueGrid::~TValueGrid() { source_->RemoveObserver(this); }

int TValueGrid::RiskId(int row) const {
    return row >= 0 && row < Rows() ? riskIds_[static_cast<size_t>(row)] : -1;
}

QComboBox* TValueGrid::Box(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(boxes_.size()) || column < 0 || column >= static_cast<int>(columns_.size()))
        return nullptr;
    return boxes_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void TValueGrid::Rebuild() {
    TScopeFlag quiet(loading_);
    riskIds_.clear();
    names_.clear();
    texts_.clear();
    if (table_.Active() && table_.State() == TDataSetState::dsBrowse) {
        TKeepPosition keep(table_);
        TControlsDisabled off(table_);
        for (table_.First(); !table_.Eof(); table_.Next()) {
            riskIds_.push_back(static_cast<int>(table_.FieldByName("Risk id").AsInteger()));
            names_.push_back(Q(table_.FieldByName("Locale name").AsString()));
            std::vector<QString> row;
            for (const TColumn& c : columns_) row.push_back(Q(table_.FieldByName(c.FieldName).DisplayText()));
            texts_.push_back(std::move(row));
        }
    }
    boxes_.assign(riskIds_.size(), std::vector<QComboBox*>(columns_.size(), nullptr));
    std::fill(pending_.begin(), pending_.end(), false);
    std::fill(told_.begin(), told_.end(), QString());
    grid_.Rebuild(Rows(), [this](QWidget& panel, int row) { MakePanel(panel, row); });
    ApplyWidths();
    grid_.SetCurrentRow(table_.Active() && Rows() > 0 ? table_.RecNo() - 1 : -1);
    emit Rebuilt();
}

void TValueGrid::ApplyWidths() {
    // One width per column: a box of long pick texts ("Non-smoker") must not push its row's
    // other boxes out of line.
    widths_.assign(columns_.size(), kMinBoxWidth);
    for (size_t c = 0; c < widths_.size() && c < minWidths_.size(); ++c) widths_[c] = std::max(widths_[c], minWidths_[c]);
    for (const auto& row : boxes_)
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c]) widths_[c] = std::max(widths_[c], std::max(row[c]->sizeHint().width(), row[c]->property("fitWidth").toInt()));
    for (const auto& row : boxes_)
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c]) row[c]->setFixedWidth(widths_[c]);
}

void TValueGrid::RetellErrors() { std::fill(told_.begin(), told_.end(), QString()); }

void TValueGrid::SetMinimumColumnWidths(const std::vector<int>& widths) {
    if (widths == minWidths_) return;
    minWidths_ = widths;
    ApplyWidths();
}

int TValueGrid::ColumnWidth(int column) const {
    return column >= 0 && static_cast<size_t>(column) < widths_.size() ? widths_[static_cast<size_t>(column)]
                                                                       : kMinBoxWidth;
}

void TValueGrid::MakePanel(QWidget& panel, int row) {
    const size_t r = static_cast<size_t>(row);
    auto* layout = new QHBoxLayout(&panel);
    layout->setContentsMargins(kPanelMargin, 0, kPanelMargin, 0);
    layout->setSpacing(kSpacing);
    // A long name gives way (cut with an ellipsis, whole as its tip) rather than push the boxes
    // of its row, or of the next column, out of sight.
    auto* name = new TElidedLabel(names_[r], &panel);
    name->setObjectName("LocaleNameLabel");
    name->setProperty("noTranslate", true);  // the model's own names, in the country's language
    layout->addWidget(name, 1);
    const std::vector<std::string> picks = picks_ ? picks_(riskIds_[r]) : std::vector<std::string>();
    for (size_t c = 0; c < columns_.size(); ++c) {
        auto* box = new QComboBox(&panel);
        box->setObjectName(columns_[c].ObjectName);
        box->setProperty("noTranslate", true);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setAccessibleName(names_[r] + " " + Q(columns_[c].FieldName));
        box->lineEdit()->setAccessibleName(box->accessibleName());
        for (const std::string& text : picks) box->addItem(Q(text));
        box->setEditText(texts_[r][c]);
        box->setMinimumWidth(kMinBoxWidth);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // its wish covers its longest text
        box->setProperty("fitWidth", FitWidth(*box, texts_[r][c]));
        box->setProperty("valueRow", row);
        box->setProperty("valueColumn", static_cast<int>(c));
        box->installEventFilter(this);
        box->lineEdit()->installEventFilter(this);
        const int column = static_cast<int>(c);
        connect(box->lineEdit(), &QLineEdit::textEdited, this,
                [this, row, column] { gui::Guarded([this, row, column] { Typed(row, column); }); });
        // A box's own record takes the choice: Qt also reports a typed text that matches an entry
        // as chosen when the box is left, by which time another row may be current.
        connect(box, &QComboBox::activated, this, [this, box, row, column] {
            gui::Guarded([this, box, row, column] {
                MoveTo(row);
                if (OnPick) OnPick(*box, column, row);
            });
        });
        layout->addWidget(box);
        boxes_[r][c] = box;
    }
}

void TValueGrid::MoveTo(int row) {
    if (row < 0 || row >= Rows() || !table_.Active()) return;
    if (table_.RecNo() == row + 1) return;
    UpdateRecord();
    TScopeFlag quiet(loading_);
    table_.SetRecNo(row + 1);
    grid_.SetCurrentRow(row);
    std::fill(pending_.begin(), pending_.end(), false);
    std::fill(told_.begin(), told_.end(), QString());
}

void TValueGrid::Typed(int row, int column) {
    if (loading_) return;
    MoveTo(row);
    if (table_.State() == TDataSetState::dsBrowse) {
        TScopeFlag quiet(loading_);
        table_.Edit();
    }
    pending_[static_cast<size_t>(column)] = true;
    told_[static_cast<size_t>(column)].clear();
}

void TValueGrid::UpdateRecord() {
    const int row = table_.Active() ? table_.RecNo() - 1 : -1;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!pending_[c]) continue;
        QComboBox* box = Box(row, static_cast<int>(c));
        pending_[c] = false;
        if (!box) continue;
        if (table_.State() == TDataSetState::dsBrowse) {
            TScopeFlag quiet(loading_);
            table_.Edit();
        }
        TField& field = table_.FieldByName(columns_[c].FieldName);
        const QString text = box->currentText().trimmed();
        try {
            // An emptied box goes to the field as well: its owner decides whether a value may
            // be removed (a risk value may not; the calculation would read it as 0).
            field.SetText(S(text));
        } catch (...) {
            pending_[c] = true;  // still typed, still to be written
            if (!told_[c].isNull() && told_[c] == text) throw EAbort();
            told_[c] = text.isNull() ? QString("") : text;  // null stands for nothing told
            // The user corrects it where it was typed.
            QTimer::singleShot(0, box, [box] {
                box->setFocus(Qt::OtherFocusReason);
                box->lineEdit()->selectAll();
            });
            throw;
        }
        told_[c].clear();
    }
}

void TValueGrid::FocusRefused() {
    // Once the focus has settled: the box whose text was refused, so it is corrected there.
    QMetaObject::invokeMethod(this, [this] {
        const int row = table_.Active() ? table_.RecNo() - 1 : -1;
        for (size_t c = 0; c < told_.size(); ++c) {
            if (told_[c].isEmpty()) continue;
            if (QComboBox* box = Box(row, static_cast<int>(c)); box && !box->hasFocus()) box->setFocus(Qt::OtherFocusReason);
            return;
        }
    }, Qt::QueuedConnection);
}

void TValueGrid::RefreshTexts() {
    if (!table_.Active()) return;
    TScopeFlag quiet(loading_);
    auto show = [this](int row) {
        for (size_t c = 0; c < columns_.size(); ++c) {
            QComboBox* box = Box(row, static_cast<int>(c));
            // The focus may rest on the box's edit rather than on the box.
            const bool focused = box && (box->hasFocus() || box->lineEdit()->hasFocus());
            if (box && !pending_[c] && !focused) box->setEditText(Q(table_.FieldByName(columns_[c].FieldName).DisplayText()));
            else if (box && !pending_[c]) {
                // A box reached by Tab has its text selected, so that typing replaces it: a value
                // refreshed meanwhile (a goal following its examination value) stays selected.
                QLineEdit* edit = box->lineEdit();
                const bool whole = edit->hasSelectedText() && edit->selectedText() == edit->text();
                box->setEditText(Q(table_.FieldByName(columns_[c].FieldName).Text()));
                if (whole) edit->selectAll();
            }
        }
    };
    const bool typed = std::find(pending_.begin(), pending_.end(), true) != pending_.end();
    if (table_.State() != TDataSetState::dsBrowse && (table_.State() != TDataSetState::dsEdit || table_.Modified() || typed)) {
        show(table_.RecNo() - 1);
        return;
    }
    // A record waiting in edit state with nothing written into it leaves that state while the
    // rows are read: the others changed with it (a weight's body-mass index, a value's goals).
    const bool editing = table_.State() == TDataSetState::dsEdit;
    if (editing) table_.Cancel();
    const TScopeExit again([this, editing] {
        if (editing && table_.Active() && !table_.IsEmpty() && table_.State() == TDataSetState::dsBrowse) table_.Edit();
    });
    TKeepPosition keep(table_);
    TControlsDisabled off(table_);
    int row = 0;
    for (table_.First(); !table_.Eof() && row < Rows(); table_.Next(), ++row) show(row);
}

void TValueGrid::DataSetEvent(TDataEvent event, TField* /*field*/) {
    switch (event) {
    case TDataEvent::deUpdateRecord:
        UpdateRecord();
        break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
        if (loading_) break;
        grid_.SetCurrentRow(table_.Active() && Rows() > 0 ? table_.RecNo() - 1 : -1);
        std::fill(pending_.begin(), pending_.end(), false);
        std::fill(told_.begin(), told_.end(), QString());
        // One refresh once the change is complete: a new examination posts a row per value, some
        // of them with the separator of the stored texts in force for the moment.
        if (!refreshQueued_) {
            refreshQueued_ = true;
            QMetaObject::invokeMethod(this, [this] {
                refreshQueued_ = false;
                gui::Guarded([this] {
                    // A change of the records themselves (another patient or examination) builds anew.
                    if (table_.Active() && table_.State() == TDataSetState::dsBrowse && table_.RecordCount() != Rows())
                        Rebuild();
                    else
                        RefreshTexts();
                });
            }, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
}

bool TValueGrid::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QComboBox*>(watched);
    if (!box) box = qobject_cast<QComboBox*>(watched->parent());
    const QVariant row = box ? box->property("valueRow") : QVariant();
    if (!row.isValid()) return QObject::eventFilter(watched, event);
    const int r = row.toInt(), column = box->property("valueColumn").toInt();
    switch (event->type()) {
    case QEvent::FocusIn:
        // The combo box hands its focus events to its line edit directly (past the filter), so
        // both are watched; a box counts once whichever reports it.
        if ((watched == box || !box->hasFocus()) && !gui::Guarded([&] {
                MoveTo(r);
                if (OnEnter) OnEnter(*box, column, r);
            }))
            FocusRefused();
        break;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const bool left = (watched == box || !box->hasFocus()) && !box->lineEdit()->hasFocus();
        // Leaving the box again is asking again: its error is told again.
        if (left && reason != Qt::OtherFocusReason && table_.Active() && r == table_.RecNo() - 1)
            told_[static_cast<size_t>(column)].clear();
        if (left && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && OnExit)
            gui::Guarded([&] { OnExit(*box, column, r); });
        break;
    }
    case QEvent::ShortcutOverride:
        // A shortcut (one that posts or closes) is a new request of the user's.
        if (table_.Active() && r == table_.RecNo() - 1) told_[static_cast<size_t>(column)].clear();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Any key is a new request of the user's (Enter, a shortcut that posts or closes).
        if (table_.Active() && r == table_.RecNo() - 1) told_[static_cast<size_t>(column)].clear();
        // The keyboard's Enter reaches the box, which hands it to its edit past any filter; a key
        // sent to the edit itself comes here too.
        if ((watched == box || watched == box->lineEdit()) && (key == Qt::Key_Return || key == Qt::Key_Enter) && OnReturn) {
            gui::Guarded([&] { OnReturn(*box, column, r); });
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// ---- TValueHeadings ----------------------------------------------------------------------------

TValueHeadings::TValueHeadings(TValueGrid& values, TNlAdjustGrid& grid, const std::vector<QLabel*>& labels,
                               QWidget* parent)
    : QWidget(parent), values_(values), grid_(grid), labels_(labels), layout_(new QHBoxLayout(this)) {
    layout_->setSpacing(kSpacing);
    layout_->addStretch(1);
    for (QLabel* label : labels_) {
        label->setParent(this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        layout_->addWidget(label);
    }
    connect(&values_, &TValueGrid::Rebuilt, this, [this] { Align(); });
    grid_.viewport()->installEventFilter(this);
    Align();
}

void TValueHeadings::Align() {
    // A column is as wide as its heading needs, and the heading as wide as its column.
    std::vector<int> needed;
    for (QLabel* label : labels_) needed.push_back(label->sizeHint().width());
    values_.SetMinimumColumnWidths(needed);
    for (size_t c = 0; c < labels_.size(); ++c) labels_[c]->setFixedWidth(values_.ColumnWidth(static_cast<int>(c)));
    // The panels end where the grid's viewport ends (a vertical scroll bar and the frame lie
    // beyond it); this row stands as wide as the grid, so it keeps that much free at the right.
    const QWidget* viewport = grid_.viewport();
    const int right = grid_.width() - (viewport->geometry().right() + 1);
    layout_->setContentsMargins(kPanelMargin + viewport->geometry().left(), 0, kPanelMargin + std::max(right, 0), 0);
}

bool TValueHeadings::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) Align();
    return QWidget::event(event);
}

bool TValueHeadings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_.viewport() && event->type() == QEvent::Resize) Align();
    return QWidget::eventFilter(watched, event);
}

}  // namespace velto::ui
