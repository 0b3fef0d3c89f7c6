// TPatientExchangeDataModule: the exchange's own cursors on the patient archive (patients, their
// base values, journals and examination values) and on the medication tables of the model
// database, independent of the work window's. In export mode the medication of a journal is read
// with its group and item names; in import mode groups and items are found by name (and dose).
#pragma once

#include "core/data/BuildDataModule.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"

#include <map>
#include <memory>
#include <string>

namespace velto {

enum class TPatientExchangeMode { Export, Import };

class TPatientExchangeDataModule : public TBuildDataModule {
public:
    TPatientExchangeDataModule(TComponent* owner, TPatientExchangeMode mode);
    // Closes the tables, details first.
    ~TPatientExchangeDataModule() override;

    // Opens Patient, Base, Journal, Exam, RiskLookup, then JournalLink, Group and Item (the
    // table layer's errors when one cannot be read).
    void DoCreate() override;

    TPatientExchangeMode Mode() const { return mode_; }
    TSVTable& Patient() { return *patient_; }
    TSVTable& Base() { return *base_; }
    TSVTable& Journal() { return *journal_; }
    TSVTable& Exam() { return *exam_; }
    TSVRiskTable& RiskLookup() { return *riskLookup_; }
    TSVTable& JournalLink() { return *journalLink_; }
    TSVTable& Group() { return *group_; }
    TSVTable& Item() { return *item_; }

    // "Name" of the risk factor with that id; "" when there is none.
    std::string RiskName(int riskId) const;
    // "Risk id" of the risk factor of that name (ignoring case); -1 when there is none.
    int RiskIdByName(const std::string& name) const;
    // "ID" of the group of that name (exactly, else ignoring case); -1 when there is none.
    int GroupIdByName(const std::string& name);
    // "ID" of the item with that name whose dose equals the given one to four decimals; when
    // none does and the dose is 0, the first item of that name whatever its dose; -1 otherwise.
    int ItemIdByNameDose(const std::string& name, double dose);
    // Ends every edit or insert left open by a failed write, so the next patient starts clean.
    void CancelAll();
    // After a transaction of the patient database was rolled back: every edit and change still
    // pending is dropped and the patient tables and medication links are read again, so that
    // what the module holds is what the databases hold.
    void Reread();
    // The plausibility limits ("Min", "Max") of a risk factor; each is false when not set.
    bool RiskMin(int riskId, double& min);
    bool RiskMax(int riskId, double& max);

private:
    TPatientExchangeMode mode_;
    std::unique_ptr<TSVTable> patient_, base_, journal_, exam_;
    std::unique_ptr<TSVRiskTable> riskLookup_;
    std::unique_ptr<TSVTable> journalLink_, group_, item_;
    std::unique_ptr<TDataSource> patientSource_, journalSource_;
    std::map<int, std::string> riskNames_;
    std::map<std::string, int> riskIds_;  // upper-case name -> id
};

}  // namespace velto
