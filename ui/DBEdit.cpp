// The data-aware edit box: field text in, typed text out when the focus leaves or the record posts.
#include "ui/DBEdit.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/data/DataSource.h"
#include "core/gui/GuiTexts.h"
#include "core/gui/Guarded.h"
#include "ui/EditMask.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace velto::ui {

using gui::Q;
using gui::S;

namespace {

// A masked box that holds nothing but the mask's literals is empty.
bool HasContent(const QString& text) {
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), source_(std::make_unique<TDataSource>()) {
    source_->AddObserver(this);
    connect(this, &QLineEdit::textEdited, this, [this] { gui::Guarded([this] { Typed(); }); });
}

TDBEdit::~TDBEdit() {
    if (source_) source_->RemoveObserver(this);
}

void TDBEdit::SetField(TDataSet* dataSet, const std::string& fieldName) {
    fieldName_ = fieldName;
    source_->SetDataSet(dataSet);
    Load();
}

TField* TDBEdit::Field() const {
    TDataSet* ds = source_ ? source_->DataSet() : nullptr;
    if (!ds || !ds->Active() || fieldName_.empty()) return nullptr;
    return ds->FindField(fieldName_);
}

void TDBEdit::Typed() {
    if (loading_) return;
    TField* field = Field();
    if (!field) return;
    if (upperCase_) {
        const int at = cursorPosition();
        const QString upper = text().toUpper();
        if (upper != text()) {
            TScopeFlag quiet(loading_);
            setText(upper);
            setCursorPosition(at);
        }
    }
    TDataSet& ds = *field->DataSet();
    if (ds.State() == TDataSetState::dsBrowse) {
        // Entering edit state tells the box the record changed: keep what was typed.
        const QString typed = text();
        const int at = cursorPosition();
        try {
            TScopeFlag quiet(loading_);
            source_->Edit();
        } catch (...) {
            Reset();
            throw;
        }
        if (text() != typed) {
            TScopeFlag quiet(loading_);
            setText(typed);
            setCursorPosition(at);
        }
    }
    pending_ = true;
    modified_ = true;
}

void TDBEdit::UpdateRecord() {
    if (!pending_) return;
    TField* field = Field();
    if (!field) return;
    TDataSet& ds = *field->DataSet();
    if (ds.State() == TDataSetState::dsBrowse) {
        TScopeFlag quiet(loading_);
        source_->Edit();
    }
    writtenText_ = text();
    {
        TScopeFlag own(writing_);
        if (!HasContent(text())) field->Clear();
        else field->SetText(S(text()));
    }
    pending_ = false;
}

void TDBEdit::SetAlwaysReadOnly(bool locked) {
    locked_ = locked;
    Load(true);
}

void TDBEdit::Reset() {
    pending_ = false;
    Load();
}

void TDBEdit::Load(bool keepModified) {
    TScopeFlag quiet(loading_);
    TField* field = Field();
    const std::string mask = field ? field->EditMask : std::string();
    if (mask != editMask_) {
        editMask_ = mask;
        setInputMask(mask.empty() ? QString() : Q(ConvertEditMask(mask, FormatSettings().DateSeparator).QtMask));
    }
    const QString shown = field && !field->IsNull() ? Q(field->Text()) : QString();
    if (shown.isEmpty() ? HasContent(text()) : shown != text()) {
        setText(shown);
        if (!HasContent(text())) setCursorPosition(0);
        if (!keepModified) modified_ = false;
    }
    TDataSet* ds = field ? field->DataSet() : nullptr;
    setReadOnly(locked_ || !field || field->ReadOnly || !ds->CanModify());
}

void TDBEdit::DataSetEvent(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::deUpdateRecord:
        UpdateRecord();
        break;
    case TDataEvent::deFieldChange:
        if (field && field->FieldName == fieldName_ && !loading_) Load(writing_);
        break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
    case TDataEvent::deUpdateState:
        if (loading_) break;
        // Leaving edit state (a post or a cancel) settles whatever was typed.
        if (event != TDataEvent::deRecordChange && event != TDataEvent::deUpdateState) pending_ = false;
        if (event == TDataEvent::deUpdateState && pending_) break;
        Load();
        break;
    case TDataEvent::deCheckBrowseMode:
        break;
    }
}

void TDBEdit::DataSourceDestroyed(TDataSource* /*source*/) {}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A menu, a message box or another window taking the focus for a moment is no leaving.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    QWidget* next = QApplication::focusWidget();
    const bool written = gui::Guarded([this] { UpdateRecord(); });
    if (!written) {
        selectAll();
        setFocus();
        return;
    }
    emit Exited(next);
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // An empty masked box takes typing from its first place, however the focus came.
    if (!inputMask().isEmpty() && !HasContent(text())) setCursorPosition(0);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && pending_) {
        Reset();
        selectAll();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace velto::ui
