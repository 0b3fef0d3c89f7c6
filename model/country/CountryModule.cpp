// The country module: its tables, how they follow the current country and the diabetes switch,
// the lookups built on them, the pick list of the current country and the conversions between
// stored risk values and the texts shown and typed.
#include "model/country/CountryModule.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "model/central/MediatorDM.h"
#include "units/VTConvertField.h"

#include <cmath>

namespace velto {

namespace {

const char* const kApplicationAlias = "ApplicationAlias";
const char* const kPatientAlias = "PatientAlias";

// The message of a value text that is not a number. The dictionary holds it under a key; when
// no dictionary answers for the key, the English text stands in for it.
std::string NotValidNumberText() {
    const std::string key = "SNotValidNumber";
    std::string text = TranslateText(key);
    return text == key ? std::string("Not a valid number.") : text;
}

constexpr int kEnumeratedRisk = 2;

// Typed values the country refuses, each naming the risk factor and what was typed.
constexpr const char* SValueMissing = "%s: a value must be typed.";
constexpr const char* SNotANumber = "%s: '%s' is not a number (the decimal separator is '%s').";
constexpr const char* SNotAChoice = "%s: '%s' is not one of the values to choose from.";
constexpr const char* SNotAbove = "%s: '%s' is not a possible value; it must be above %s.";
constexpr const char* SNotBelow = "%s: '%s' is not a possible value; it must be below %s.";

}  // namespace

TCountryModule::TCountryModule(TComponent* owner)
    : TBuildDataModule(owner), pickList_(std::make_unique<TPickList>()) {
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

TCountryModule::~TCountryModule() {
    Country().AfterScroll = nullptr;
    pickList_.reset();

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

void TCountryModule::DoCreate() {
    TBuildDataModule::DoCreate();
    compose_->Open();
    names_->Open();
    colors_->Open();
    risks_->Open();
    risksLookup_->Open();
    namesLookup_->Open();
    doctors_->Open();
    country_->Open();

    // The country the tables opened on needs its pick entries as much as any later one; only
    // the window's notification waits for a real change.
    CountryChanged();
    Country().AfterScroll = [this](TDataSet&) { CountryScrolled(); };
}

void TCountryModule::CountryScrolled() {
    const Variant id = Country().IsEmpty() ? Variant() : Country().FieldByName("Country id").Value();
    if (id == lastCountryId_) return;
    CountryChanged();
    OnCountryChanged(*this);
}

void TCountryModule::CountryChanged() {
    lastCountryId_ = Country().IsEmpty() ? Variant() : Country().FieldByName("Country id").Value();
    pickList_->Separator = CountrySeparator();
    pickList_->LoadPicks(Names(), RisksLookup());
}

std::vector<std::string> TCountryModule::PickValues(int riskId) const {
    const TPickItem* item = pickList_->FindPick(riskId);
    return item ? item->Values : std::vector<std::string>();
}

std::string TCountryModule::ValueText(int riskId, double x) const {
    const TPickItem* item = pickList_->FindPick(riskId);
    return item ? item->TextOf(x) : FloatToStr(x);
}

void TCountryModule::SetValueText(const std::string& text, int riskId, TField& field) {
    const std::string typed = Trim(text);
    const std::string name = LocaleName(riskId);
    auto* riskField = dynamic_cast<TVTRiskField*>(&field);
    const bool converts = riskField && riskField->IsConvertActive();
    if (typed.empty()) {
        // A value left as it was (empty) is no change; clearing one would be read as 0.
        if (field.IsNull()) return;
        throw EConvertError(Format(TranslateText(SValueMissing), name));
    }
    const TPickItem* item = pickList_->FindPick(riskId);
    double v = 0;
    if (item && item->RiskType == kEnumeratedRisk) {
        // An enumerated value is one of its texts; any other text would be stored as 0.
        bool known = false;
        for (const std::string& value : item->Values) known = known || AnsiSameText(value, typed);
        if (!known) throw EValueError(Format(TranslateText(SNotAChoice), name, typed));
        try {
            v = item->ValueOf(typed);
        } catch (EConvertError& e) {
            e.SetMessage(NotValidNumberText());
            throw;
        }
        // A value chosen in the display unit is stored in the store unit.
        if (converts) v = riskField->ConvertValue(riskField->GetDisplayUnit(), riskField->GetStoreUnit(), v);
    } else {
        std::string unit;
        bool read = false;
        if (converts) {
            read = SplitTypedValue(typed, v, unit);
        } else {
            // The list's texts may carry the unit name the list shows.
            std::string number = typed;
            if (item && !item->StoreUnit.empty() && number.size() > item->StoreUnit.size() &&
                AnsiSameText(std::string_view(number).substr(number.size() - item->StoreUnit.size()), item->StoreUnit))
                number = Trim(std::string_view(number).substr(0, number.size() - item->StoreUnit.size()));
            read = TryTypedStrToFloat(number, v);
        }
        if (!read)
            throw EConvertError(Format(TranslateText(SNotANumber), name, typed,
                                       std::string(1, FormatSettings().DecimalSeparator)));
        if (converts) {
            try {
                v = riskField->ConvertValue(unit.empty() ? riskField->GetDisplayUnit() : unit, riskField->GetStoreUnit(), v);
            } catch (EUnitConvertError& e) {
                e.SetMessage(name + ": " + e.Message());
                throw;
            }
        }
    }
    CheckPossibleValue(riskId, typed, v, riskField);
    if (Settings().CheckRiskRange(riskId, this, v, riskField) == mrYes)
        field.SetAsFloat(v);
    else if (field.DataSet())
        field.DataSet()->Cancel();
}

void TCountryModule::CheckPossibleValue(int riskId, const std::string& text, double value,
                                                  IDisplayConversion* display) {
    const std::string name = LocaleName(riskId);
    TSVRiskTable& risks = RisksLookup();
    // Model databases made before the absolute limits existed have no such columns.
    auto limit = [&](const char* column) {
        if (!risks.Active() || !risks.FindField(column)) return Variant();
        return risks.Lookup("Risk id", TVariants{Variant(riskId)}, column);
    };
    const Variant type = risks.Active() ? risks.Lookup("Risk id", TVariants{Variant(riskId)}, "Type") : Variant();
    const Variant low = limit("Absolute min"), high = limit("Absolute max");
    auto shown = [&](double bound) { return FloatToStr(display ? display->StoreToDisplay(bound) : bound); };
    if (!std::isfinite(value))
        throw EConvertError(Format(TranslateText(SNotANumber), name, text, std::string(1, FormatSettings().DecimalSeparator)));
    // A measurement is above 0 unless the model gives its own lower limit; an enumerated value
    // is a code, for which 0 is as good as any.
    const bool enumerated = !type.IsNull() && type.AsInteger() == kEnumeratedRisk;
    if (!low.IsNull() || !enumerated) {
        const double bound = low.IsNull() ? 0.0 : low.AsFloat();
        if (!(value > bound)) throw EValueError(Format(TranslateText(SNotAbove), name, text, shown(bound)));
    }
    if (!high.IsNull() && !(value < high.AsFloat()))
        throw EValueError(Format(TranslateText(SNotBelow), name, text, shown(high.AsFloat())));
}

// ---- tables and lookups ----------------------------------------------------------------------

std::string TCountryModule::LocaleName(int riskId) const {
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

void TCountryModule::FillLocaleName(TDataSet& dataSet) {
    if (!dataSet.Active()) return;
    dataSet.FieldByName("Locale name")
        .SetAsString(LocaleName(static_cast<int>(dataSet.FieldByName("Risk id").AsInteger())));
}

char TCountryModule::CountrySeparator() const {
    const std::string name = SeparatorName();
    return name.empty() ? '\0' : name[0];
}

bool TCountryModule::LocateLanguage(const std::string& code) { return country_->LocateLanguage(code); }

void TCountryModule::FillDoctors(std::vector<std::string>& list) {
    list.clear();
    // Doctors are added in the settings dialog through a table of its own: read them again.
    if (doctors_->Active()) doctors_->Refresh();
    TField& name = doctors_->FieldByName("Name");
    for (doctors_->First(); !doctors_->Eof(); doctors_->Next()) list.push_back(name.AsString());
}

// ---- texts ----

std::string TCountryModule::ExaminationText() const { return TranslateText("Examination"); }
std::string TCountryModule::TreatmentGoalText() const { return TranslateText("Treatment goal"); }
std::string TCountryModule::AbsoluteRiskText() const { return TranslateText("Absolute risk"); }
std::string TCountryModule::RisksText() const { return TranslateText("Risks"); }
std::string TCountryModule::MeasuresText() const { return TranslateText("Measures to follow"); }
std::string TCountryModule::InvalidPatientIdText() const { return TranslateText("Invalid patient id"); }
std::string TCountryModule::RiskNotUsedText() const {
    return TranslateText("Risk not used in calculation.");
}

std::string TCountryModule::AgeRangeText(int low, int high) const {
    return Format(TranslateText("Unable to calculate the risk. The age must be between %s and %s years!"),
                  IntToStr(low), IntToStr(high));
}

std::string TCountryModule::PredictionText() const {
    return Format(TranslateText("Risk estimation for the next %s years."), IntToStr(PredictionYears()));
}

// ---- the current country's columns ----

int TCountryModule::CountryId() const { return static_cast<int>(country_->FieldByName("Country id").AsInteger()); }
std::string TCountryModule::CountryName() const { return country_->FieldByName("Name").AsString(); }
std::string TCountryModule::SeparatorName() const {
    return country_->FieldByName("Separator name").AsString();
}
std::string TCountryModule::ISOLanguage() const { return country_->FieldByName("ISOLanguage").AsString(); }
int TCountryModule::CalcID() const { return static_cast<int>(country_->FieldByName("CalcID").AsInteger()); }
std::string TCountryModule::ProgramTitle() const { return country_->FieldByName("Program title").AsString(); }
std::string TCountryModule::SplashTitle() const { return country_->FieldByName("Splash title").AsString(); }
std::string TCountryModule::PrintTitle() const { return country_->FieldByName("Print title").AsString(); }
std::string TCountryModule::SplashMessage() const { return country_->FieldByName("SplashMessage").AsString(); }
std::string TCountryModule::AboutMessage() const { return country_->FieldByName("AboutMessage").AsString(); }
int TCountryModule::ScaleFactor() const {
    return static_cast<int>(country_->FieldByName("ScaleFactor").AsInteger());
}
std::string TCountryModule::HelpFile() const { return country_->FieldByName("HelpFile").AsString(); }
bool TCountryModule::Enabled() const { return country_->FieldByName("Enabled").AsBoolean(); }
std::string TCountryModule::BirthDateFormat() const {
    return country_->FieldByName("BirthDateFormat").AsString();
}
std::string TCountryModule::PatientIdValidation() const {
    return country_->FieldByName("PatientIdValidation").AsString();
}
bool TCountryModule::PatientIdAutoNumber() const {
    return country_->FieldByName("PatientIdAutoNumber").AsBoolean();
}
int TCountryModule::PredictionYears() const {
    return static_cast<int>(country_->FieldByName("PredictionYears").AsInteger());
}

}  // namespace velto
