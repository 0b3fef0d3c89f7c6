// The country configuration: its tables, how they follow the current country and the diabetes
// switch, and the lookups built on them.
#include "model/country/BuildCountryDM.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "model/central/MediatorDM.h"

namespace velto {

namespace {

const char* const kApplicationAlias = "ApplicationAlias";
const char* const kPatientAlias = "PatientAlias";

}  // namespace

TBuildCountryDataModule::TBuildCountryDataModule(TComponent* owner) : TBuildDataModule(owner) {
    TMediatorDataModule& mediator = Mediator();

    country_ = NewSVTable<TSVCountryTable>(this, "Country", kApplicationAlias, "Country");
    countrySource_ = std::make_unique<TDataSource>(country_.get());
    countrySource_->Name = "CountrySource";

    // The details keep their master's key first in their order, so following the master is a
    // range on that order.
    compose_ = NewSVTable<TSVComposeTable>(this, "Compose", kApplicationAlias, "Compose");
    compose_->DiabetesDependant = true;
    compose_->SetSwitch(&mediator.DiabetesSwitch());
    compose_->SetIndexFieldNames("Country id;Name");
    compose_->SetMasterSource(countrySource_.get());
    compose_->SetMasterFields("Country id");

    names_ = NewSVTable<TSVNameTable>(this, "Names", kApplicationAlias, "Names");
    names_->SetIndexFieldNames("Country id;Risk id;Type");
    names_->SetMasterSource(countrySource_.get());
    names_->SetMasterFields("Country id");

    colors_ = NewSVTable<TSVTable>(this, "Colors", kApplicationAlias, "Colors");
    colors_->SetIndexFieldNames("Country id;Max");
    colors_->SetMasterSource(countrySource_.get());
    colors_->SetMasterFields("Country id");

    namesLookup_ = NewSVTable<TSVNameTable>(this, "NamesLookup", kApplicationAlias, "Names");
    namesLookup_->SetIndexFieldNames("Country id;Risk id;Type");

    doctors_ = NewSVTable<TSVTable>(this, "Doctors", kPatientAlias, "Doctors");

    risks_ = NewSVTable<TSVRiskTable>(this, "Risks", kApplicationAlias, "Risks");
    risks_->CreateField<TStringField>("Locale name", TFieldKind::fkCalculated, 25);
    // Whether the current model uses and shows the risk comes from the model's own risk rows.
    for (const char* column : {"Active", "Visible"}) {
        TField& f = risks_->CreateField<TBooleanField>(column, TFieldKind::fkLookup);
        f.LookupDataSet = &mediator.CalcRisks();
        f.KeyFields = "Risk id";
        f.LookupKeyFields = "Risk id";
        f.LookupResultField = column;
    }
    risks_->OnCalcFields = [this](TDataSet& dataSet) { FillLocaleName(dataSet); };

    risksLookup_ = NewSVTable<TSVRiskTable>(this, "RisksLookup", kApplicationAlias, "Risks");
    risksLookup_->SetIndexFieldNames("Risk id");
}

TBuildCountryDataModule::~TBuildCountryDataModule() {
    // Country goes first so that no detail re-reads its range for a master on its way out.
    for (TDataSet* t : std::initializer_list<TDataSet*>{country_.get(), compose_.get(), names_.get(), colors_.get(),
                                                        risks_.get(), risksLookup_.get(), namesLookup_.get(),
                                                        doctors_.get()}) {
        try {
            t->Close();
        } catch (const Exception&) {
            // A table that cannot store its records in its cache is going away all the same.
        }
    }
    risks_->OnCalcFields = nullptr;
    for (TClientDataSet* detail : std::initializer_list<TClientDataSet*>{compose_.get(), names_.get(), colors_.get()})
        detail->SetMasterSource(nullptr);
    countrySource_->SetDataSet(nullptr);
}

void TBuildCountryDataModule::DoCreate() {
    TBuildDataModule::DoCreate();
    compose_->Open();
    names_->Open();
    colors_->Open();
    risks_->Open();
    risksLookup_->Open();
    namesLookup_->Open();
    doctors_->Open();
    country_->Open();
}

std::string TBuildCountryDataModule::LocaleName(int riskId) const {
    if (!namesLookup_->Active()) return "";
    // Without a current country no name is the country's own.
    const Variant country = country_->Active() && !country_->IsEmpty() ? country_->FieldByName("Country id").Value()
                                                                       : Variant();
    if (namesLookup_->FindKey({country, Variant(riskId), Variant(1)})) return namesLookup_->NameValue();
    if (risksLookup_->Active()) {
        Variant name = risksLookup_->Lookup("Risk id", {Variant(riskId)}, "Name");
        if (!name.IsNull()) return "(" + name.AsString() + ")";
    }
    return std::to_string(riskId) + "?";
}

void TBuildCountryDataModule::FillLocaleName(TDataSet& dataSet) {
    if (!dataSet.Active()) return;
    dataSet.FieldByName("Locale name")
        .SetAsString(LocaleName(static_cast<int>(dataSet.FieldByName("Risk id").AsInteger())));
}

char TBuildCountryDataModule::CountrySeparator() const {
    const std::string name = SeparatorName();
    return name.empty() ? '\0' : name[0];
}

bool TBuildCountryDataModule::LocateLanguage(const std::string& code) { return country_->LocateLanguage(code); }

void TBuildCountryDataModule::FillDoctors(std::vector<std::string>& list) {
    list.clear();
    // Doctors are added in the settings dialog through a table of its own: read them again.
    if (doctors_->Active()) doctors_->Refresh();
    TField& name = doctors_->FieldByName("Name");
    for (doctors_->First(); !doctors_->Eof(); doctors_->Next()) list.push_back(name.AsString());
}

// ---- texts ----

std::string TBuildCountryDataModule::ExaminationText() const { return TranslateText("Examination"); }
std::string TBuildCountryDataModule::TreatmentGoalText() const { return TranslateText("Treatment goal"); }
std::string TBuildCountryDataModule::AbsoluteRiskText() const { return TranslateText("Absolute risk"); }
std::string TBuildCountryDataModule::RisksText() const { return TranslateText("Risks"); }
std::string TBuildCountryDataModule::MeasuresText() const { return TranslateText("Measures to follow"); }
std::string TBuildCountryDataModule::InvalidPatientIdText() const { return TranslateText("Invalid patient id"); }
std::string TBuildCountryDataModule::RiskNotUsedText() const {
    return TranslateText("Risk not used in calculation.");
}

std::string TBuildCountryDataModule::AgeRangeText(int low, int high) const {
    return Format(TranslateText("Unable to calculate the risk. The age must be between %s and %s years!"),
                  IntToStr(low), IntToStr(high));
}

std::string TBuildCountryDataModule::PredictionText() const {
    return Format(TranslateText("Risk estimation for the next %s years."), IntToStr(PredictionYears()));
}

// ---- the current country's columns ----

int TBuildCountryDataModule::CountryId() const { return static_cast<int>(country_->FieldByName("Country id").AsInteger()); }
std::string TBuildCountryDataModule::CountryName() const { return country_->FieldByName("Name").AsString(); }
std::string TBuildCountryDataModule::SeparatorName() const {
    return country_->FieldByName("Separator name").AsString();
}
std::string TBuildCountryDataModule::ISOLanguage() const { return country_->FieldByName("ISOLanguage").AsString(); }
int TBuildCountryDataModule::CalcID() const { return static_cast<int>(country_->FieldByName("CalcID").AsInteger()); }
std::string TBuildCountryDataModule::ProgramTitle() const { return country_->FieldByName("Program title").AsString(); }
std::string TBuildCountryDataModule::SplashTitle() const { return country_->FieldByName("Splash title").AsString(); }
std::string TBuildCountryDataModule::PrintTitle() const { return country_->FieldByName("Print title").AsString(); }
std::string TBuildCountryDataModule::SplashMessage() const { return country_->FieldByName("SplashMessage").AsString(); }
std::string TBuildCountryDataModule::AboutMessage() const { return country_->FieldByName("AboutMessage").AsString(); }
int TBuildCountryDataModule::ScaleFactor() const {
    return static_cast<int>(country_->FieldByName("ScaleFactor").AsInteger());
}
std::string TBuildCountryDataModule::HelpFile() const { return country_->FieldByName("HelpFile").AsString(); }
bool TBuildCountryDataModule::Enabled() const { return country_->FieldByName("Enabled").AsBoolean(); }
std::string TBuildCountryDataModule::BirthDateFormat() const {
    return country_->FieldByName("BirthDateFormat").AsString();
}
std::string TBuildCountryDataModule::PatientIdValidation() const {
    return country_->FieldByName("PatientIdValidation").AsString();
}
bool TBuildCountryDataModule::PatientIdAutoNumber() const {
    return country_->FieldByName("PatientIdAutoNumber").AsBoolean();
}
int TBuildCountryDataModule::PredictionYears() const {
    return static_cast<int>(country_->FieldByName("PredictionYears").AsInteger());
}

}  // namespace velto
