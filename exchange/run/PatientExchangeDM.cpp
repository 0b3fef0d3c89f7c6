// The patient exchange's cursors: tables, their order and master links, and the lookups of
// risk factors, medication groups and items by name.
#include "exchange/run/PatientExchangeDM.h"

#include "core/base/Formats.h"
#include "core/data/DataSetGuards.h"

#include <cmath>

namespace velto {

namespace {

constexpr const char* kPatientAlias = "PatientAlias";
constexpr const char* kApplicationAlias = "ApplicationAlias";

}  // namespace

TPatientExchangeDataModule::TPatientExchangeDataModule(TComponent* owner, TPatientExchangeMode mode)
    : TBuildDataModule(owner), mode_(mode) {
    Name = "PatientExchangeData";
    patient_ = NewSVTable(this, "Patient", kPatientAlias, "Patient");
    patient_->SetIndexFieldNames("Birth date;Sequence id");
    patient_->OnNewRecord = [](TDataSet& ds) {
        ds.FieldByName("Export").SetAsBoolean(false);
        ds.FieldByName("Test").SetAsBoolean(false);
    };
    patientSource_ = std::make_unique<TDataSource>(patient_.get());

    base_ = NewSVTable(this, "Base", kPatientAlias, "Base");
    base_->SetIndexFieldNames("Patient id;Risk id");
    base_->SetMasterFields("Patient id");
    base_->SetMasterSource(patientSource_.get());

    journal_ = NewSVTable(this, "Journal", kPatientAlias, "Journal");
    journal_->SetIndexFieldNames("Patient id;Date;Journal id");
    journal_->SetMasterFields("Patient id");
    journal_->SetMasterSource(patientSource_.get());
    journalSource_ = std::make_unique<TDataSource>(journal_.get());

    exam_ = NewSVTable(this, "Exam", kPatientAlias, "Exam");
    exam_->SetIndexFieldNames("Journal id;Risk id");
    exam_->SetMasterFields("Journal id");
    exam_->SetMasterSource(journalSource_.get());

    // The model's own risk factors, not a diabetes variant: names are the same in both.
    riskLookup_ = NewSVTable<TSVRiskTable>(this, "RiskLookup", kApplicationAlias, "Risks");
    riskLookup_->ReadOnly = true;

    journalLink_ = NewSVTable(this, "JournalLink", kApplicationAlias, "ItemLink");
    journalLink_->SetIndexFieldNames("JournalID;GroupID;ItemID");
    journalLink_->SetMasterFields("Journal id");
    journalLink_->SetMasterSource(journalSource_.get());

    group_ = NewSVTable(this, "Group", kApplicationAlias, "ItemGroup");
    item_ = NewSVTable(this, "Item", kApplicationAlias, "Item");
    group_->ReadOnly = true;
    item_->ReadOnly = true;
    if (mode_ == TPatientExchangeMode::Import) {
        group_->SetIndexFieldNames("Name");
        item_->SetIndexFieldNames("Name;Dose");
    } else {
        group_->SetIndexFieldNames("ID");
        item_->SetIndexFieldNames("ID");
    }
}

TPatientExchangeDataModule::~TPatientExchangeDataModule() {
    for (TDataSet* ds : {static_cast<TDataSet*>(item_.get()), static_cast<TDataSet*>(group_.get()),
                         static_cast<TDataSet*>(journalLink_.get()), static_cast<TDataSet*>(riskLookup_.get()),
                         static_cast<TDataSet*>(exam_.get()), static_cast<TDataSet*>(journal_.get()),
                         static_cast<TDataSet*>(base_.get()), static_cast<TDataSet*>(patient_.get())}) {
        try {
            ds->Close();
        } catch (const Exception&) {
            // A destructor must not throw; every write went through when it was posted.
        }
    }
}

void TPatientExchangeDataModule::DoCreate() {
    TBuildDataModule::DoCreate();
    patient_->Open();
    base_->Open();
    journal_->Open();
    exam_->Open();
    riskLookup_->Open();
    journalLink_->Open();
    group_->Open();
    item_->Open();
    for (riskLookup_->First(); !riskLookup_->Eof(); riskLookup_->Next()) {
        const int id = riskLookup_->RiskId();
        const std::string name = riskLookup_->FieldByName("Name").AsString();
        riskNames_.emplace(id, name);
        riskIds_.emplace(AnsiUpperCase(name), id);
    }
}

std::string TPatientExchangeDataModule::RiskName(int riskId) const {
    const auto it = riskNames_.find(riskId);
    return it == riskNames_.end() ? std::string() : it->second;
}

int TPatientExchangeDataModule::RiskIdByName(const std::string& name) const {
    const auto it = riskIds_.find(AnsiUpperCase(name));
    return it == riskIds_.end() ? -1 : it->second;
}

int TPatientExchangeDataModule::GroupIdByName(const std::string& name) {
    if (name.empty()) return -1;
    if (group_->Locate("Name", Variant(name)) || group_->Locate("Name", Variant(name), loCaseInsensitive))
        return static_cast<int>(group_->FieldByName("ID").AsInteger());
    return -1;
}

int TPatientExchangeDataModule::ItemIdByNameDose(const std::string& name, double dose) {
    if (name.empty()) return -1;
    // Doses travel with four decimals, so that is the precision they match with.
    const auto key = [](double value) { return std::llround(value * 10000.0); };
    int byName = -1;
    const TField& idField = item_->FieldByName("ID");
    const TField& nameField = item_->FieldByName("Name");
    const TField& doseField = item_->FieldByName("Dose");
    for (int pass = 0; pass < 2; ++pass) {
        for (item_->First(); !item_->Eof(); item_->Next()) {
            const std::string itemName = nameField.AsString();
            if (pass == 0 ? itemName != name : !AnsiSameText(itemName, name)) continue;
            const double itemDose = doseField.IsNull() ? 0.0 : doseField.AsFloat();
            if (key(itemDose) == key(dose)) return static_cast<int>(idField.AsInteger());
            if (byName < 0) byName = static_cast<int>(idField.AsInteger());
        }
        if (byName >= 0) break;
    }
    return key(dose) == 0 ? byName : -1;
}

void TPatientExchangeDataModule::CancelAll() {
    for (TDataSet* ds : {static_cast<TDataSet*>(journalLink_.get()), static_cast<TDataSet*>(exam_.get()),
                         static_cast<TDataSet*>(journal_.get()), static_cast<TDataSet*>(base_.get()),
                         static_cast<TDataSet*>(patient_.get())}) {
        if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) ds->Cancel();
    }
}

void TPatientExchangeDataModule::Reread() {
    CancelAll();
    for (TSVTable* t : {patient_.get(), base_.get(), journal_.get(), exam_.get(), journalLink_.get()}) {
        if (!t->Active()) continue;
        if (t->ChangeCount() > 0) t->CancelUpdates();
        t->Refresh();
    }
}

bool TPatientExchangeDataModule::RiskMin(int riskId, double& min) {
    if (!riskLookup_->Locate("Risk id", Variant(riskId))) return false;
    const TField& f = riskLookup_->FieldByName("Min");
    if (f.IsNull()) return false;
    min = f.AsFloat();
    return true;
}

bool TPatientExchangeDataModule::RiskMax(int riskId, double& max) {
    if (!riskLookup_->Locate("Risk id", Variant(riskId))) return false;
    const TField& f = riskLookup_->FieldByName("Max");
    if (f.IsNull()) return false;
    max = f.AsFloat();
    return true;
}

}  // namespace velto
