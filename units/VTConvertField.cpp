// The converting float fields; see VTConvertField.h.
#include "units/VTConvertField.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "units/VTUnitCnv.h"

namespace velto {

// ---- TVTConvertFloatField -------------------------------------------------------------------

bool TVTConvertFloatField::IsValidChar(char32_t) const { return true; }

void TVTConvertFloatField::ConvertError(const std::string& text) const {
    throw EFieldConvertError(Name.empty() ? text : Format("%s: %s", Name, text));
}

void TVTConvertFloatField::GetText(std::string& text, bool displayText) const {
    TField& self = const_cast<TVTConvertFloatField&>(*this);
    if (IsConvertActive()) {
        const double value = ConvertValue(GetStoreUnit(), GetDisplayUnit(), AsFloat());
        // Rounded half away from zero to exactly the display decimals, as the pick texts show
        // values: cutting showed 5.9995 as 5.9 where it is 6.0 to one decimal.
        const int decimals = GetDisplayDecimals();
        text = decimals >= 0 ? FloatToStrFixed(value, decimals) : FormatFloat("#0.############", value);
    } else if (OnDeactiveGetText) {
        OnDeactiveGetText(self, text, displayText);
    } else {
        TFloatField::GetText(text, displayText);
    }
    if (OnAlwaysGetText) OnAlwaysGetText(self, text, displayText);
}

bool SplitTypedValue(const std::string& text, double& number, std::string& unit) {
    const std::string trimmed = Trim(text);
    auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ','; };
    size_t end = 0;
    while (end < trimmed.size() && numeric(trimmed[end])) ++end;
    // "1e22" is a number written with an exponent, not 1 in the unit "e22": it is refused whole.
    if (end > 0 && end + 1 < trimmed.size() && (trimmed[end] == 'e' || trimmed[end] == 'E') &&
        numeric(trimmed[end + 1]))
        while (end < trimmed.size() && (numeric(trimmed[end]) || trimmed[end] == 'e' || trimmed[end] == 'E')) ++end;
    double value = 0;
    if (!TryTypedStrToFloat(trimmed.substr(0, end), value)) return false;
    number = value;
    unit = Trim(trimmed.substr(end));
    return true;
}

void TVTConvertFloatField::SetTextValue(const std::string& text) {
    if (OnAlwaysSetText) OnAlwaysSetText(*this, Text());
    if (!IsConvertActive()) {
        if (OnDeactiveSetText)
            OnDeactiveSetText(*this, text);
        else
            TFloatField::SetTextValue(text);
        return;
    }
    if (OnActiveSetText)
        OnActiveSetText(*this, text);
    else
        SetConvertedText(text);
}

void TVTConvertFloatField::SetConvertedText(const std::string& text) {
    // A number, then optionally a unit: "201,08", "5.2 mmol/l", "-3mg/dl". A number part that
    // does not read is refused rather than taken as 0.
    double number = 0;
    std::string unit;
    if (!Trim(text).empty() && !SplitTypedValue(text, number, unit))
        throw EConvertError(Format(TranslateText("'%s' is not a valid floating point value"), Trim(text)));
    if (unit.empty()) unit = GetDisplayUnit();
    // Converted before anything is stored, so a failed conversion leaves the value as it was.
    SetAsFloat(ConvertValue(unit, GetStoreUnit(), number));
}

void TVTConvertFloatField::SetConverter(TUnitConverter* converter) { converter_.Set(converter); }

double TVTConvertFloatField::ConvertValue(const std::string& fromUnit, const std::string& toUnit, double value) const {
    const std::string category = GetStoreCategory();
    if (category.empty()) return value;
    // Without a converter there are no categories to find.
    const TUnitCategory* found = converter_ ? converter_->FindCategory(category) : nullptr;
    if (!found) throw EFieldConvertError("Category not found.");
    return found->Convert(fromUnit, toUnit, value);
}

static constexpr const char* SFieldsNotAssigned = "Display, Decimals, Category og Store field not assigned.";

bool TVTConvertFloatField::FieldEmpty(const TField* field) {
    if (!field || field->IsNull()) return true;
    return field->DataType() == TFieldType::ftString && field->AsString().empty();
}

int TVTConvertFloatField::GetDisplayDecimals() const {
    const TIntegerField* field = displayDecimalsField_.Get();
    return FieldEmpty(field) ? 0 : static_cast<int>(field->AsInteger());
}

std::string TVTConvertFloatField::GetDisplayUnit() const {
    const TStringField* field = displayUnitField_.Get();
    return FieldEmpty(field) ? GetStoreUnit() : field->AsString();
}

std::string TVTConvertFloatField::GetStoreCategory() const {
    if (!storeCategoryField_) ConvertError(SFieldsNotAssigned);
    return storeCategoryField_->AsString();
}

std::string TVTConvertFloatField::GetStoreUnit() const {
    if (!storeUnitField_) ConvertError(SFieldsNotAssigned);
    return storeUnitField_->AsString();
}

bool TVTConvertFloatField::IsConvertActive() const {
    return ConvertActive && converter_ && !FieldEmpty(storeCategoryField_.Get()) && !FieldEmpty(storeUnitField_.Get());
}

// ---- TVTRiskField ---------------------------------------------------------------------------

bool TVTRiskField::IsConvertActive() const {
    const TIntegerField* unitType = riskUnitTypeField_.Get();
    return TVTConvertFloatField::IsConvertActive() && !FieldEmpty(unitType) && unitType->AsInteger() == 1;
}

double TVTRiskField::StoreToDisplay(double value) {
    return IsConvertActive() ? ConvertValue(GetStoreUnit(), GetDisplayUnit(), value) : value;
}

}  // namespace velto
