// TBuildCalculateDataModule: the tables of the risk model in force. It opens the calculation
// models, the model's risk factors with their coefficients, groups and baseline survival, and
// the general settings, and links them so that moving to another calculation model shows that
// model's risks, coefficients and baseline (and the central module's view of the model's risks
// follows). The calculation itself is TVTWorkCalculateDataModule's.
#pragma once

#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"

#include <memory>
#include <utility>

namespace velto {

class TBuildCalculateDataModule : public TBuildDataModule {
public:
    // Creates the tables, their fields and links; DoCreate opens them. Needs the central module
    // (its diabetes switch and its model risks).
    explicit TBuildCalculateDataModule(TComponent* owner = nullptr);
    // Closes the model tables.
    ~TBuildCalculateDataModule() override;

    // Opens CalcModel, Risks, RisksLookup, Values, Groups, Baseline and General in that order.
    void DoCreate() override;

    // The calculation models; the current row selects the model whose rows the others show.
    TSVTable& CalcModel() { return *calcModel_; }
    TDataSource& CalcModelSource() { return *calcModelSource_; }
    // The current model's risk factors ("CalcID;Risk id"), with lookups into RisksLookup.
    TSVRiskTable& Risks() { return *risks_; }
    TDataSource& RisksSource() { return *risksSource_; }
    // The base risk definitions.
    TSVRiskTable& RisksLookup() { return *risksLookup_; }
    // The current model's coefficients ("CalcID;Risk Id;Type;Value id").
    TSVValueTable& Values() { return *values_; }
    // The groups of the model; the current row is the group in use.
    TSVTable& Groups() { return *groups_; }
    TDataSource& GroupsSource() { return *groupsSource_; }
    // Baseline survival of the current group ("Group;Age"), filtered on the current model.
    TSVBaselineTable& Baseline() { return *baseline_; }
    TSVTable& General() { return *general_; }

    // "CalcID" of the current CalcModel row (0 when there is none).
    int CalcID() const;

protected:
    // Moving to another model: Baseline and the central module's model risks show its rows.
    virtual void CalcModelScrolled();

private:
    std::unique_ptr<TSVTable> calcModel_;
    std::unique_ptr<TDataSource> calcModelSource_;
    std::unique_ptr<TSVRiskTable> risks_;
    std::unique_ptr<TDataSource> risksSource_;
    std::unique_ptr<TSVRiskTable> risksLookup_;
    std::unique_ptr<TSVValueTable> values_;
    std::unique_ptr<TSVTable> groups_;
    std::unique_ptr<TDataSource> groupsSource_;
    std::unique_ptr<TSVBaselineTable> baseline_;
    std::unique_ptr<TSVTable> general_;
    int filteredCalcId_ = -1;  // the model the baseline filter was last set for
};

}  // namespace velto
