// TMediatorDataModule: the one central data module. It owns the two database connections, the
// settings store, the dictionary, the unit converter, the shared model tables ("General",
// "Risks", the model's own view of "Risks", "ID"), the region list and the diabetes switch; the
// other modules reach them through the global MediatorDataModule. The module holds no window:
// what it has to ask or show goes through the prompt interface.
#pragma once

#include "core/base/Dictionary.h"
#include "core/data/BuildDataModule.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/SVTable.h"
#include "core/settings/SVSettings.h"
#include "expr/NlExpr.h"
#include "units/VTUnitCnv.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TMediatorDataModule : public TBuildDataModule {
public:

    // Registers as the global MediatorDataModule (there is one at a time), prepares the
    // connections (database names "ApplicationAlias" and "PatientAlias", the installation's
    // password as "PASSWORD" when one is configured), the switch suffixes "_P"/"_D", the
    // process-wide decimal separator from the number format node and the dictionary file.
    explicit TMediatorDataModule(TComponent* owner = nullptr);
    ~TMediatorDataModule() override;

    TDatabase& Database() { return *database_; }
    TDatabase& PatientDatabase() { return *patientDatabase_; }
    TNlDictionary& MainDictionary() { return *mainDictionary_; }
    TSVSettings& Settings() { return *settings_; }
    TSVTable& UnitCnv() { return *unitCnv_; }
    TNlExprSource& ExprSource() { return *exprSource_; }
    TUnitConverter& UnitConverter() { return *unitConverter_; }
    TSVTable& General() { return *general_; }
    TSVRiskTable& Risks() { return *risks_; }
    TSVRiskTable& CalcRisks() { return *calcRisks_; }
    TSVTable& ID() { return *id_; }
    TSVSwitch& DiabetesSwitch() { return *diabetesSwitch_; }
    TQuery& ISO() { return *iso_; }

    // Lines "code=language": one per enabled region in the region list's order.
    const std::vector<std::string>& LanguageMap() const { return languageMap_; }
    // Raised after the main dictionary changed its language.
    TSignal<TComponent&> OnLanguageChange;

    // Connects both databases (the model database through `alias`, the patient database through
    // "VeltoPatients", each keyed with the installation's password) and opens the shared tables.
    void OpenDatabases(const std::string& alias, bool activate);
    // The second half of OpenDatabases, for connections the caller has already set up (a file
    // given outright, a plain template): opens "Risks", the model's risks and "General", the
    // region list, builds the language map, then sets the unit converter and "ID" active.
    void OpenSharedTables(bool activate);

    std::string TranslateText(const std::string& text) const;
    std::string LanguageCode(int language) const;
    std::string CurrentLanguageCode() const;
    // The code of the current region: the region last made current by SetLanguageByIndex while
    // the dictionary still speaks its language, else CurrentLanguageCode. A region whose language
    // the dictionary lacks speaks the native language but stays itself ("de/de", not "en/gb").
    std::string CurrentRegionCode() const;
    int IndexOfLanguage(const std::string& code) const;
    // IndexOfLanguage of CurrentRegionCode.
    int CurrentLanguageIndex() const;
    // Makes the region of that line of LanguageMap current and switches the dictionary to its
    // language; a line number outside it raises the list index error.
    void SetLanguageByIndex(int index);
    // Stores the region at that line as the machine-wide default language (its own code, such as
    // "de/de") and then makes it current (SetLanguageByIndex); returns the code stored. Raises
    // Exception "The machine-wide settings file %s could not be written." when the setting did
    // not reach the file (for example without the right to write it); the current region and
    // language then stay as they were. A line number outside the map raises the list index error.
    std::string ChooseRegion(int index);
    // The region the program opens in: the stored default language when an enabled region has
    // it, else "en/gb" when enabled, else the first enabled region; "" when there is none.
    std::string DefaultRegionCode();
    // Makes DefaultRegionCode current (SetLanguageByIndex) and returns it; without regions nothing
    // changes and "" is returned.
    std::string ApplyDefaultRegion();
    // Replaces the list with the names of the enabled regions; returns CurrentLanguageIndex.
    int FillRegionNames(std::vector<std::string>& list);

    // "Expression" of the "ID" row with that name (ignoring case), or "Result := True".
    std::string GetIdExpression(const std::string& name);
    // "Pattern" of the "ID" row named by "General"."Validation", or "".
    std::string GetValidationPattern();

protected:
    // Makes the components with their settings but runs no creation handler: for a module that
    // brings its own (the region setup's).
    struct TComponentsOnly {};
    TMediatorDataModule(TComponent* owner, TComponentsOnly);
    // The program's creation handler: password, number format, print defaults, switch suffixes,
    // dictionary file.
    void RunCreateHandler();
    void BuildLanguageMap();

private:

    std::unique_ptr<TDatabase> database_, patientDatabase_;
    std::unique_ptr<TNlDictionary> mainDictionary_;
    TSignalConnection dictionaryLanguage_;
    std::unique_ptr<TSVSettings> settings_;
    std::unique_ptr<TSVTable> unitCnv_;
    std::unique_ptr<TNlExprSource> exprSource_;
    std::unique_ptr<TUnitConverter> unitConverter_;
    std::unique_ptr<TSVTable> general_;
    std::unique_ptr<TSVRiskTable> risks_, calcRisks_;
    std::unique_ptr<TSVTable> id_;
    std::unique_ptr<TSVSwitch> diabetesSwitch_;
    std::unique_ptr<TQuery> iso_;
    std::vector<std::string> languageMap_;
    std::string regionCode_;
};

// The one central module, or nullptr while none exists.
extern TMediatorDataModule* MediatorDataModule;

// The one central module; raises "The central data module does not exist." when there is none.
TMediatorDataModule& Mediator();
// The central module's settings store (raises when there is no central module).
TSVSettings& Settings();
// FillRegionNames of the central module.
int FillRegionList(std::vector<std::string>& list);

}  // namespace velto
