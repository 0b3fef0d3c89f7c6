// TDataSource: the link between a data set and whoever shows or follows it (grid models,
// editors, detail data sets). It forwards the data set's events to its observers and turns them
// into the data-change, state-change and update-data events.
#pragma once

#include "core/data/DataSet.h"

#include <functional>
#include <string>
#include <vector>

namespace velto {

class TDataSource {
public:
    explicit TDataSource(TDataSet* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    std::string Name;
    int Tag = 0;
    bool AutoEdit = true;

    std::function<void(TDataSource&, TField*)> OnDataChange;  // field, or null: the whole record
    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&)> OnUpdateData;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The data set's state, dsInactive without an enabled data set.
    TDataSetState State() const;
    // Puts the data set into edit state when AutoEdit allows (as an editor does on a key press).
    void Edit();

    void AddObserver(IDataSetObserver* observer);
    void RemoveObserver(IDataSetObserver* observer);

private:
    friend class TDataSet;
    void DataEvent(TDataEvent event, TField* field);
    void NotifyObservers(TDataEvent event, TField* field);
    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState lastState_ = TDataSetState::dsInactive;
    std::vector<IDataSetObserver*> observers_;
    int notifying_ = 0;
};

}  // namespace velto
