// TJournalModule: the program's journal module, one doctor's patient archive. It opens the patient tables (patients,
// their journals, base values and examination values) with the medication tables of the model
// database, links them master to detail, fills the calculated fields (names, age, the journal's
// position among the patient's journals), and keeps the tables consistent while the user inserts
// and deletes: a new patient gets its base values, a new journal its date, values and medication,
// and deleting a patient or journal removes what belongs to it. Every change ends in Changed,
// which hands a copy of the data to the calculation module.
//
// The stored values of base and examination rows are risk fields that show and take values in the
// country's display unit (the central unit converter does the arithmetic); values without unit go
// through the country module's pick texts. A patient's identity is checked against the country's
// identity rule, an expression that can ask for the identity built from the birth date and
// sequence id. The module follows the current patient's diabetes value with the central diabetes
// switch, marks examination values copied from the previous journal (" *" until they are
// changed), records the calculation model a journal was made under, hides the diabetes flag from
// the base values (it is edited on its own), and shows per risk whether the calculation model lets
// it be entered.
#pragma once

#include "core/base/Signal.h"
#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/Query.h"
#include "core/db/SVTable.h"
#include "units/VTConvertField.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto {

class TNlExprResult;
class TNlExprSource;
class TCalculationModule;
class TCountryModule;

// A medication item as lists show it: the name, then " (dose mg)" for doses below 1000 and
// " (dose/1000 g)" from 1000 on; no dose, no brackets.
std::string ItemFullName(const std::string& name, double dose);

class TJournalModule : public TBuildDataModule {
public:
    // `snapshot` makes a private copy for a calculation module: its tables open empty, without
    // reading the database, and get their records only through AssignFrom (posts into them
    // still write through).
    explicit TJournalModule(TComponent* owner = nullptr, bool snapshot = false);
    // Closes the tables.
    ~TJournalModule() override;

    // Switches unit conversion on (the unit tables open, the risk fields convert), then opens
    // the patient and medication tables.
    void DoCreate() override;

    TSVTable& Patient() { return *patient_; }
    TSVTable& Journal() { return *journal_; }
    TSVTable& Base() { return *base_; }
    TSVTable& Exam() { return *exam_; }
    TDataSource& PatientSource() { return *patientSource_; }
    TDataSource& JournalSource() { return *journalSource_; }
    // Medication: the catalogue ("Item", "ItemGroup" without their caption rows), the caption
    // rows themselves, the medication of the current journal ("ItemLink") and the items offered
    // for the current group (Link).
    TSVTable& Item() { return *item_; }
    TSVTable& Group() { return *group_; }
    TSVTable& ItemLable() { return *itemLable_; }
    TSVTable& GroupLable() { return *groupLable_; }
    TSVTable& JournalLink() { return *journalLink_; }
    TQuery& Link() { return *link_; }
    TDataSource& GroupSource() { return *groupSource_; }
    bool Snapshot() const { return snapshot_; }

    // ---- state ----
    int AgeOverride = 0;  // 0: none
    bool ApplyGoals = false;
    bool HideTransferMark = false;
    bool Inserting() const { return inserting_; }
    bool Deleting() const { return deleting_; }
    int LastJournalId() const { return lastJournalId_; }
    // Raised after the patient cursor moved (not while a patient is being inserted), after every
    // change Changed handles, and after the central diabetes switch flipped to follow the patient.
    TSignal<TDataSet&> OnPatientScroll, OnChanged;
    TSignal<TComponent&> OnDiabetesChanged;

    void SetCountryModule(TCountryModule* country);
    TCountryModule* CountryModule() const { return country_; }
    // Attaches the calculation module and binds the "Enabled" fields of Base and Exam to its
    // risks, reopening both tables.
    void SetCalculator(TCalculationModule* calculator);
    TCalculationModule* Calculator() const { return calculator_; }

    // Copies the records and current rows of Patient, Journal, Base and Exam from another
    // journal module (sharing its records), and its AgeOverride.
    void AssignFrom(TBuildDataModule& other) override;
    // The day ages are taken at: today.
    double ReferenceDate() const;
    // Base rows for a new patient: every visible, non-obsolete patient-level risk with its
    // default (risk 7 set to 1 when `diabetic`). The data set ends on its first row.
    void InitBase(TDataSet& dataSet, bool diabetic);
    // Values of a new journal, copied from the journal before it (or from journal 1).
    void InitExam();
    // Flips the central diabetes switch (and raises OnDiabetesChanged) when the value differs
    // from it and anyone listens to OnDiabetesChanged.
    void SetDiabetes(bool diabetic);
    // Whether the current patient's stored diabetes value (risk 7, hidden from Base) is 1.
    bool PatientDiabetic();
    // Stores the current patient's diabetes value: its base row of risk 7 becomes 1 (diabetic)
    // or 0, made when the patient has none. Like every base value it is written through at once,
    // switches the model's variant tables (SetDiabetes) and recalculates. Raises EAbort without
    // a stored patient (none, or one still being entered); database errors are raised with
    // Base as it was.
    void SetPatientDiabetes(bool diabetic);

