// The data-aware memo: a plain-text box on a memo field of a record set's current record. As with
// the data-aware edit box, typing puts the record into edit state and the text reaches the field
// when the focus leaves and whenever the record is about to be posted, so nothing typed is lost.
#pragma once

#include "core/data/DataSet.h"

#include <QPlainTextEdit>

#include <memory>
#include <string>

namespace velto {
class TDataSource;
}

namespace velto::ui {

class TDBMemo : public QPlainTextEdit, private IDataSetObserver {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);
    ~TDBMemo() override;

    // Shows `fieldName` of `dataSet` (not owned; it must outlive the memo or be detached).
    void SetField(TDataSet* dataSet, const std::string& fieldName);
    TField* Field() const;
    // Writes typed text not yet in the field; raises the field's errors.
    void UpdateRecord();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void DataSetEvent(TDataEvent event, TField* field) override;
    void Typed();
    void Load();

    std::unique_ptr<TDataSource> source_;
    std::string fieldName_;
    bool pending_ = false;
    bool loading_ = false;
};

}  // namespace velto::ui
