// The work window's country module: the pick list of the current country and the conversions
// between stored risk values and the texts shown and typed.
#include "model/country/VTWorkCountryDM.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "model/central/MediatorDM.h"
#include "units/VTConvertField.h"

#include <cmath>

namespace velto {

namespace {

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

TVTWorkCountryDataModule::TVTWorkCountryDataModule(TComponent* owner)
    : TBuildCountryDataModule(owner), pickList_(std::make_unique<TPickList>()) {}

TVTWorkCountryDataModule::~TVTWorkCountryDataModule() {
    Country().AfterScroll = nullptr;
    pickList_.reset();
}

void TVTWorkCountryDataModule::DoCreate() {
    TBuildCountryDataModule::DoCreate();
    // The country the tables opened on needs its pick entries as much as any later one; only
    // the window's notification waits for a real change.
    CountryChanged();
    Country().AfterScroll = [this](TDataSet&) { CountryScrolled(); };
}

void TVTWorkCountryDataModule::CountryScrolled() {
    const Variant id = Country().IsEmpty() ? Variant() : Country().FieldByName("Country id").Value();
    if (id == lastCountryId_) return;
    CountryChanged();
    OnCountryChanged(*this);
}

void TVTWorkCountryDataModule::CountryChanged() {
    lastCountryId_ = Country().IsEmpty() ? Variant() : Country().FieldByName("Country id").Value();
    pickList_->Separator = CountrySeparator();
    pickList_->LoadPicks(Names(), RisksLookup());
}

std::vector<std::string> TVTWorkCountryDataModule::PickValues(int riskId) const {
    const TPickItem* item = pickList_->FindPick(riskId);
    return item ? item->Values : std::vector<std::string>();
}

std::string TVTWorkCountryDataModule::ValueText(int riskId, double x) const {
    const TPickItem* item = pickList_->FindPick(riskId);
    return item ? item->TextOf(x) : FloatToStr(x);
}

void TVTWorkCountryDataModule::SetValueText(const std::string& text, int riskId, TField& field) {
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

void TVTWorkCountryDataModule::CheckPossibleValue(int riskId, const std::string& text, double value,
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

}  // namespace velto
