// The link of a data-aware control to one field: events in, typing and writing out.
#include "ui/controls/FieldLink.h"

#include "core/base/ScopeGuard.h"
#include "core/data/DataSource.h"

namespace velto::ui {

TFieldLink::TFieldLink(std::function<void(bool)> load, std::function<void(TField&)> write)
    : load_(std::move(load)), write_(std::move(write)), source_(std::make_unique<TDataSource>()) {
    source_->AddObserver(this);
}

TFieldLink::~TFieldLink() { source_->RemoveObserver(this); }

void TFieldLink::SetField(TDataSet* dataSet, const std::string& fieldName) {
    fieldName_ = fieldName;
    source_->SetDataSet(dataSet);
    Load(false);
}

TField* TFieldLink::Field() const {
    TDataSet* ds = source_->DataSet();
    if (!ds || !ds->Active() || fieldName_.empty()) return nullptr;
    return ds->FindField(fieldName_);
}

void TFieldLink::Quietly(const std::function<void()>& fill) {
    TScopeFlag quiet(loading_);
    fill();
}

void TFieldLink::Load(bool ownWrite) {
    TScopeFlag quiet(loading_);
    load_(ownWrite);
}

void TFieldLink::Typed() {
    TField* field = Field();
    if (!field) return;
    // Pending from the first key on: whatever reacts to the record entering edit state below
    // finds the typed text there.
    pending_ = true;
    if (field->DataSet()->State() == TDataSetState::dsBrowse) {
        try {
            TScopeFlag quiet(loading_);
            source_->Edit();
        } catch (...) {
            Reset();
            throw;
        }
    }
}

void TFieldLink::UpdateRecord() {
    if (!pending_) return;
    TField* field = Field();
    if (!field) return;
    if (field->DataSet()->State() == TDataSetState::dsBrowse) {
        TScopeFlag quiet(loading_);
        source_->Edit();
    }
    {
        TScopeFlag own(writing_);
        write_(*field);
    }
    pending_ = false;
}

void TFieldLink::Reset() {
    pending_ = false;
    Load(false);
}

void TFieldLink::DataSetEvent(TDataEvent event, TField* field) {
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
        // Leaving edit state (a post or a cancel) or another record settles whatever was typed.
        if (event != TDataEvent::deRecordChange && event != TDataEvent::deUpdateState) pending_ = false;
        if (event == TDataEvent::deUpdateState && pending_) break;
        Load(false);
        break;
    case TDataEvent::deCheckBrowseMode:
        break;
    }
}

}  // namespace velto::ui
