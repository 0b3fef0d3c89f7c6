// The module assembly's base: factories and the links every assembly makes.
#include "model/central/BuildMaterialDM.h"

#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"
#include "model/journal/VTWorkJournalDM.h"

namespace velto {

TBuildMaterialDataModule::TBuildMaterialDataModule(TComponent* owner) : TBuildDataModule(owner) {}

TBuildMaterialDataModule::~TBuildMaterialDataModule() {
    // The journal module reports to the calculator and both read the country module: the
    // journal module goes first, detached, so that closing its tables reaches no freed module.
    if (journalData_) journalData_->SetCalculator(nullptr);
    journalData_.reset();
    calculateData_.reset();
    countryData_.reset();
}

void TBuildMaterialDataModule::DoCreate() {
    TBuildDataModule::DoCreate();
    countryData_ = CreateCountryModule();
    journalData_ = CreateJournalModule();
    calculateData_ = CreateCalculateModule();
    if (journalData_) journalData_->SetCountryModule(countryData_.get());
    if (calculateData_) calculateData_->SetCountryModule(countryData_.get());
}

TSignalConnection TBuildMaterialDataModule::ConnectCountryChanged(TNotifyEvent listener) {
    return countryData_ ? countryData_->OnCountryChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TBuildMaterialDataModule::ConnectChanged(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TBuildMaterialDataModule::ConnectPatientScroll(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnPatientScroll.Connect(std::move(listener)) : TSignalConnection();
}

std::unique_ptr<TVTWorkCountryDataModule> TBuildMaterialDataModule::CreateCountryModule() { return nullptr; }
std::unique_ptr<TVTWorkJournalDataModule> TBuildMaterialDataModule::CreateJournalModule() { return nullptr; }
std::unique_ptr<TVTWorkCalculateDataModule> TBuildMaterialDataModule::CreateCalculateModule() { return nullptr; }

}  // namespace velto
