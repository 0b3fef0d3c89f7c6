// TCountryModule: the country configuration of the model database, as the work window
// and the printed report use it. It opens the tables that describe how the program looks and
// behaves per country (the countries, the risk factors' names, pick definitions and display
// units, the text compositions, the risk-level colours), the risk factor definitions and the
// doctors of the patient database, keeps one country current, and answers the questions built on
// them: a risk factor's name in the country's language, the country's decimal separator and
// columns, the doctors' names and the translated fixed texts. It adds the current country's pick
// list, through which stored values of enumerated and ranged risk factors become the texts the
// user sees and chooses, and the texts typed or chosen become stored values again (read whole in
// the region's number format, refused when they cannot be a value of the risk, in the store unit,
// confirmed with the user when outside the risk's limits). When the current country changes, the
// pick list is rebuilt with the country's decimal separator and OnCountryChanged tells its
// listeners.
#pragma once

#include "core/base/Signal.h"
#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"
#include "core/settings/SVSettings.h"
#include "model/country/VTPickList.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TDataSet;
class TField;

class TCountryModule : public TBuildDataModule, public IRiskNames {
public:
    // Creates and links the tables; DoCreate (CreateDataModule) opens them. Needs the central
    // module, whose diabetes switch and model risks the tables follow.
    explicit TCountryModule(TComponent* owner = nullptr);
    // Closes the tables in the order Country, Compose, Names, Colors, Risks, RisksLookup,
    // NamesLookup, Doctors.
    ~TCountryModule() override;

    // Opens Compose, Names, Colors, Risks, RisksLookup, NamesLookup, Doctors, Country, builds
    // the pick list of the country the tables open on, and only then starts following country
    // changes, so that opening fires no OnCountryChanged.
    void DoCreate() override;

    TSVCountryTable& Country() { return *country_; }
    TDataSource& CountrySource() { return *countrySource_; }
    // Compose, Names and Colors show the current country's rows; Compose also follows the
    // diabetes switch.
    TSVComposeTable& Compose() { return *compose_; }
    TSVNameTable& Names() { return *names_; }
    TSVTable& Colors() { return *colors_; }
    // Every "Names" row of every country, ordered by "Country id;Risk id;Type".
    TSVNameTable& NamesLookup() { return *namesLookup_; }
    TSVTable& Doctors() { return *doctors_; }
    // The risk definitions with the calculated "Locale name" and the lookups "Active" and
    // "Visible" into the current model's risks.
    TSVRiskTable& Risks() { return *risks_; }
    // The risk definitions, plain, ordered by "Risk id".
    TSVRiskTable& RisksLookup() { return *risksLookup_; }

    // The risk's name in the current country's language; "(" internal name ")" when the
    // country has none; the id followed by "?" for a risk that is not defined; empty while the
    // names are closed.
    std::string LocaleName(int riskId) const override;
    // Sets the data set's "Locale name" from its "Risk id" when the data set is open (the
    // calculated-field handler of every table that shows risk names).
    void FillLocaleName(TDataSet& dataSet);
    // The first character of the country's "Separator name", or '\0' when it is empty.
    char CountrySeparator() const;
    // Moves Country to the row of the language code (ignoring case).
    bool LocateLanguage(const std::string& code);
    // Replaces the list with the names of the doctors as stored now, in table order (the table is
    // read again: the settings dialog writes it through its own). Database errors are raised.
    void FillDoctors(std::vector<std::string>& list);

    // ---- the fixed texts, translated ----
    std::string ExaminationText() const;
    std::string TreatmentGoalText() const;
    std::string AbsoluteRiskText() const;
    std::string RisksText() const;
    std::string MeasuresText() const;
    std::string InvalidPatientIdText() const;
    std::string RiskNotUsedText() const;
    // The sentence about the ages the model covers, filled with the two ages.
    std::string AgeRangeText(int low, int high) const;
    // The sentence about the prediction horizon, filled with the country's "PredictionYears".
    std::string PredictionText() const;

    // ---- the current country's columns ----
    int CountryId() const;
    std::string CountryName() const;
    std::string SeparatorName() const;
    std::string ISOLanguage() const;
    int CalcID() const;
    std::string ProgramTitle() const;
    std::string SplashTitle() const;
    std::string PrintTitle() const;
    std::string SplashMessage() const;
    std::string AboutMessage() const;
    int ScaleFactor() const;
    std::string HelpFile() const;
    bool Enabled() const;
    std::string BirthDateFormat() const;
    std::string PatientIdValidation() const;
    bool PatientIdAutoNumber() const;
    int PredictionYears() const;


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

private:
    // The pick list follows the current country: its separator and its entries.
    void CountryChanged();
    void CountryScrolled();

    std::unique_ptr<TSVCountryTable> country_;
    std::unique_ptr<TDataSource> countrySource_;
    std::unique_ptr<TSVComposeTable> compose_;
    std::unique_ptr<TSVNameTable> names_;
    std::unique_ptr<TSVTable> colors_;
    std::unique_ptr<TSVNameTable> namesLookup_;
    std::unique_ptr<TSVTable> doctors_;
    std::unique_ptr<TSVRiskTable> risks_;
    std::unique_ptr<TSVRiskTable> risksLookup_;
    std::unique_ptr<TPickList> pickList_;
    Variant lastCountryId_;  // the country the pick list was built for
};

}  // namespace velto
