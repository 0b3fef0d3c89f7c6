// Float fields that keep a value in its store unit but show and take it in a display unit.
// Reading the text converts the stored value to the display unit and rounds it to the display
// decimals; writing text reads a number, optionally followed by a unit, and stores it converted
// to the store unit. Where conversion does not apply the fields behave as plain float fields or
// hand the text work to their "deactive" events. A converting field converts through a unit
// converter and reads its units, category and decimals from other fields of the record; the risk
// field converts only risks with units.
#pragma once

#include "core/data/Fields.h"
#include "core/settings/SVSettings.h"

#include <string>

namespace velto {

class TUnitConverter;

// Splits a typed value into its number and its unit ("201,08 mg/dl", "-3mg/dl"): the number is
// the leading run of digits, signs and separators (an exponent such as "1e22" belongs to it),
// the unit the trimmed rest. Returns false, with number and unit untouched, when the number part
// is not a whole number as the user types it (TryTypedStrToFloat) or the text holds no number.
bool SplitTypedValue(const std::string& text, double& number, std::string& unit);

// Converts through a unit converter and reads its units, category and decimals from four other
// fields of the record.
class TVTConvertFloatField : public TFloatField {
public:
    TVTConvertFloatField() = default;

    // Conversion is used only while this is set (and IsConvertActive's other conditions hold).
    bool ConvertActive = false;
    // Called after the text was produced (converted or not) and may change it.
    TGetTextEvent OnAlwaysGetText;
    // Called before a text is stored, with the field's edit text before the change.
    TSetTextEvent OnAlwaysSetText;
    // Produce and take the text while conversion does not apply.
    TGetTextEvent OnDeactiveGetText;
    TSetTextEvent OnDeactiveSetText;
    // Takes a typed text while conversion applies, in place of the field's own reading: the
    // owner of the field checks typed values against what the field's risk allows.
    TSetTextEvent OnActiveSetText;

    // Not owned; forgotten when the converter is destroyed.
    TUnitConverter* Converter() const noexcept { return converter_.Get(); }
    void SetConverter(TUnitConverter* converter);
    // The referenced fields are not owned; each is forgotten when it is destroyed.
    TIntegerField* DisplayDecimalsField() const noexcept { return displayDecimalsField_.Get(); }
    void SetDisplayDecimalsField(TIntegerField* field) { displayDecimalsField_.Set(field); }
    TStringField* DisplayUnitField() const noexcept { return displayUnitField_.Get(); }
    void SetDisplayUnitField(TStringField* field) { displayUnitField_.Set(field); }
    TStringField* StoreCategoryField() const noexcept { return storeCategoryField_.Get(); }
    void SetStoreCategoryField(TStringField* field) { storeCategoryField_.Set(field); }
    TStringField* StoreUnitField() const noexcept { return storeUnitField_.Get(); }
    void SetStoreUnitField(TStringField* field) { storeUnitField_.Set(field); }

    // 0 when the decimals field is empty.
    int GetDisplayDecimals() const;
    // The store unit when the display unit field is empty.
    std::string GetDisplayUnit() const;
    // These two raise EFieldConvertError "Display, Decimals, Category og Store field not
    // assigned." when their field is unassigned.
    std::string GetStoreCategory() const;
    std::string GetStoreUnit() const;
    // ConvertActive, a converter, a store category and a store unit.
    virtual bool IsConvertActive() const;
    // value unchanged without a store category; else the category's conversion. Raises
    // EFieldConvertError "Category not found." when the converter lacks the category.
    double ConvertValue(const std::string& fromUnit, const std::string& toUnit, double value) const;

    // The field's own reading of a typed text while conversion applies (OnActiveSetText
    // unassigned): an empty text stores 0 converted from the display unit; a number part that
    // does not read raises EConvertError "'%s' is not a valid floating point value" with the
    // text; a unit the category cannot convert raises EUnitConvertError. Nothing changes on error.
    void SetConvertedText(const std::string& text);

    // Units are typed after the number, so every character is accepted.
    bool IsValidChar(char32_t c) const override;

protected:
    void GetText(std::string& text, bool displayText) const override;
    void SetTextValue(const std::string& text) override;
    // Raises EFieldConvertError with the text, after the field's component name when it has one.
    [[noreturn]] void ConvertError(const std::string& text) const;
    // Unassigned, null, or a string field holding an empty string.
    static bool FieldEmpty(const TField* field);

private:
    TWeakRef<TUnitConverter> converter_;
    TWeakRef<TIntegerField> displayDecimalsField_;
    TWeakRef<TStringField> displayUnitField_;
    TWeakRef<TStringField> storeCategoryField_;
    TWeakRef<TStringField> storeUnitField_;
};

// A risk-factor value: converted only when the risk's unit type is 1 (numeric with units). It
// also shows the range warning's bounds in the display unit.
class TVTRiskField : public TVTConvertFloatField, public IDisplayConversion {
public:
    // A small-integer field in practice; not owned, forgotten when it is destroyed.
    TIntegerField* RiskUnitTypeField() const noexcept { return riskUnitTypeField_.Get(); }
    void SetRiskUnitTypeField(TIntegerField* field) { riskUnitTypeField_.Set(field); }

    bool IsConvertActive() const override;
    // A store-unit value in the display unit while conversion is active, else unchanged.
    double StoreToDisplay(double value) override;

private:
    TWeakRef<TIntegerField> riskUnitTypeField_;
};

}  // namespace velto
