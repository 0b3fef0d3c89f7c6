// TBuildDataModule: the base of every data module of the program. A data module is a component
// that owns data sets and wires their events; modules that can be copied (the journal module into
// the calculation snapshot, the calculation module's settings) copy their tables with
// CopyDataSet, which shares the records copy-on-write instead of duplicating them.
#pragma once

#include "core/base/Component.h"

#include <memory>
#include <utility>

namespace velto {

class TClientDataSet;

class TBuildDataModule : public TComponent {
public:
    explicit TBuildDataModule(TComponent* owner = nullptr) : TComponent(owner) {}

    // Makes `destination` a copy of the source's records (sharing its data packet) and moves it
    // to the source's current record. When that fails the source is refreshed once and the copy
    // repeated; a second failure is raised.
    virtual void CopyDataSet(TClientDataSet& destination, TClientDataSet& source);
    // Copies another module's data into this one; nothing here.
    virtual void AssignFrom(TBuildDataModule& other);

    // The creation handlers: run once the whole class chain is constructed, because a
    // constructor cannot reach the overrides of its derived classes (a derived module adds
    // fields to tables before the base opens them). Overrides call the inherited one first.
    virtual void DoCreate() {}
};

// Constructs a data module and runs its creation handlers.
template <class T, class... Args>
std::unique_ptr<T> CreateDataModule(Args&&... args) {
    auto module = std::make_unique<T>(std::forward<Args>(args)...);
    module->DoCreate();
    return module;
}

}  // namespace velto
