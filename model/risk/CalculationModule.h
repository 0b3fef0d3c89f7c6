// TCalculationModule: the risk model in force and the absolute-risk calculation. It opens
// the calculation models, the model's risk factors with their coefficients, groups and baseline
// survival, and the general settings, and links them so that moving to another calculation model
// shows that model's risks, coefficients and baseline (and the central module's view of the
// model's risks follows). The calculation works on a private snapshot of
// the current patient (CalcJournal), runs every active risk factor's compiled term twice (with
// the examination values and with the treatment goals), turns the two linear scores into the
// risk over the prediction years through the baseline survival of the group in use, and
// derives the number needed to treat. It offers the model texts their functions (CalcSource)
// and recomputes dependent treatment goals when a value changes.
#pragma once

#include "core/base/Signal.h"
#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"
#include "model/risk/VTExprList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto {

class TCountryModule;
class TJournalModule;

// Why a calculation gave no risk; None after one that did. When several reasons hold, the first
// in this order is told: no patient or examination, a condition of the patient the model is not
// made for (its "CalcExclusion" rows), a horizon the model lacks, no birth date, an age or end
// age outside its baseline, a value the model requires that the patient lacks (a term's Required).
enum class TNotCalculated { None, NoExamination, Condition, Horizon, NoBirthDate, Age, Missing };

// What one calculation of the snapshot's current journal gives for one horizon. Not calculated,
// the risks are 0, or for an age outside the baseline the risks computed anyway (not valid).
struct TRiskCalculation {
    bool Calculated = false;
    TNotCalculated Reason = TNotCalculated::None;
    // The model's own sentence (native text) when the reason is Condition.
    std::string ConditionReason;
    // The region's name of the first value a term required and the patient lacks (Missing).
    std::string MissingValue;
    // Today's risk and the risk under the treatment goals, in per cent over Years.
    double ExamRisk = 0, TreatRisk = 0;
    // 100 / (ExamRisk - TreatRisk) rounded, 0 when treatment lowers nothing or nothing was
    // calculated.
    double NumberNeededToTreat = 0;
    // The linear scores, and their positive terms only, with the examination values and with
    // the treatment goals.
    double ExamLinearSum = 0, TreatLinearSum = 0, ExamPositiveSum = 0, TreatPositiveSum = 0;
    int Years = 0;
    // The group of the model the figures are for.
    int Group = 0;
};

class TCalculationModule : public TBuildDataModule {
public:
    // Creates the tables, their fields and links; DoCreate opens them. Needs the central module
    // (its diabetes switch and its model risks).
    explicit TCalculationModule(TComponent* owner = nullptr);
    // Closes the model tables.
    ~TCalculationModule() override;

    // Opens CalcModel, Risks, RisksLookup, Values, Groups, Baseline and General in that order,
    // creates the snapshot, the function source with the risk functions and the expression
    // lists, and takes the prediction years.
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
    TSVValueTable& Values() { return *coefficients_; }
    // The groups of the model; the current row is the group in use.
    TSVTable& Groups() { return *groups_; }
    TDataSource& GroupsSource() { return *groupsSource_; }
    // Baseline survival of the current group ("Group;Age"), filtered on the current model.
    TSVBaselineTable& Baseline() { return *baseline_; }
    TSVTable& General() { return *general_; }

    // "CalcID" of the current CalcModel row (0 when there is none).
    int CalcID() const;

    // The private snapshot of the patient data the calculation reads.
    TJournalModule& CalcJournal();
    TNlExprSource& CalcSource() { return *calcSource_; }
    // Risk terms ("Expression") and treatment-goal rules ("Adjust") of the active risks.
    TExprList& ExprList() { return *exprList_; }
    TExprList& AdjustList() { return *adjustList_; }

    // Attaches the country module to this module and to the snapshot (not owned).
    void SetCountryModule(TCountryModule* country);
    TCountryModule* CountryModule() const { return countryModule_; }

    // The horizon Calculate calculates for (the country's after UpdatePredictionYears).
    int PredictionYears() const { return predictionYears_; }
    void SetPredictionYears(int years) { predictionYears_ = years; }
    // The calculation model LoadExpressions selects instead of the country's own (its
    // "CalcID"); 0 keeps the country's model. It stays in force when the diabetes switch
    // reloads the expressions.
    int ModelChoice = 0;
    // Which pass runs: the treatment goals (true) or the examination values.
    bool UseTreatment = false;
    bool AutoCalc = false;
    int CalcCount = 0;
    // Raised after a calculation that gave valid figures, and for every reason a calculation
    // found to give none.
    TSignal<TComponent&> OnCalculated, OnNotCalculated;

