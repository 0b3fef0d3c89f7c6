// TBuildMaterialDataModule: creates the country, journal and calculation modules that the work
// window and the report share, through factory operations a subclass overrides, and links them
// so that each knows the others it needs. A factory may return none: the modules that exist are
// linked, and a journal module without calculator only announces its changes.
#pragma once

#include "core/base/Signal.h"
#include "core/data/BuildDataModule.h"

#include <functional>
#include <memory>

namespace velto {

class TComponent;
class TDataSet;
class TVTWorkCountryDataModule;
class TVTWorkJournalDataModule;
class TVTWorkCalculateDataModule;

class TBuildMaterialDataModule : public TBuildDataModule {
public:
    using TNotifyEvent = std::function<void(TComponent& sender)>;
    using TDataSetNotify = std::function<void(TDataSet& dataSet)>;

    explicit TBuildMaterialDataModule(TComponent* owner = nullptr);
    ~TBuildMaterialDataModule() override;

    // Creates the three modules through the factories, then links them.
    void DoCreate() override;

    TVTWorkCountryDataModule* CountryData() const { return countryData_.get(); }
    TVTWorkJournalDataModule* JournalData() const { return journalData_.get(); }
    TVTWorkCalculateDataModule* CalculateData() const { return calculateData_.get(); }

    // Connects a listener to the country module's OnCountryChanged and the journal module's
    // OnChanged and OnPatientScroll; a module that does not exist hears nothing, and the
    // connection returned is empty.
    TSignalConnection ConnectCountryChanged(TNotifyEvent listener);
    TSignalConnection ConnectChanged(TDataSetNotify listener);
    TSignalConnection ConnectPatientScroll(TDataSetNotify listener);

protected:
    // Each returns a new module, or none; none here.
    virtual std::unique_ptr<TVTWorkCountryDataModule> CreateCountryModule();
    virtual std::unique_ptr<TVTWorkJournalDataModule> CreateJournalModule();
    virtual std::unique_ptr<TVTWorkCalculateDataModule> CreateCalculateModule();

    std::unique_ptr<TVTWorkCountryDataModule> countryData_;
    std::unique_ptr<TVTWorkJournalDataModule> journalData_;
    std::unique_ptr<TVTWorkCalculateDataModule> calculateData_;
};

}  // namespace velto
