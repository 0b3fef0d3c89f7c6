// The program's module assembly: factories and the links between the modules.
#include "model/central/VTWorkMaterialDM.h"

#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"
#include "model/journal/VTWorkJournalDM.h"

namespace velto {

TVTWorkMaterialDataModule::TVTWorkMaterialDataModule(TComponent* owner) : TBuildDataModule(owner) {}

TVTWorkMaterialDataModule::~TVTWorkMaterialDataModule() {
    // The journal module reports to the calculator and both read the country module: the
    // journal module goes first, detached, so that closing its tables reaches no freed module.
    if (journalData_) journalData_->SetCalculator(nullptr);
    journalData_.reset();
    calculateData_.reset();
    countryData_.reset();
}

void TVTWorkMaterialDataModule::DoCreate() {
    TBuildDataModule::DoCreate();
    countryData_ = CreateCountryModule();
    journalData_ = CreateJournalModule();
    calculateData_ = CreateCalculateModule();
    if (journalData_) journalData_->SetCountryModule(countryData_.get());
    if (calculateData_) calculateData_->SetCountryModule(countryData_.get());
    if (journalData_) journalData_->SetCalculator(calculateData_.get());
    if (calculateData_) {
        calculateData_->CalcJournal().SetCountryModule(countryData_.get());
        calculateData_->SetCountryModule(countryData_.get());
    }
    FollowPatientDiabetes(true);
}

void TVTWorkMaterialDataModule::FollowPatientDiabetes(bool follow) {
    diabetesReload_.Disconnect();
    if (follow && journalData_)
        diabetesReload_ = journalData_->OnDiabetesChanged.Connect([this](TComponent&) { ReloadExpressions(); });
}

TSignalConnection TVTWorkMaterialDataModule::ConnectCountryChanged(TNotifyEvent listener) {
    return countryData_ ? countryData_->OnCountryChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TVTWorkMaterialDataModule::ConnectChanged(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TVTWorkMaterialDataModule::ConnectPatientScroll(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnPatientScroll.Connect(std::move(listener)) : TSignalConnection();
}

void TVTWorkMaterialDataModule::ReloadExpressions() {
    // The switch has already reopened the risk, coefficient and baseline tables on the other
    // variant; the compiled terms and goals are still those of the variant before.
    if (calculateData_) calculateData_->LoadExpressions();
}

std::unique_ptr<TVTWorkCountryDataModule> TVTWorkMaterialDataModule::CreateCountryModule() {
    return CreateDataModule<TVTWorkCountryDataModule>();
}

std::unique_ptr<TVTWorkJournalDataModule> TVTWorkMaterialDataModule::CreateJournalModule() {
    return CreateDataModule<TVTWorkJournalDataModule>();
}

std::unique_ptr<TVTWorkCalculateDataModule> TVTWorkMaterialDataModule::CreateCalculateModule() {
    return CreateDataModule<TVTWorkCalculateDataModule>();
}

}  // namespace velto
