// TVVTWorkJournalDataModule: the journal module with unit conversion and identity checks. The
// stored values of base and examination rows are risk fields that show and take values in the
// country's display unit (the central unit converter does the arithmetic); values without unit
// go through the country module's pick texts. A patient's identity is checked against the
// country's identity rule, an expression that can ask for the identity built from the birth date
// and sequence id.
#pragma once

#include "model/journal/BuildJournalDM.h"

#include <memory>
#include <string>

namespace velto {

class TNlExprSource;
class TNlExprResult;

class TVVTWorkJournalDataModule : public TBuildJournalDataModule {
public:
    explicit TVVTWorkJournalDataModule(TComponent* owner = nullptr, bool snapshot = false);
    ~TVVTWorkJournalDataModule() override;

    // Switches unit conversion on (the unit tables open, the risk fields convert), then opens
    // the tables.
    void DoCreate() override;

    // "RISKS" (units, decimals and type of every risk) and "NAMES" rows of type 3 (display
    // units); open while conversion is on.
    TSVTable& StoreUnits() { return *storeUnits_; }
    TSVTable& DisplayUnits() { return *displayUnits_; }
    TNlExprSource& IDExprSource() { return *idExprSource_; }
    TNlExprResult& IDExpr() { return *idExpr_; }

    // The birth date in the country's "BirthDateFormat" (letters d, m and y only), followed by
    // the sequence id.
    std::string GetIdentity();
    // Runs the country's identity rule. Expression errors propagate; other failures give false.
    bool ValidateIdentity();
    // Raises "Patient ID error" when the identity fails the rule.
    void CheckIdentity();

protected:
    void PatientBeforePost(TDataSet& dataSet) override;
    void BaseCalcFields(TDataSet& dataSet) override;
    void ExamCalcFields(TDataSet& dataSet) override;
    // The unit fields of a value row: the risk's store category, store unit, decimals and type,
    // and the country's display unit.
    void FillUnitFields(TDataSet& dataSet);

private:
    void CreateUnitFields(TSVTable& table);
    void WireRiskField(TVTRiskField& field, TSVTable& table);

    std::unique_ptr<TSVTable> storeUnits_, displayUnits_;
    std::unique_ptr<TNlExprSource> idExprSource_;
    std::unique_ptr<TNlExprResult> idExpr_;
};

}  // namespace velto
