// The data-aware memo: field text in, typed text out when the focus leaves or the record posts.
#include "ui/controls/DBMemo.h"

#include "gui/GuiTexts.h"
#include "gui/Guarded.h"

#include <QFocusEvent>

namespace velto::ui {

using gui::Q;
using gui::S;

TDBMemo::TDBMemo(QWidget* parent)
    : QPlainTextEdit(parent),
      link_([this](bool) { Load(); }, [this](TField& field) { field.SetAsString(S(toPlainText())); }) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] { gui::Guarded([this] { Typed(); }); });
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::Typed() {
    // Typing into a memo of no record starts none.
    if (link_.Loading() || !Field() || Field()->DataSet()->IsEmpty()) return;
    link_.Typed();
}

void TDBMemo::Load() {
    TField* field = Field();
    const bool none = !field || field->DataSet()->IsEmpty();
    const QString text = none || field->IsNull() ? QString() : Q(field->AsString());
    if (text != toPlainText()) setPlainText(text);
    setReadOnly(none || field->ReadOnly);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    gui::Guarded([this] { UpdateRecord(); });
}

}  // namespace velto::ui
