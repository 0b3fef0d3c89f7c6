// TBuildCountryDataModule: the country configuration of the model database. It opens the tables
// that describe how the program looks and behaves per country (the countries, the risk factors'
// names, pick definitions and display units, the text compositions, the risk-level colours), the
// risk factor definitions and the doctors of the patient database, keeps one country current,
// and answers the questions built on them: a risk factor's name in the country's language, the
// country's decimal separator and columns, the doctors' names and the translated fixed texts.
#pragma once

#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"
#include "core/settings/SVSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TDataSet;

class TBuildCountryDataModule : public TBuildDataModule, public IRiskNames {
public:
    // Creates and links the tables; DoCreate (CreateDataModule) opens them. Needs the central
    // module, whose diabetes switch and model risks the tables follow.
    explicit TBuildCountryDataModule(TComponent* owner = nullptr);
    // Closes the tables in the order Country, Compose, Names, Colors, Risks, RisksLookup,
    // NamesLookup, Doctors.
    ~TBuildCountryDataModule() override;

    // Opens Compose, Names, Colors, Risks, RisksLookup, NamesLookup, Doctors, Country.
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

private:
    std::unique_ptr<TSVCountryTable> country_;
    std::unique_ptr<TDataSource> countrySource_;
    std::unique_ptr<TSVComposeTable> compose_;
    std::unique_ptr<TSVNameTable> names_;
    std::unique_ptr<TSVTable> colors_;
    std::unique_ptr<TSVNameTable> namesLookup_;
    std::unique_ptr<TSVTable> doctors_;
    std::unique_ptr<TSVRiskTable> risks_;
    std::unique_ptr<TSVRiskTable> risksLookup_;
};

}  // namespace velto
