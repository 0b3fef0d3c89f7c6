// TVTWorkCountryDataModule: the country module the work window and the printed report use. It
// adds the current country's pick list, through which stored values of enumerated and ranged
// risk factors become the texts the user sees and chooses, and the texts typed or chosen become
// stored values again (read whole in the region's number format, refused when they cannot be a
// value of the risk, in the store unit, confirmed with the user when outside the risk's limits). When the current country changes, the pick list is rebuilt with the country's decimal
// separator and OnCountryChanged tells its listeners.
#pragma once

#include "core/base/Signal.h"
#include "model/country/BuildCountryDM.h"
#include "model/country/VTPickList.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TField;

class TVTWorkCountryDataModule : public TBuildCountryDataModule {
public:
    explicit TVTWorkCountryDataModule(TComponent* owner = nullptr);
    ~TVTWorkCountryDataModule() override;

    // Opens the tables, builds the pick list of the country the tables open on, and only then
    // starts following country changes, so that opening fires no OnCountryChanged.
    void DoCreate() override;

    TPickList& PickList() { return *pickList_; }
    // The texts the risk's value is chosen from; empty when the risk has no pick entry.
    std::vector<std::string> PickValues(int riskId) const;
    // The pick entry's text for the stored value, or the value in the general float format.
    std::string ValueText(int riskId, double x) const;
    // Stores the value of a typed or chosen text into the field; every refusal leaves the field
    // as it was and names the risk factor (its locale name) and the text, translated:
    // - an enumerated risk's text must be one of its pick texts (ignoring case), else EValueError
    //   "%s: '%s' is not one of the values to choose from.";
    // - any other text is a number as the user types it (TryTypedStrToFloat), in a converting
    //   field optionally followed by a unit, else EConvertError "%s: '%s' is not a number (the
    //   decimal separator is '%s')."; a unit the risk's category cannot convert raises the unit
    //   converter's EUnitConvertError with the factor's name and ": " before its message;
    // - an empty text leaves an empty value as it is and otherwise raises EConvertError "%s: a
    //   value must be typed.";
    // - the value, in the store unit, must be possible (CheckPossibleValue);
    // - a value outside the risk's "Min" and "Max" is stored only when the user confirms it
    //   (the settings' range question); otherwise the edit of the field's record is cancelled.
    void SetValueText(const std::string& text, int riskId, TField& field);
    // Refuses a store-unit value that cannot be one of the risk's: not finite (EConvertError as
    // above), not above the risk's "Absolute min" (when the model gives none: not above 0, except
    // for an enumerated risk), or not below its "Absolute max"; EValueError "%s: '%s' is not a
    // possible value; it must be above %s." or "... below %s." with the factor's name, the text
    // and the limit, shown in the display unit through `display` when given.
    void CheckPossibleValue(int riskId, const std::string& text, double value, IDisplayConversion* display);

    // Fired after Country moved to another country (not when it opens, nor when a move lands
    // on the country that was current already).
    TSignal<TComponent&> OnCountryChanged;

protected:
    // The pick list follows the current country: its separator and its entries.
    virtual void CountryChanged();

private:
    void CountryScrolled();
    std::unique_ptr<TPickList> pickList_;
    Variant lastCountryId_;  // the country the pick list was built for
};

}  // namespace velto
