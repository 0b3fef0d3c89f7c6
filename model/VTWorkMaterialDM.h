// TVTWorkMaterialDataModule: the program's assembly of its country, journal and calculation
// modules; it also makes the journal module report to the calculation module, whose snapshot
// and lookups follow the same country, and answers a flip of the diabetes switch the same way
// for every user of the assembly (the work window, the tools).
#pragma once

#include "model/BuildMaterialDM.h"

namespace velto {

class TVTWorkMaterialDataModule : public TBuildMaterialDataModule {
public:
    using TBuildMaterialDataModule::TBuildMaterialDataModule;
    // Links the modules, and gives the journal module DiabetesChanged as its diabetes handler,
    // so that the diabetes switch follows the current patient's diabetes value.
    void DoCreate() override;

    // The model's answer to a flip of the diabetes switch: the calculation module compiles the
    // expressions of the variant now in force (expression errors propagate as LoadExpressions
    // raises them). A user that sets a diabetes handler of its own calls this from it.
    void DiabetesChanged();

protected:
    std::unique_ptr<TVTWorkCountryDataModule> CreateCountryModule() override;
    std::unique_ptr<TVTWorkJournalDataModule> CreateJournalModule() override;
    std::unique_ptr<TVTWorkCalculateDataModule> CreateCalculateModule() override;
};

}  // namespace velto
