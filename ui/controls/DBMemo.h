// The data-aware memo: a plain-text box on a memo field of a record set's current record. As with
// the data-aware edit box, typing puts the record into edit state and the text reaches the field
// when the focus leaves and whenever the record is about to be posted, so nothing typed is lost.
#pragma once

#include "ui/controls/FieldLink.h"

#include <QPlainTextEdit>

#include <string>

namespace velto::ui {

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);
    ~TDBMemo() override;

    // Shows `fieldName` of `dataSet` (not owned; it must outlive the memo or be detached).
    void SetField(TDataSet* dataSet, const std::string& fieldName) { link_.SetField(dataSet, fieldName); }
    TField* Field() const { return link_.Field(); }
    // Writes typed text not yet in the field; raises the field's errors.
    void UpdateRecord() { link_.UpdateRecord(); }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Typed();
    void Load();

    TFieldLink link_;
};

}  // namespace velto::ui
