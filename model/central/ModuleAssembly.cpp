// The program's module assembly: factories and the links between the modules.
#include "model/central/ModuleAssembly.h"

#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"

namespace velto {

TModuleAssembly::TModuleAssembly(TComponent* owner) : TBuildDataModule(owner) {}

TModuleAssembly::~TModuleAssembly() {
    // The journal module reports to the calculator and both read the country module: the
    // journal module goes first, detached, so that closing its tables reaches no freed module.
    if (journalData_) journalData_->SetCalculator(nullptr);
    journalData_.reset();
    calculateData_.reset();
    countryData_.reset();
}

void TModuleAssembly::DoCreate() {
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

void TModuleAssembly::FollowPatientDiabetes(bool follow) {
    diabetesReload_.Disconnect();
    if (follow && journalData_)
        diabetesReload_ = journalData_->OnDiabetesChanged.Connect([this](TComponent&) { ReloadExpressions(); });
}

TSignalConnection TModuleAssembly::ConnectCountryChanged(TNotifyEvent listener) {
    return countryData_ ? countryData_->OnCountryChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TModuleAssembly::ConnectChanged(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnChanged.Connect(std::move(listener)) : TSignalConnection();
}

TSignalConnection TModuleAssembly::ConnectPatientScroll(TDataSetNotify listener) {
    return journalData_ ? journalData_->OnPatientScroll.Connect(std::move(listener)) : TSignalConnection();
}

void TModuleAssembly::ReloadExpressions() {
    // The switch has already reopened the risk, coefficient and baseline tables on the other
    // variant; the compiled terms and goals are still those of the variant before.
    if (calculateData_) calculateData_->LoadExpressions();
}

std::unique_ptr<TCountryModule> TModuleAssembly::CreateCountryModule() {
    return CreateDataModule<TCountryModule>();
}

std::unique_ptr<TJournalModule> TModuleAssembly::CreateJournalModule() {
    return CreateDataModule<TJournalModule>();
}

std::unique_ptr<TCalculationModule> TModuleAssembly::CreateCalculateModule() {
    return CreateDataModule<TCalculationModule>();
}

}  // namespace velto
