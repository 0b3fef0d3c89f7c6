// The data-aware edit box: field text in, typed text out when the focus leaves or the record posts.
#include "ui/controls/DBEdit.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "ui/controls/EditMask.h"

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

TDBEdit::TDBEdit(QWidget* parent)
    : QLineEdit(parent), link_([this](bool ownWrite) { Load(ownWrite); }, [this](TField& field) { Write(field); }) {
    connect(this, &QLineEdit::textEdited, this, [this] { gui::Guarded([this] { Typed(); }); });
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::Typed() {
    if (link_.Loading() || !Field()) return;
    if (upperCase_) {
        const int at = cursorPosition();
        const QString upper = text().toUpper();
        if (upper != text()) link_.Quietly([&] {
                setText(upper);
                setCursorPosition(at);
            });
    }
    link_.Typed();
    modified_ = true;
}

void TDBEdit::Write(TField& field) {
    writtenText_ = text();
    if (!HasContent(text())) field.Clear();
    else field.SetText(S(text()));
}

void TDBEdit::SetAlwaysReadOnly(bool locked) {
    locked_ = locked;
    RefreshState();
}

void TDBEdit::RefreshState() {
    link_.Quietly([this] { Load(true); });
}

void TDBEdit::Load(bool keepModified) {
    TField* field = Field();
    const std::string mask = field ? field->EditMask : std::string();
    if (mask != editMask_) {
        editMask_ = mask;
        setInputMask(mask.empty() ? QString() : Q(ConvertEditMask(mask, FormatSettings().DateSeparator).QtMask));
    }
    // Text typed and not yet written stays; only the mask and the state follow the field.
    const QString shown = field && !field->IsNull() ? Q(field->Text()) : QString();
    if (!link_.Pending() && (shown.isEmpty() ? HasContent(text()) : shown != text())) {
        setText(shown);
        if (!HasContent(text())) setCursorPosition(0);
        if (!keepModified) modified_ = false;
    }
    TDataSet* ds = field ? field->DataSet() : nullptr;
    setReadOnly(locked_ || !field || field->ReadOnly || !ds->CanModify());
}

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
    if (event->key() == Qt::Key_Escape && link_.Pending()) {
        Reset();
        selectAll();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace velto::ui
