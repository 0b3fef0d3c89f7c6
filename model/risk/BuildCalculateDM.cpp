// The model tables of the calculation and the links between them: the current calculation
// model selects the risks, coefficients and baseline rows in force.
#include "model/risk/BuildCalculateDM.h"

#include "core/base/Exceptions.h"
#include "model/central/MediatorDM.h"

#include <initializer_list>
#include <string>

namespace velto {

namespace {

const char* const kApplicationAlias = "ApplicationAlias";

template <class T>
std::unique_ptr<T> MakeTable(TComponent* owner, const char* name, const char* table, TSVSwitch* variants) {
    auto t = NewSVTable<T>(owner, name, kApplicationAlias, table);
    if (variants) {
        t->DiabetesDependant = true;
        t->SetSwitch(variants);
    }
    return t;
}

template <class F>
void AddLookup(TSVTable& table, TDataSet& lookup, const char* column) {
    TField& f = table.CreateField<F>(column, TFieldKind::fkLookup);
    f.LookupDataSet = &lookup;
    f.KeyFields = "Risk id";
    f.LookupKeyFields = "Risk id";
    f.LookupResultField = column;
}

}  // namespace

TBuildCalculateDataModule::TBuildCalculateDataModule(TComponent* owner) : TBuildDataModule(owner) {
    TSVSwitch* variants = &Mediator().DiabetesSwitch();

    calcModel_ = MakeTable<TSVTable>(this, "CalcModel", "CalcModel", nullptr);
    calcModel_->SetIndexFieldNames("CalcID");
    calcModelSource_ = std::make_unique<TDataSource>(calcModel_.get());
    calcModelSource_->Name = "CalcModelSource";

    risksLookup_ = MakeTable<TSVRiskTable>(this, "RisksLookup", "Risks", nullptr);
    risksLookup_->SetIndexFieldNames("Risk id");
    // Model texts name risks by their "Name" on every run; this index answers that by key.
    risksLookup_->AddIndex("NameIndex", "Name", ixCaseInsensitive);

    // The details keep their master's key first in their order, so following the master is a
    // range on that order.
    risks_ = MakeTable<TSVRiskTable>(this, "Risks", "Risks", variants);
    risks_->SetIndexFieldNames("CalcID;Risk id");
    risks_->SetMasterSource(calcModelSource_.get());
    risks_->SetMasterFields("CalcID");
    for (const char* column : {"Name", "Default"}) {
        TField& f = risks_->CreateField<TStringField>(column, TFieldKind::fkLookup, 50);
        f.LookupDataSet = risksLookup_.get();
        f.KeyFields = f.LookupKeyFields = "Risk id";
        f.LookupResultField = column;
    }
    {
        TField& f = risks_->CreateField<TStringField>("Dependent", TFieldKind::fkLookup, 100);
        f.LookupDataSet = risksLookup_.get();
        f.KeyFields = f.LookupKeyFields = "Risk id";
        f.LookupResultField = "Dependent";
    }
    AddLookup<TBooleanField>(*risks_, *risksLookup_, "Obsolete");
    for (const char* column : {"Group", "Type", "Decimals"}) AddLookup<TSmallintField>(*risks_, *risksLookup_, column);
    AddLookup<TIntegerField>(*risks_, *risksLookup_, "Color");
    for (const char* column : {"Min", "Max"}) AddLookup<TFloatField>(*risks_, *risksLookup_, column);
    risks_->CreateField<TStringField>("Locale name", TFieldKind::fkCalculated, 25);
    risksSource_ = std::make_unique<TDataSource>(risks_.get());
    risksSource_->Name = "RisksSource";

    values_ = MakeTable<TSVValueTable>(this, "Values", "Values", variants);
    values_->SetIndexFieldNames("CalcID;Risk Id;Type;Value id");
    values_->SetMasterSource(calcModelSource_.get());
    values_->SetMasterFields("CalcID");
    values_->SetFilterOptions(foCaseInsensitive);

    groups_ = MakeTable<TSVTable>(this, "Groups", "Group", variants);
    groupsSource_ = std::make_unique<TDataSource>(groups_.get());
    groupsSource_->Name = "GroupsSource";

    baseline_ = MakeTable<TSVBaselineTable>(this, "Baseline", "Baseline", variants);
    baseline_->SetMasterSource(groupsSource_.get());
    baseline_->SetMasterFields("Group");
    baseline_->SetFiltered(true);

    general_ = MakeTable<TSVTable>(this, "General", "General", nullptr);

    calcModel_->AfterScroll = [this](TDataSet&) { CalcModelScrolled(); };
}

TBuildCalculateDataModule::~TBuildCalculateDataModule() {
    calcModel_->AfterScroll = nullptr;
    // The masters go first so that no detail re-reads its range for a master on its way out.
    for (TDataSet* t : std::initializer_list<TDataSet*>{calcModel_.get(), groups_.get(), risks_.get(),
                                                        risksLookup_.get(), values_.get(), baseline_.get(),
                                                        general_.get()}) {
        try {
            t->Close();
        } catch (const Exception&) {
            // A table that cannot store its records in its cache is going away all the same.
        }
    }
    for (TClientDataSet* detail : std::initializer_list<TClientDataSet*>{risks_.get(), values_.get(), baseline_.get()})
        detail->SetMasterSource(nullptr);
    calcModelSource_->SetDataSet(nullptr);
    risksSource_->SetDataSet(nullptr);
    groupsSource_->SetDataSet(nullptr);
}

void TBuildCalculateDataModule::DoCreate() {
    TBuildDataModule::DoCreate();
    calcModel_->Open();
    risks_->Open();
    risksLookup_->Open();
    values_->Open();
    groups_->Open();
    baseline_->Open();
    general_->Open();
    // Opening CalcModel moved it before Baseline existed as an open table.
    CalcModelScrolled();
}

int TBuildCalculateDataModule::CalcID() const {
    if (!calcModel_->Active() || calcModel_->IsEmpty()) return 0;
    return static_cast<int>(calcModel_->FieldByName("CalcID").AsInteger());
}

void TBuildCalculateDataModule::CalcModelScrolled() {
    const int calcId = CalcID();
    if (calcId == filteredCalcId_) return;
    filteredCalcId_ = calcId;
    const std::string filter = "CalcID = " + std::to_string(calcId);
    baseline_->SetFilter(filter);
    TSVRiskTable& calcRisks = Mediator().CalcRisks();
    calcRisks.SetFilter(filter);
    calcRisks.SetFiltered(true);
}

}  // namespace velto