    using TNotCalculated = velto::TNotCalculated;
    // The figures of the last Calculate: the module's current ones. Before the first, and after
    // a calculation that raised, it holds no risk (calculated before the first, not after an
    // error).
    const TRiskCalculation& Current() const { return current_; }
    // The translated sentence for a reason: "Unable to calculate the risk. The patient has no
    // examination.", the current condition's sentence, "Unable to calculate the risk. The model
    // has no prediction for %s years." with PredictionYears, "Unable to calculate the risk. The
    // patient has no birth date.", the age sentence with AgeRange, or "Unable to calculate the
    // risk. The model needs a value for %s." with the missing value; empty for None.
    std::string NotCalculatedText(TNotCalculated reason);
    std::string NotCalculatedText() { return NotCalculatedText(current_.Reason); }
    // The first value a term's Required found missing in the calculation under way, or, for a
    // text run outside one, since the last was forgotten; a calculation's figures carry it as
    // MissingValue.
    const std::string& MissingValue() const { return missingValue_; }
    void ForgetMissingValue() { missingValue_.clear(); }

    // The compose row ("Compose id") of the group button in force: every calculation first
    // takes its group from that row's text evaluated for the snapshot's patient, so the group
    // follows the patient, its values and its examination. 0 leaves the group as SetGroup put it.
    int GroupCompose = 0;
    // The group GroupCompose's text gives for the snapshot's patient, rounded to a whole number;
    // none when GroupCompose is 0 or the country has no such row. Raises the text's error as
    // "Compose error <name>: <message>".
    std::optional<int> PatientGroup();
    // Evaluates the compose row of that id (of every type) on CalcSource into node; the empty
    // text when the country module or the row is missing. Raises "Compose error <name>: <message>"
    // when the text does not compile or run. The compose table keeps its row and selection.
    void EvaluateCompose(int composeId, TDataNode& node);

    // The figures for the snapshot's current journal at a horizon of `years`, in the group
    // GroupCompose gives the patient (raising its errors and SetGroup's, and the terms' errors).
    // A patient the model excludes (ModelExclusions), a negative horizon, one the model is not
    // defined for (ModelHorizons) or one longer than its baseline spans is not calculated and
    // gives both risks 0; an age or end age outside the baseline is not calculated either (the
    // risks computed anyway are not valid). The module stays as it was: its group, current
    // figures and horizon; no listener hears of it. The model texts see `years` as the horizon.
    TRiskCalculation CalculationFor(int years);
    // CalculationFor(PredictionYears()) made current, the patient's group kept selected; then
    // OnNotCalculated for every reason found (a second age check can fail after the first) or
    // OnCalculated.
    void Calculate();
    // Calculate when AutoCalc is set; counts the call either way.
    void AutoCalculate();
    // Selects the country's calculation model (ModelChoice instead when set and "CalcModel"
    // holds it), then recompiles ExprList and AdjustList from its risks (only with a country
    // module attached).
    void LoadExpressions();
    // The country's prediction years (0 without a country module).
    void UpdatePredictionYears();
    // The horizons "General"."Prediction" offers, one per element of its comma-separated text;
    // when the current model names the horizons it is defined for, only those among them.
    void PredictionChoices(std::vector<std::string>& list);
    // The horizons, in years, the current model is defined for (its "CalcHorizon" rows, in
    // ascending order); none when the model names none, or the database has no such table,
    // meaning every horizon.
    std::vector<int> ModelHorizons();
    // The conditions under which the current model gives no risk: its "CalcExclusion" rows,
    // each a risk, the stored value that excludes the patient and the sentence that says why;
    // none when the database has no such table.
    struct TExclusion {
        int RiskId = 0;
        double Value = 0;
        std::string Reason;
    };
    std::vector<TExclusion> ModelExclusions();

    // "Group" of the current Groups row; SetGroup moves there or raises.
    int GetGroup();
    void SetGroup(int group);
    // The ages the baseline covers for the prediction years: (first age, last age - years).
    std::pair<int, int> AgeRange();

