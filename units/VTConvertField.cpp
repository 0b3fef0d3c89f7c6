// The converting float fields; see VTConvertField.h.
#include "units/VTConvertField.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "units/VTUnitCnv.h"

#include <algorithm>

namespace velto {

// ---- TCustomConvertFloatField ---------------------------------------------------------------

bool TCustomConvertFloatField::IsValidChar(char32_t) const { return true; }

void TCustomConvertFloatField::ConvertError(const std::string& text) const {
    throw EFieldConvertError(Name.empty() ? text : Format("%s: %s", Name, text));
}

void TCustomConvertFloatField::GetText(std::string& text, bool displayText) const {
    TField& self = const_cast<TCustomConvertFloatField&>(*this);
    if (IsConvertActive()) {
        const double value = ConvertValue(GetStoreUnit(), GetDisplayUnit(), AsFloat());
        text = FormatFloat("#0.############", value);
        // Cut, not rounded, to the display decimals, so a shown value never claims more than
        // the stored one holds; shorter decimals stay as they are.
        const int decimals = GetDisplayDecimals();
        const size_t separator = text.find(FormatSettings().DecimalSeparator);
        if (decimals >= 0 && separator != std::string::npos)
            text.resize(std::min(text.size(), decimals == 0 ? separator : separator + 1 + static_cast<size_t>(decimals)));
    } else if (OnDeactiveGetText) {
        OnDeactiveGetText(self, text, displayText);
    } else {
        TFloatField::GetText(text, displayText);
    }
    if (OnAlwaysGetText) OnAlwaysGetText(self, text, displayText);
}

void TCustomConvertFloatField::SetTextValue(const std::string& text) {
    if (OnAlwaysSetText) OnAlwaysSetText(*this, Text());
    if (!IsConvertActive()) {
        if (OnDeactiveSetText)
            OnDeactiveSetText(*this, text);
        else
            TFloatField::SetTextValue(text);
        return;
    }
    // A number, then optionally a unit: "201,08", "5.2 mmol/l", "-3mg/dl".
    double number = 0;
    std::string unit;
    if (!text.empty()) {
        const std::string trimmed = Trim(text);
        const TFormatSettings& formats = FormatSettings();
        size_t end = 0;
        while (end < trimmed.size()) {
            const char c = trimmed[end];
            if (!((c >= '0' && c <= '9') || c == '-' || c == formats.DecimalSeparator || c == formats.ThousandSeparator))
                break;
            ++end;
        }
        // A number typed with a separator this region does not use ("5.4" where the separator
        // is ","), or a second one, is no number followed by a unit: it would be read as 5 in a
        // unit ".4". Told as a number this region cannot read, naming what was typed.
        size_t typed = end;
        while (typed < trimmed.size() &&
               ((trimmed[typed] >= '0' && trimmed[typed] <= '9') || trimmed[typed] == '.' || trimmed[typed] == ','))
            ++typed;
        // Likewise a number part that does not read ("5,4" where "," separates thousands): it
        // would be stored as 0.
        if (typed > end || (end > 0 && !TryStrToFloat(trimmed.substr(0, end), number)))
            throw EConvertError(Format(TranslateText("'%s' is not a valid floating point value"), trimmed.substr(0, typed)));
        unit = Trim(trimmed.substr(end));
    }
    if (unit.empty()) unit = GetDisplayUnit();
    // Converted before anything is stored, so a failed conversion leaves the value as it was.
    SetAsFloat(ConvertValue(unit, GetStoreUnit(), number));
}

// ---- TVTCustomUnitConverterFloatField -------------------------------------------------------

void TVTCustomUnitConverterFloatField::SetConverter(TUnitConverter* converter) { converter_.Set(converter); }

bool TVTCustomUnitConverterFloatField::IsConvertActive() const {
    return TCustomConvertFloatField::IsConvertActive() && converter_;
}

double TVTCustomUnitConverterFloatField::ConvertValue(const std::string& fromUnit, const std::string& toUnit,
                                                      double value) const {
    const std::string category = GetStoreCategory();
    if (category.empty()) return value;
    // Without a converter there are no categories to find.
    const TUnitCategory* found = converter_ ? converter_->FindCategory(category) : nullptr;
    if (!found) throw EFieldConvertError("Category not found.");
    return found->Convert(fromUnit, toUnit, value);
}

// ---- TVTConvertFloatField -------------------------------------------------------------------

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
    return TVTCustomConvertLinkFloatField::IsConvertActive() && !FieldEmpty(storeCategoryField_.Get()) &&
           !FieldEmpty(storeUnitField_.Get());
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
