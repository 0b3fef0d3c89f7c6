// TVTWorkCountryDataModule: the country module the work window and the printed report use. It
// adds the current country's pick list, through which stored values of enumerated and ranged
// risk factors become the texts the user sees and chooses, and the texts typed or chosen become
// stored values again (in the store unit, confirmed with the user when outside the risk's
// limits). When the current country changes, the pick list is rebuilt with the country's decimal
// separator and OnCountryChanged tells the window.
#pragma once

#include "model/BuildCountryDM.h"
#include "model/VTPickList.h"

#include <functional>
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
    // Stores the value of a typed or chosen text into the field. Through the risk's pick entry
    // the value is converted to the store unit when the field converts, and a value outside the
    // risk's limits is stored only when the user confirms it (otherwise the edit of the field's
    // record is cancelled); without a pick entry the text is read as a number. A text that is
    // not a number raises EConvertError with the translated "Not a valid number.".
    void SetValueText(const std::string& text, int riskId, TField& field);

    // Fired after Country moved to another country (not when it opens, nor when a move lands
    // on the country that was current already).
    std::function<void(TComponent& sender)> OnCountryChanged;

protected:
    // The pick list follows the current country: its separator and its entries.
    virtual void CountryChanged();

private:
    void CountryScrolled();
    std::unique_ptr<TPickList> pickList_;
    Variant lastCountryId_;  // the country the pick list was built for
};

}  // namespace velto
