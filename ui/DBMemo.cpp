// The data-aware memo: field text in, typed text out when the focus leaves or the record posts.
#include "ui/DBMemo.h"

#include "core/base/ScopeGuard.h"
#include "core/data/DataSource.h"
#include "core/gui/GuiTexts.h"
#include "core/gui/Guarded.h"

#include <QFocusEvent>

namespace velto::ui {

using gui::Q;
using gui::S;

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent), source_(std::make_unique<TDataSource>()) {
    source_->AddObserver(this);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { gui::Guarded([this] { Typed(); }); });
}

TDBMemo::~TDBMemo() { source_->RemoveObserver(this); }

void TDBMemo::SetField(TDataSet* dataSet, const std::string& fieldName) {
    fieldName_ = fieldName;
    source_->SetDataSet(dataSet);
    Load();
}

TField* TDBMemo::Field() const {
    TDataSet* ds = source_->DataSet();
    if (!ds || !ds->Active() || fieldName_.empty()) return nullptr;
    return ds->FindField(fieldName_);
}

void TDBMemo::Typed() {
    if (loading_) return;
    TField* field = Field();
    if (!field || field->DataSet()->IsEmpty()) return;
    if (field->DataSet()->State() == TDataSetState::dsBrowse) {
        TScopeFlag quiet(loading_);
        source_->Edit();
    }
    pending_ = true;
}

void TDBMemo::UpdateRecord() {
    if (!pending_) return;
    TField* field = Field();
    if (!field) return;
    if (field->DataSet()->State() == TDataSetState::dsBrowse) {
        TScopeFlag quiet(loading_);
        source_->Edit();
    }
    field->SetAsString(S(toPlainText()));
    pending_ = false;
}

void TDBMemo::Load() {
    TScopeFlag quiet(loading_);
    TField* field = Field();
    const bool none = !field || field->DataSet()->IsEmpty();
    const QString text = none || field->IsNull() ? QString() : Q(field->AsString());
    if (text != toPlainText()) setPlainText(text);
    setReadOnly(none || field->ReadOnly);
}

void TDBMemo::DataSetEvent(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::deUpdateRecord:
        UpdateRecord();
        break;
    case TDataEvent::deFieldChange:
        if (field && field->FieldName == fieldName_ && !loading_ && !pending_) Load();
        break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
        if (loading_) break;
        pending_ = false;
        Load();
        break;
    default:
        break;
    }
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    gui::Guarded([this] { UpdateRecord(); });
}

}  // namespace velto::ui
