// The data-aware edit box: a line edit that shows one field of a record set's current record and
// writes what was typed back into it. Typing puts the record into edit state; the text reaches the
// field when the focus leaves the box and whenever the record is about to be posted, whichever
// way the post comes (Enter, a tool button, a shortcut, closing the window), so nothing typed is
// lost. The field's edit mask becomes the box's input mask.
#pragma once

#include "ui/controls/FieldLink.h"

#include <QLineEdit>

#include <string>

namespace velto::ui {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    // Shows `fieldName` of `dataSet` (not owned; it must outlive the box or be detached with
    // SetField(nullptr, "")).
    void SetField(TDataSet* dataSet, const std::string& fieldName) { link_.SetField(dataSet, fieldName); }
    // The bound field; null without a data set, while it is closed, or when it has no such field.
    TField* Field() const { return link_.Field(); }

    // Whether the user typed since the box last showed the field's text or since SetModified(false);
    // the box's own writes into the field keep it.
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    // Typed letters become capitals.
    void SetUpperCase(bool upper) { upperCase_ = upper; }
    // Read-only whatever the field allows (a number the program assigns itself).
    void SetAlwaysReadOnly(bool locked);
    // The field's mask and read-only state shown again (what was typed stays).
    void RefreshState();

    // Writes the typed text into the field when there is any not yet written (an empty box, or
    // one holding only the mask's literals, clears it). Raises the field's conversion errors.
    void UpdateRecord() { link_.UpdateRecord(); }
    // The text as typed when it was last written into the field (the field may show it
    // differently afterwards: "12-05-45" typed is "12-05-2045" shown).
    const QString& WrittenText() const { return writtenText_; }
    // Shows the field's text again, dropping what was typed.
    void Reset() { link_.Reset(); }

signals:
    // The focus left the box for `next` (null when it left the window) and the typed text is in
    // the field. Not emitted when the field refused the text: the focus then stays in the box.
    void Exited(QWidget* next);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Typed();
    // The field's text, mask and read-only state on the box; `keepModified` for the box's own
    // writes.
    void Load(bool keepModified);
    void Write(TField& field);

    std::string editMask_;
    QString writtenText_;
    bool modified_ = false;
    bool upperCase_ = false;
    bool locked_ = false;
    TFieldLink link_;
};

}  // namespace velto::ui