    bool IsRiskEnabled(int riskId);
    // "Risk id" of the risk definition of that name (ignoring case), or -1.
    int RiskIdByName(const std::string& name);
    // The snapshot's stored value of the risk: the patient's base value, else the current
    // journal's examination value (the treatment goal while UseTreatment); -1 when neither
    // row exists, 0 for an empty value.
    double MeasureValue(int riskId);
    // The coefficient of that type for the group in use, 0 when the model has none. Types
    // beyond 1 Beta, 2 Const and 3 Inter are the model's own (the Coefficient function).
    double CoefficientValue(int riskId, int type);
    // The snapshot patient's age in whole years as the calculation uses it (the age override
    // when set, -1 without a birth date).
    int64_t CalculationAge();

    // Recomputes the goals that depend on the risk on the snapshot as its caller left it;
    // true when it changed a row of the snapshot (a goal or the BMI).
    bool ApplyTreatmentGoals(int riskId);
    // Writes the BMI of the snapshot's height and weight into the journal's BMI row.
    void UpdateBmi();
    // Takes over the other calculation module's selected group.
    void AssignFrom(TBuildDataModule& other) override;

private:
    // Moving to another model: Baseline and the central module's model risks show its rows.
    void CalcModelScrolled();
    void RegisterRiskFunctions();
    // CalculationFor with the group already selected; counts the reasons found in `refusals`.
    TRiskCalculation Compute(int years, int& refusals);
    // CalculationFor, leaving the patient's group selected when `keepGroup`.
    TRiskCalculation Evaluate(int years, bool keepGroup, int& refusals);
    // The horizon of the calculation under way, else PredictionYears.
    int YearsInUse() const { return evaluating_ ? *evaluating_ : predictionYears_; }
    // CoefficientValue without the cache.
    double ModelCoefficient(int riskId, int type);
    // Reads the current patient's base values and the current journal's examination values of
    // the snapshot into values_.
    void ReadSnapshotValues();
    // Empties the caches whose tables or selections changed since they were filled.
    void CheckCaches();
    // UpdateBmi; true when it wrote the BMI row.
    bool WriteBmi();

    // The model tables go last, after everything that reads them.
    std::unique_ptr<TSVTable> calcModel_;
    std::unique_ptr<TDataSource> calcModelSource_;
    std::unique_ptr<TSVRiskTable> risks_;
    std::unique_ptr<TDataSource> risksSource_;
    std::unique_ptr<TSVRiskTable> risksLookup_;
    std::unique_ptr<TSVValueTable> coefficients_;
    std::unique_ptr<TSVTable> groups_;
    std::unique_ptr<TDataSource> groupsSource_;
    std::unique_ptr<TSVBaselineTable> baseline_;
    std::unique_ptr<TSVTable> general_;
    int filteredCalcId_ = -1;  // the model the baseline filter was last set for

    TCountryModule* countryModule_ = nullptr;
    std::unique_ptr<TJournalModule> calcJournal_;
    std::unique_ptr<TNlExprSource> calcSource_;
    std::unique_ptr<TExprList> exprList_, adjustList_;
    std::vector<std::string> scratch_;
    // The stored values a calculation reads, taken from the snapshot when it starts: the terms
    // ask for the same few values over and over, and moving the snapshot's own cursors would
    // fill names, units and lookups on every move.
    struct TStoredValue {
        int RiskId = 0;
        bool Base = false;
        double Examination = 0, Treatment = 0;
    };
    std::vector<TStoredValue> values_;
    int predictionYears_ = 0;
    TRiskCalculation current_;
    std::optional<int> evaluating_;  // the horizon of a CalculationFor under way
    bool calculating_ = false;
    int64_t calculationAge_ = -1;  // the snapshot's age while calculating_
    // The first value a term required and the snapshot lacks, while calculating_.
    std::string missingValue_;
    // What the model tables answer does not change between calculations until the tables, the
    // model or the group change; each cache remembers what it was filled for.
    struct TModelCaches {
        uint64_t RisksVersion = ~0ull, ValuesVersion = ~0ull, BaselineVersion = ~0ull;
        int CalcID = -1, Group = -1, Years = -1;
        std::vector<std::pair<std::string, int>> Names;
        std::vector<std::pair<std::pair<int, int>, double>> Coefficients;  // (risk id, type)
        bool HorizonsKnown = false;
        std::vector<int> Horizons;
        bool ExclusionsKnown = false;
        std::vector<TExclusion> Exclusions;
        struct TBaselineEntry {
            int64_t Age;
            bool Has;
            double Value;
        };
        std::vector<TBaselineEntry> Baselines;
        bool RangeKnown = false;
        std::pair<int, int> Range;
    } caches_;
    // HasBaseline and BaselineValue of the group in use at an age, through the cache.
    TModelCaches::TBaselineEntry BaselineAt(int64_t age);

};

}  // namespace velto
