// The program's journal module: the diabetes switch follows the patient, copied examination
// values carry a mark until changed, a journal records the model it was made under, and the
// "Enabled" column of the calculation model is shown beside every value.
#include "model/journal/VTWorkJournalDM.h"

#include "core/base/ScopeGuard.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSetUtils.h"
#include "model/central/MediatorDM.h"
#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"

namespace velto {

namespace {

// The patient's diabetes flag: base value 1 diabetic, 0 not.
constexpr int kDiabetesRisk = 7;

void BindEnabled(TField& field, TDataSet* risks) {
    field.LookupDataSet = risks;
    field.KeyFields = "Risk id";
    field.LookupKeyFields = "Risk id";
    field.LookupResultField = "Enabled";
}

// Reopens an open table from its own records, so that changed lookups are read again without
// going back to the database.
void Reopen(TSVTable& table) {
    if (!table.Active()) return;
    const TDataPacket records = table.Data();
    table.SetData(records);
}

}  // namespace

TVTWorkJournalDataModule::TVTWorkJournalDataModule(TComponent* owner, bool snapshot)
    : TVVTWorkJournalDataModule(owner, snapshot) {
    // Patients in the order they were entered.
    Patient().SetIndexFieldNames("");
    // The diabetes flag has its own editor.
    Base().SetFilter("[Risk id] <> 7");
    Base().SetFiltered(true);
    BindEnabled(Base().CreateField<TBooleanField>("Enabled", TFieldKind::fkLookup), nullptr);
    BindEnabled(Exam().CreateField<TBooleanField>("Enabled", TFieldKind::fkLookup), nullptr);

    diabetesValue_ = std::make_unique<TQuery>(this);
    diabetesValue_->DatabaseName = "PatientAlias";
    diabetesValue_->SetSQL("SELECT \"Examination\" FROM Base WHERE \"Patient id\" = :PatientID and \"Risk id\" = 7");

    baseExamination_->OnChange = [this](TField& f) {
        if (f.DataSet()->FieldByName("Risk id").AsInteger() == 7) SetDiabetes(!f.IsNull() && f.AsFloat() == 1);
    };
    examExamination_->OnChange = [this](TField& f) {
        if (!Inserting()) f.DataSet()->FieldByName("Transferred").SetAsBoolean(false);
    };
    examExamination_->OnAlwaysGetText = [this](TField& f, std::string& text, bool displayText) {
        // Only the shown text carries the mark: the edit text is what the user types over.
        if (!displayText || HideTransferMark) return;
        const TField& transferred = f.DataSet()->FieldByName("Transferred");
        if (!transferred.IsNull() && transferred.AsBoolean()) text += " *";
    };
}

TVTWorkJournalDataModule::~TVTWorkJournalDataModule() = default;

void TVTWorkJournalDataModule::DoCreate() { TVVTWorkJournalDataModule::DoCreate(); }

void TVTWorkJournalDataModule::SetCalculator(TVTWorkCalculateDataModule* calculator) {
    TVVTWorkJournalDataModule::SetCalculator(calculator);
    TDataSet* risks = calculator ? &calculator->Risks() : nullptr;
    BindEnabled(Base().FieldByName("Enabled"), risks);
    BindEnabled(Exam().FieldByName("Enabled"), risks);
    Reopen(Base());
    Reopen(Exam());
}

void TVTWorkJournalDataModule::SetDiabetes(bool diabetic) {
    if (!OnDiabetesChanged.Connected() || !MediatorDataModule) return;
    TSVSwitch& sw = MediatorDataModule->DiabetesSwitch();
    if (diabetic == sw.Diabetes()) return;
    sw.SetDiabetes(diabetic);
    OnDiabetesChanged(*this);
}

bool TVTWorkJournalDataModule::PatientDiabetic() {
    if (Patient().IsEmpty()) return false;
    TQuery& q = *diabetesValue_;
    q.Close();
    q.ParamByName("PatientID").SetValue(Patient().FieldByName("Patient id").Value());
    q.Open();
    const bool diabetic = !q.IsEmpty() && !q.Fields()[0].IsNull() && q.Fields()[0].AsFloat() == 1;
    q.Close();
    return diabetic;
}

void TVTWorkJournalDataModule::SetPatientDiabetes(bool diabetic) {
    TSVTable& patient = Patient();
    if (!patient.Active() || patient.IsEmpty() || patient.State() == TDataSetState::dsInsert ||
        patient.FieldByName("Patient id").IsNull())
        Abort();
    const Variant patientId = patient.FieldByName("Patient id").Value();
    TSVTable& base = Base();
    PostIfEditing(base);  // a value typed into another row is kept
    // The flag's row is hidden from Base: shown for the scope, then the cursor goes back to the
    // row it was on (the filter comes back first).
    TKeepPosition keep(base);
    TKeepFilter filter(base);
    base.SetFiltered(false);
    const TScopeFail dropped([&base] { base.Cancel(); });
    if (base.Locate("Risk id", Variant(kDiabetesRisk))) {
        base.Edit();
    } else {
        base.Append();
        base.FieldByName("Patient id").SetAsVariant(patientId);
        base.FieldByName("Risk id").SetAsInteger(kDiabetesRisk);
    }
    base.FieldByName("Examination").SetAsFloat(diabetic ? 1 : 0);
    base.Post();
}

void TVTWorkJournalDataModule::PatientAfterScroll(TDataSet& dataSet) {
    TVVTWorkJournalDataModule::PatientAfterScroll(dataSet);
    // Only a module whose switch changes someone answers follows the patient's flag (SetDiabetes
    // does nothing without a listener), so the others need not look it up.
    if (Base().Active() && OnDiabetesChanged.Connected()) SetDiabetes(PatientDiabetic());
}

void TVTWorkJournalDataModule::JournalNewRecord(TDataSet& dataSet) {
    TVVTWorkJournalDataModule::JournalNewRecord(dataSet);
    if (Calculator()) dataSet.FieldByName("CalcID").SetAsInteger(Calculator()->CalcID());
}

void TVTWorkJournalDataModule::FillLocaleUnit(TDataSet& ds) {
    if (!CountryModule()) return;  // no names yet
    const std::string storeUnit = ds.FieldByName("StoreUnit").AsString();
    if (storeUnit.empty()) return;
    std::string displayUnit = ds.FieldByName("DisplayUnit").AsString();
    if (displayUnit.empty()) displayUnit = storeUnit;
    TField& name = ds.FieldByName("Locale name");
    name.SetAsString(name.AsString() + " (" + displayUnit + ")");
}

void TVTWorkJournalDataModule::BaseCalcFields(TDataSet& ds) {
    TVVTWorkJournalDataModule::BaseCalcFields(ds);
    FillLocaleUnit(ds);
}

void TVTWorkJournalDataModule::ExamCalcFields(TDataSet& ds) {
    TVVTWorkJournalDataModule::ExamCalcFields(ds);
    FillLocaleUnit(ds);
}

}  // namespace velto
