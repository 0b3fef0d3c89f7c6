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
    // Links the modules, and connects ReloadExpressions to the journal module's
    // OnDiabetesChanged, so that the diabetes switch follows the current patient's diabetes value.
    void DoCreate() override;
    // Whether the assembly's own listener (ReloadExpressions) stays connected to the journal
    // module's OnDiabetesChanged; it is from DoCreate on. A user that calculates nothing turns it
    // off: with no other listener the diabetes switch then stays where it is from patient to
    // patient.
    void FollowPatientDiabetes(bool follow);

    // The model's answer to a change of the country or a flip of the diabetes switch: the
    // calculation module compiles the expressions of the model and variant now in force
    // (expression errors propagate as LoadExpressions raises them). The work window's own
    // reaction to a country change calls this, as the assembly's diabetes listener does.
    void ReloadExpressions();

protected:
    std::unique_ptr<TVTWorkCountryDataModule> CreateCountryModule() override;
    std::unique_ptr<TVTWorkJournalDataModule> CreateJournalModule() override;
    std::unique_ptr<TVTWorkCalculateDataModule> CreateCalculateModule() override;

private:
    TSignalConnection diabetesReload_;
};

}  // namespace velto
