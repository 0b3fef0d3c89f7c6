// TModuleAssembly: the program's assembly of its country, journal and calculation
// modules, which the work window and the report share. It creates them through factory
// operations a subclass may override, and links them so that each knows the others it needs: the
// journal module reports to the calculation module, whose snapshot and lookups follow the same
// country. A factory may return none: the modules that exist are linked, and a journal module
// without calculator only announces its changes. It answers a flip of the diabetes switch the
// same way for every user of the assembly (the work window, the tools).
#pragma once

#include "core/base/Signal.h"
#include "core/data/BuildDataModule.h"

#include <functional>
#include <memory>

namespace velto {

class TComponent;
class TDataSet;
class TCountryModule;
class TJournalModule;
class TCalculationModule;

class TModuleAssembly : public TBuildDataModule {
public:
    using TNotifyEvent = std::function<void(TComponent& sender)>;
    using TDataSetNotify = std::function<void(TDataSet& dataSet)>;

    explicit TModuleAssembly(TComponent* owner = nullptr);
    ~TModuleAssembly() override;

    // Creates the three modules through the factories, links them, and connects
    // ReloadExpressions to the journal module's OnDiabetesChanged, so that the diabetes switch
    // follows the current patient's diabetes value.
    void DoCreate() override;
    // Whether the assembly's own listener (ReloadExpressions) stays connected to the journal
    // module's OnDiabetesChanged; it is from DoCreate on. A user that calculates nothing turns it
    // off: with no other listener the diabetes switch then stays where it is from patient to
    // patient.
    void FollowPatientDiabetes(bool follow);

    TCountryModule* CountryData() const { return countryData_.get(); }
    TJournalModule* JournalData() const { return journalData_.get(); }
    TCalculationModule* CalculateData() const { return calculateData_.get(); }

    // Connects a listener to the country module's OnCountryChanged and the journal module's
    // OnChanged and OnPatientScroll; a module that does not exist hears nothing, and the
    // connection returned is empty.
    TSignalConnection ConnectCountryChanged(TNotifyEvent listener);
    TSignalConnection ConnectChanged(TDataSetNotify listener);
    TSignalConnection ConnectPatientScroll(TDataSetNotify listener);

    // The model's answer to a change of the country or a flip of the diabetes switch: the
    // calculation module compiles the expressions of the model and variant now in force
    // (expression errors propagate as LoadExpressions raises them). The work window's own
    // reaction to a country change calls this, as the assembly's diabetes listener does.
    void ReloadExpressions();

protected:
    // Each returns a new module (the program's own), or none.
    virtual std::unique_ptr<TCountryModule> CreateCountryModule();
    virtual std::unique_ptr<TJournalModule> CreateJournalModule();
    virtual std::unique_ptr<TCalculationModule> CreateCalculateModule();

private:
    std::unique_ptr<TCountryModule> countryData_;
    std::unique_ptr<TJournalModule> journalData_;
    std::unique_ptr<TCalculationModule> calculateData_;
    TSignalConnection diabetesReload_;
};

}  // namespace velto
