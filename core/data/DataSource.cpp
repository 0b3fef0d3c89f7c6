// Event forwarding from a data set to its observers.
#include "core/data/DataSource.h"

#include "core/base/ScopeGuard.h"

#include <algorithm>

namespace velto {

// Relays the events of one data set to a list of observers and then to the OnDataChange,
// OnStateChange and OnUpdateData callbacks. Events of the data set enter through DataEvent, which
// filters them before NotifyObservers passes them on; SetDataSet and SetEnabled call
// NotifyObservers directly, so observers also hear of a link that was cut or switched off.
// lastState_ keeps the state last compared, so that OnStateChange runs only on a difference.
TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->UnregisterDataSource(this);
    dataSet_ = nullptr;
    // The list is emptied before the loop, so a RemoveObserver call made from DataSourceDestroyed
    // finds nothing and cannot disturb the iteration.
    std::vector<IDataSetObserver*> observers = std::move(observers_);
    observers_.clear();
    for (IDataSetObserver* o : observers)
        if (o) o->DataSourceDestroyed(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->UnregisterDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->RegisterDataSource(this);
    NotifyObservers(TDataEvent::deUpdateState, nullptr);
    NotifyObservers(TDataEvent::deDataSetChange, nullptr);
    TDataSetState s = State();
    if (s != lastState_) {
        lastState_ = s;
        if (OnStateChange) OnStateChange(*this);
    }
}

void TDataSource::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    NotifyObservers(TDataEvent::deUpdateState, nullptr);
    NotifyObservers(TDataEvent::deDataSetChange, nullptr);
}

TDataSetState TDataSource::State() const {
    return (dataSet_ && enabled_) ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::Edit() {
    if (AutoEdit && State() == TDataSetState::dsBrowse) dataSet_->Edit();
}

void TDataSource::AddObserver(IDataSetObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void TDataSource::RemoveObserver(IDataSetObserver* observer) {
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end()) return;
    // Erasing here would shift the entries under the index of the running loop: with observer 0
    // removed during its own call, observer 1 would move to slot 0 and be skipped.
    if (notifying_ > 0)
        *it = nullptr;  // compacted when the notification is over
    else
        observers_.erase(it);
}

void TDataSource::NotifyObservers(TDataEvent event, TField* field) {
    ++notifying_;
    // Observers removed meanwhile left a gap; the outermost notification closes the gaps.
    const TScopeExit done([this] {
        if (--notifying_ == 0) std::erase(observers_, nullptr);
    });
    // An index, not an iterator, because AddObserver may reallocate the vector during a call. An
    // observer added meanwhile is reached in the same pass.
    for (size_t i = 0; i < observers_.size(); ++i)
        if (observers_[i]) observers_[i]->DataSetEvent(event, field);
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
    if (!enabled_) return;
    if (event == TDataEvent::deUpdateState) {
        NotifyObservers(event, field);
        TDataSetState s = State();
        if (s != lastState_) {
            lastState_ = s;
            if (OnStateChange) OnStateChange(*this);
        }
        return;
    }
    // This test must follow the deUpdateState branch, or the change to dsInactive itself would go
    // unreported.
    if (State() == TDataSetState::dsInactive) return;
    NotifyObservers(event, field);
    switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
        if (OnDataChange) OnDataChange(*this, field);
        break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
        if (OnDataChange) OnDataChange(*this, nullptr);
        break;
    case TDataEvent::deUpdateRecord:
        if (OnUpdateData) OnUpdateData(*this);
        break;
    default:
        break;
    }
}

}  // namespace velto
