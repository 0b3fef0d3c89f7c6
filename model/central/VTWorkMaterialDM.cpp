// The program's module assembly.
#include "model/central/VTWorkMaterialDM.h"

#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"
#include "model/journal/VTWorkJournalDM.h"

namespace velto {

void TVTWorkMaterialDataModule::DoCreate() {
    TBuildMaterialDataModule::DoCreate();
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
