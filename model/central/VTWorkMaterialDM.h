// TVTWorkMaterialDataModule: the program's assembly of its country, journal and calculation
// modules; it also makes the journal module report to the calculation module, whose snapshot
// and lookups follow the same country, and answers a flip of the diabetes switch the same way
// for every user of the assembly (the work window, the tools).
#pragma once

#include "model/central/BuildMaterialDM.h"

namespace velto {

class TVTWorkMaterialDataModule : public TBuildMaterialDataModule {
public:
    using TBuildMaterialDataModule::TBuildMaterialDataModule;
    // Links the modules, and gives the journal module ReloadExpressions as its diabetes handler,
    // so that the diabetes switch follows the current patient's diabetes value.
    void DoCreate() override;

    // The model's answer to a change of the country or a flip of the diabetes switch: the
    // calculation module compiles the expressions of the model and variant now in force
    // (expression errors propagate as LoadExpressions raises them). The work window's own
    // reaction to either change calls this, as the default diabetes handler does.
    void ReloadExpressions();

protected:
    std::unique_ptr<TVTWorkCountryDataModule> CreateCountryModule() override;
    std::unique_ptr<TVTWorkJournalDataModule> CreateJournalModule() override;
    std::unique_ptr<TVTWorkCalculateDataModule> CreateCalculateModule() override;
};

}  // namespace velto