    // AgeOverride when set; -1 without a birth date; else whole years up to ReferenceDate.
    int PatientAge() const;
    // Hands a copy of the data to the calculator and recalculates, then fires OnChanged.
    void Changed(TDataSet& dataSet);
    // After a posted base or examination value: the dependent treatment goals first when
    // ApplyGoals is set, then Changed.
    void ValueChanged(TDataSet& dataSet);
    // Appends the medication of LastJournalId to the new journal; clears LastJournalId.
    void CopyItemLinks();

    // A stored patient as the archive's unique key (birth date and sequence id) sees it.
    struct TPatientKey {
        int64_t PatientId = 0;
        std::string SequenceId;
    };
    // The stored patients born on `day` (whatever time of day their date was written with), in
    // sequence-id order, read from the database so that patients other users stored count too.
    // Raises EDatabaseError when the database cannot be read.
    std::vector<TPatientKey> PatientsBornOn(double day);
    // Raises Exception "The birth date %s is in the future." (translated, with the date) when the
    // current patient's birth date lies after today; every post of a patient checks it. The
    // patient's first and last name refuse a typed text longer than their column with
    // EConvertError "%s: '%s' is longer than %d characters." (the translated field name, the
    // text and the column's size) instead of keeping only its beginning.
    void CheckBirthDate();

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

private:
    // Ends an insert quietly: no scroll or change handling runs.
    void EndInsert() { inserting_ = false; }
    // Opens a table: from the database, or empty for a snapshot.
    void OpenTable(TSVTable& table);
    // OnPatientScroll, then the diabetes switch follows the patient's flag.
    void PatientAfterScroll(TDataSet& dataSet);
    // The archive's unique key (CheckPatientKey), then the identity rule of a stored patient.
    void PatientBeforePost(TDataSet& dataSet);
    // Birth date and sequence id name one patient: EKeyViolation when another has both; the
    // birth date must not lie in the future (CheckBirthDate). Nothing is checked in a snapshot
    // or without a birth date.
    void CheckPatientKey(TDataSet& dataSet);
    // A free date and the calculation model in force.
    void JournalNewRecord(TDataSet& dataSet);
    void ExamCalcFields(TDataSet& dataSet);
    void BaseCalcFields(TDataSet& dataSet);
    // The date of a new journal: today, or the first later day the patient has no journal on.
    double FreeJournalDate(double day);
    // The unit fields of a value row: the risk's store category, store unit, decimals and type,
    // and the country's display unit.
    void FillUnitFields(TDataSet& dataSet);
    void CreateUnitFields(TSVTable& table);
    void WireRiskField(TVTRiskField& field, TSVTable& table);
    // " (display unit)" after the locale name of a risk with units.
    void FillLocaleUnit(TDataSet& dataSet);

    TVTRiskField* baseExamination_ = nullptr;
    TVTRiskField* examExamination_ = nullptr;
    TVTRiskField* examTreatment_ = nullptr;

    // Changed, knowing whether the calculator's snapshot already holds this module's data.
    void Changed(TDataSet& dataSet, bool snapshotCurrent);
    void CreatePatientFields();
    void CreateJournalFields();
    void CreateValueFields();
    void CreateMedicationTables();
    void WireEvents();
    void JournalCalcFields(TDataSet& dataSet);
    void DeletePatientRows();
    void DeleteJournalRows();

    bool snapshot_;
    bool inserting_ = false;
    bool deleting_ = false;
    int lastJournalId_ = 0;
    TCountryModule* country_ = nullptr;
    TCalculationModule* calculator_ = nullptr;

    std::unique_ptr<TSVTable> patient_, journal_, base_, exam_;
    std::unique_ptr<TDataSource> patientSource_, journalSource_;
    std::unique_ptr<TSVTable> item_, group_, itemLable_, groupLable_, journalLink_;
    std::unique_ptr<TDataSource> groupSource_;
    std::unique_ptr<TQuery> link_;
    std::unique_ptr<TQuery> bornOn_;
    std::unique_ptr<TSVTable> storeUnits_, displayUnits_;
    std::unique_ptr<TNlExprSource> idExprSource_;
    std::unique_ptr<TNlExprResult> idExpr_;
    std::unique_ptr<TQuery> diabetesValue_;
};

}  // namespace velto
