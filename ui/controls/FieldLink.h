// The link of a data-aware control to one field of a record set's current record. It follows the
// record set's events and tells the control when to show the field again, puts the record into
// edit state when the user types, and has the control write its text into the field when the
// record is about to be posted (or when asked), once per typing. The edit box and the memo are
// built on it.
#pragma once

#include "core/data/DataSet.h"

#include <functional>
#include <memory>
#include <string>

namespace velto {
class TDataSource;
}

namespace velto::ui {

class TFieldLink : private IDataSetObserver {
public:
    // `load` shows the field (ownWrite: it changed by the control's own write); `write` puts the
    // control's text into the field and raises the field's errors.
    TFieldLink(std::function<void(bool ownWrite)> load, std::function<void(TField&)> write);
    ~TFieldLink() override;
    TFieldLink(const TFieldLink&) = delete;
    TFieldLink& operator=(const TFieldLink&) = delete;

    // Links `fieldName` of `dataSet` (not owned; it must outlive the link or be unlinked with
    // SetField(nullptr, "")), then shows it.
    void SetField(TDataSet* dataSet, const std::string& fieldName);
    // The linked field; null without a data set, while it is closed, or when it has no such field.
    TField* Field() const;

    // The user typed: the record goes into edit state (the control is not filled anew meanwhile)
    // and the text is pending. Raises the record set's error after the field is shown again.
    void Typed();
    bool Pending() const { return pending_; }
    // Writes the pending text (the record put into edit state first); raises the field's errors,
    // the text staying pending.
    void UpdateRecord();
    // Drops the pending text and shows the field.
    void Reset();
    // While the link fills the control, the control's change signals are no typing.
    bool Loading() const { return loading_; }
    // Runs `fill` as the link's own filling of the control.
    void Quietly(const std::function<void()>& fill);

private:
    void DataSetEvent(TDataEvent event, TField* field) override;
    void Load(bool ownWrite);

    std::function<void(bool)> load_;
    std::function<void(TField&)> write_;
    std::unique_ptr<TDataSource> source_;
    std::string fieldName_;
    bool pending_ = false;
    bool loading_ = false;
    bool writing_ = false;
};

}  // namespace velto::ui
