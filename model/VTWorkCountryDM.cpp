// The work window's country module: the pick list of the current country and the conversions
// between stored risk values and the texts shown and typed.
#include "model/VTWorkCountryDM.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "model/MediatorDM.h"
#include "units/VTConvertField.h"

namespace velto {

namespace {

// The message of a value text that is not a number. The dictionary holds it under a key; when
// no dictionary answers for the key, the English text stands in for it.
std::string NotValidNumberText() {
    const std::string key = "SNotValidNumber";
    std::string text = TranslateText(key);
    return text == key ? std::string("Not a valid number.") : text;
}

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
    if (OnCountryChanged) OnCountryChanged(*this);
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
    try {
        const TPickItem* item = pickList_->FindPick(riskId);
        if (!item) {
            field.SetAsFloat(StrToFloat(text));
            return;
        }
        double v = item->ValueOf(text);
        auto* riskField = dynamic_cast<TVTRiskField*>(&field);
        // A value chosen in the display unit is stored in the store unit.
        if (riskField && riskField->IsConvertActive())
            v = riskField->ConvertValue(riskField->GetDisplayUnit(), riskField->GetStoreUnit(), v);
        if (Settings().CheckRiskRange(riskId, this, v, riskField) == mrYes)
            field.SetAsFloat(v);
        else if (field.DataSet())
            field.DataSet()->Cancel();
    } catch (EConvertError& e) {
        e.SetMessage(NotValidNumberText());
        throw;
    }
}

}  // namespace velto
