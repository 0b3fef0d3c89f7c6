// TVTWorkMaterialDataModule: the program's assembly of its country, journal and calculation
// modules; it also makes the journal module report to the calculation module, whose snapshot
// and lookups follow the same country.
#pragma once

#include "model/BuildMaterialDM.h"

namespace velto {

class TVTWorkMaterialDataModule : public TBuildMaterialDataModule {
public:
    using TBuildMaterialDataModule::TBuildMaterialDataModule;
    void DoCreate() override;

protected:
    std::unique_ptr<TVTWorkCountryDataModule> CreateCountryModule() override;
    std::unique_ptr<TVTWorkJournalDataModule> CreateJournalModule() override;
    std::unique_ptr<TVTWorkCalculateDataModule> CreateCalculateModule() override;
};

}  // namespace velto
