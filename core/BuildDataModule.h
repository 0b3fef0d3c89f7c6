// TBuildDataModule: the base of every data module of the program. A data module is a component
// that owns data sets and wires their events; modules that can be copied (the journal module into
// the calculation snapshot, the calculation module's settings) copy their tables with
// CopyDataSet, which shares the records copy-on-write instead of duplicating them.
#pragma once

#include "core/Component.h"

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
};

}  // namespace velto
