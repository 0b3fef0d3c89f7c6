// The data-module base: copying one in-memory table into another.
#include "core/data/BuildDataModule.h"

#include "core/data/ClientDataSet.h"

namespace velto {

void TBuildDataModule::CopyDataSet(TClientDataSet& destination, TClientDataSet& source) {
    try {
        destination.CloneData(source);
    } catch (const EAbort&) {
        throw;
    } catch (const Exception&) {
        // A source whose cursor no longer matches its records (a row vanished under it) is
        // read again once; whatever fails then is a real error.
        source.Refresh();
        destination.CloneData(source);
    }
}

void TBuildDataModule::AssignFrom(TBuildDataModule& /*other*/) {}

}  // namespace velto
