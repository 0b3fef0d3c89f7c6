// The patient archive tables and the events that keep them consistent: new patients get their
// base values, new journals a free date, the previous journal's values and its medication;
// deletes take everything that belongs to a patient or journal with them; every change is handed
// to the calculation module. Then the unit conversion of the values and the patient identity
// check (the unit fields of every value row come from the risk definitions and the country's
// display units, the risk fields convert through the central unit converter, values without
// units go through the country module's texts), and the program's own rules: the diabetes switch
// follows the patient, copied examination values carry a mark until changed, a journal records
// the model it was made under, and the "Enabled" column of the calculation model is shown beside
// every value.
#include "model/journal/JournalModule.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSetUtils.h"
#include "expr/NlExpr.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"

#include <cctype>
#include <cmath>

namespace velto {

namespace {

constexpr const char* kPatientAlias = "PatientAlias";
constexpr const char* kApplicationAlias = "ApplicationAlias";
// The pseudo-journal whose medication links are the catalogue of items per group.
constexpr int kCatalogueJournal = 1;

constexpr const char* SNameTooLong = "%s: '%s' is longer than %d characters.";
constexpr const char* SBirthInFuture = "The birth date %s is in the future.";

// The number of characters of UTF-8 text (its bytes that start a character).
size_t Utf8CharCount(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Runs `body` with the data set's controls off and puts the cursor back where it was. Moving
// with controls off keeps detail data sets still; they follow once at the end.
template <class F>
void KeepPosition(TDataSet& ds, F&& body) {
    const TControlsDisabled quiet(ds);
    const TKeepPosition position(ds);
    body();
}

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

TJournalModule::TJournalModule(TComponent* owner, bool snapshot)
    : TBuildDataModule(owner), snapshot_(snapshot) {
    Name = "JournalData";
    patient_ = NewSVTable(this, "Patient", kPatientAlias, "Patient");
    patientSource_ = std::make_unique<TDataSource>(patient_.get());
    journal_ = NewSVTable(this, "Journal", kPatientAlias, "Journal");
    journalSource_ = std::make_unique<TDataSource>(journal_.get());
    base_ = NewSVTable(this, "Base", kPatientAlias, "Base");
    exam_ = NewSVTable(this, "Exam", kPatientAlias, "Exam");
    CreatePatientFields();
    CreateJournalFields();
    CreateValueFields();
    CreateMedicationTables();
    // A snapshot's records are copied in after every posted value and read by calculations,
    // which ask for stored values only: names, units and lookups are filled when read.
    if (snapshot_)
        for (TSVTable* table : {patient_.get(), journal_.get(), base_.get(), exam_.get()}) table->LazyCalcFields = true;

    WireEvents();

    // Unit conversion and the identity rule.
    storeUnits_ = NewSVTable(this, "StoreUnits", "ApplicationAlias", "RISKS");
    storeUnits_->CreateField<TIntegerField>("Risk id");
    storeUnits_->CreateField<TSmallintField>("Decimals");
    storeUnits_->CreateField<TStringField>("UnitCategory", TFieldKind::fkData, 30);
    storeUnits_->CreateField<TStringField>("UnitName", TFieldKind::fkData, 15);
    storeUnits_->CreateField<TSmallintField>("Type");
    storeUnits_->SetIndexFieldNames("Risk id");

    displayUnits_ = NewSVTable(this, "DisplayUnits", "ApplicationAlias", "NAMES");
    displayUnits_->SetFilter("Type = 3");
    displayUnits_->SetFiltered(true);
    displayUnits_->SetIndexFieldNames("Country id;Risk id;Type");

    CreateUnitFields(Base());
    CreateUnitFields(Exam());
    Base().CreateField<TFloatField>("_Examination", TFieldKind::fkCalculated);
    Exam().CreateField<TFloatField>("_Examination", TFieldKind::fkCalculated);
    Exam().CreateField<TFloatField>("_Treatment", TFieldKind::fkCalculated);
    WireRiskField(*baseExamination_, Base());
    WireRiskField(*examExamination_, Exam());
    WireRiskField(*examTreatment_, Exam());

    idExprSource_ = std::make_unique<TNlExprSource>();
    idExprSource_->FuncList().AddFunction("GetIdentity", 0,
                                          [this](TVarList&, TVarItem& result) { result.SetString(GetIdentity()); });
    idExpr_ = std::make_unique<TNlExprResult>();
    idExpr_->SetSource(idExprSource_.get());

    // The program's own rules.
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

TJournalModule::~TJournalModule() {
    // Details first, so that closing a master does not make them follow it on the way out.
    for (TDataSet* ds : {static_cast<TDataSet*>(link_.get()), static_cast<TDataSet*>(journalLink_.get()),
                         static_cast<TDataSet*>(itemLable_.get()), static_cast<TDataSet*>(groupLable_.get()),
                         static_cast<TDataSet*>(group_.get()), static_cast<TDataSet*>(item_.get()),
                         static_cast<TDataSet*>(exam_.get()), static_cast<TDataSet*>(base_.get()),
                         static_cast<TDataSet*>(journal_.get()), static_cast<TDataSet*>(patient_.get())}) {
        try {
            ds->Close();
        } catch (const Exception&) {
            // A destructor must not throw; a write refused on the way out stays refused.
        }
    }
}

void TJournalModule::CreatePatientFields() {
    TSVTable& p = *patient_;
    auto& id = p.CreateField<TAutoIncField>("Patient id");
    id.ReadOnly = true;
    p.CreateField<TStringField>("Identity", TFieldKind::fkData, 20);
    p.CreateField<TIntegerField>("Auto");
    p.CreateField<TDateTimeField>("Birth date").EditMask = "90/90/00;1;_";
    p.CreateField<TStringField>("Sequence id", TFieldKind::fkData, 4).EditMask = "0AA0;0;_";
    p.CreateField<TStringField>("First name", TFieldKind::fkData, 30);
    p.CreateField<TStringField>("Last name", TFieldKind::fkData, 30);
    // A typed name longer than its column is refused: the field would keep only its beginning.
    for (const char* name : {"First name", "Last name"})
        p.FieldByName(name).OnSetText = [](TField& field, const std::string& text) {
            if (Utf8CharCount(text) > static_cast<size_t>(field.Size()))
                throw EConvertError(Format(TranslateText(SNameTooLong), TranslateText(field.FieldName), text, field.Size()));
            field.SetAsString(text);
        };
    p.CreateField<TBooleanField>("Export").Required = true;
    p.CreateField<TBooleanField>("Test").Required = true;
    p.CreateField<TStringField>("FullName", TFieldKind::fkCalculated, 61);
    p.CreateField<TIntegerField>("Age", TFieldKind::fkCalculated);
    p.CreateField<TStringField>("CalcID", TFieldKind::fkCalculated, 30);
    p.SetIndexFieldNames("Birth date;Sequence id");
}

void TJournalModule::CreateJournalFields() {
    TSVTable& j = *journal_;
    j.CreateField<TAutoIncField>("Journal id").ReadOnly = true;
    j.CreateField<TIntegerField>("Patient id");
    j.CreateField<TDateTimeField>("Date").EditMask = "90-90-00;1;_";
    j.CreateField<TStringField>("Doctor", TFieldKind::fkData, 50);
    j.CreateField<TMemoField>("Memo");
    j.CreateField<TIntegerField>("CalcID");
    j.CreateField<TStringField>("RecordIndicator", TFieldKind::fkCalculated, 20);
    j.SetIndexFieldNames("Patient id;Date;Journal id");
    j.SetMasterFields("Patient id");
    j.SetMasterSource(patientSource_.get());
}

void TJournalModule::CreateValueFields() {
    TSVTable& b = *base_;
    b.CreateField<TIntegerField>("Patient id");
    b.CreateField<TIntegerField>("Risk id");
    baseExamination_ = &b.CreateField<TVTRiskField>("Examination");
    b.SetIndexFieldNames("Patient id;Risk id");
    b.SetMasterFields("Patient id");
    b.SetMasterSource(patientSource_.get());

    TSVTable& e = *exam_;
    e.CreateField<TIntegerField>("Journal id");
    e.CreateField<TIntegerField>("Risk id");
    examExamination_ = &e.CreateField<TVTRiskField>("Examination");
    examTreatment_ = &e.CreateField<TVTRiskField>("Treatment");
    e.CreateField<TBooleanField>("Transferred");
    e.SetIndexFieldNames("Journal id;Risk id");
    e.SetMasterFields("Journal id");
    e.SetMasterSource(journalSource_.get());
    baseExamination_->Name = "BaseExamination";
    examExamination_->Name = "ExamExamination";
    examTreatment_->Name = "ExamTreatment";
}

void TJournalModule::CreateMedicationTables() {
    item_ = NewSVTable(this, "Item", kApplicationAlias, "Item");
    item_->CreateField<TAutoIncField>("ID");
    item_->CreateField<TStringField>("Name", TFieldKind::fkData, 25);
    item_->CreateField<TFloatField>("Dose").DisplayLabel = "Dose (mg)";
    item_->SetFilter("ID > 1");
    item_->SetFiltered(true);
    item_->SetIndexFieldNames("Name;Dose");
    item_->Tag = 1;  // opened where the catalogue is edited, not with the module

    group_ = NewSVTable(this, "Group", kApplicationAlias, "ItemGroup");
    group_->CreateField<TAutoIncField>("ID");
    group_->CreateField<TStringField>("Name", TFieldKind::fkData, 25);
    group_->SetFilter("ID > 1");
    group_->SetFiltered(true);
    group_->SetIndexFieldNames("Name");
    groupSource_ = std::make_unique<TDataSource>(group_.get());

    itemLable_ = NewSVTable(this, "ItemLable", kApplicationAlias, "Item");
    itemLable_->SetFilter("ID = 1");
    itemLable_->SetFiltered(true);
    groupLable_ = NewSVTable(this, "GroupLable", kApplicationAlias, "ItemGroup");
    groupLable_->SetFilter("ID = 1");
    groupLable_->SetFiltered(true);

    journalLink_ = NewSVTable(this, "JournalLink", kApplicationAlias, "ItemLink");
    journalLink_->SetIndexFieldNames("JournalID;GroupID;ItemID");
    journalLink_->SetMasterFields("Journal id");
    journalLink_->SetMasterSource(journalSource_.get());

    link_ = std::make_unique<TQuery>(this);
    link_->Name = "Link";
    link_->DatabaseName = kApplicationAlias;
    link_->SetSQL(std::vector<std::string>{"SELECT JournalID, GroupID, ItemID, Name, Dose", "FROM ItemLink, Item",
                                           "WHERE JournalID = 1 and ", "GroupID = :ID and", "ID = ItemID",
                                           "ORDER BY ", "Name, Dose"});
    link_->CreateField<TStringField>("FullName", TFieldKind::fkCalculated, 40);
    link_->OnCalcFields = [](TDataSet& ds) {
        const TField& doseField = ds.FieldByName("Dose");
        ds.FieldByName("FullName").SetAsString(
            ItemFullName(ds.FieldByName("Name").AsString(), doseField.IsNull() ? 0 : doseField.AsFloat()));
    };
    // The items offered follow the current group.
    groupSource_->OnDataChange = [this](TDataSource&, TField*) {
        if (!group_->Active()) return;
        const Variant id = group_->IsEmpty() ? Variant() : group_->FieldByName("ID").Value();
        TParam& param = link_->ParamByName("ID");
        if (param.Bound() && param.Value() == id) return;
        param.SetValue(id);
    };

    // Caption rows and the reserved groups stay.
    item_->BeforeDelete = [](TDataSet& ds) {
        if (ds.FieldByName("ID").AsInteger() == 1) Abort();
    };
    group_->BeforeDelete = [](TDataSet& ds) {
        if (ds.FieldByName("ID").AsInteger() <= 2) {
            Prompt().ShowMessage(TranslateText("Reserved word must not be deleted!"));
            Abort();
        }
    };
}

void TJournalModule::WireEvents() {
    TSVTable& p = *patient_;
    p.OnNewRecord = [this](TDataSet& ds) {
        // A new record whose defaults fail is dropped without AfterCancel: the insert is over.
        const TScopeFail dropped([this] { EndInsert(); });
        ds.FieldByName("Export").SetAsBoolean(false);
        ds.FieldByName("Test").SetAsBoolean(false);
    };
    p.BeforeInsert = [this](TDataSet&) {
        if (group_->BeforeScroll) group_->BeforeScroll(*group_);
        inserting_ = true;
    };
    p.BeforePost = [this](TDataSet& ds) { PatientBeforePost(ds); };
    p.AfterPost = [this](TDataSet&) {
        // The insert ends with this post, also when filling in the new patient's rows fails.
        const TScopeExit endInsert([this] { EndInsert(); });
        patient_->Refresh();
        if (inserting_) InitBase(*base_, false);
    };
    p.AfterCancel = [this](TDataSet&) { EndInsert(); };
    p.BeforeDelete = [this](TDataSet&) {
        deleting_ = true;
        // AfterDelete, which ends the delete, does not come when removing the rows fails.
        const TScopeFail notDeleting([this] { deleting_ = false; });
        DeletePatientRows();
    };
    p.AfterDelete = [this](TDataSet&) {
        deleting_ = false;
        if (journal_->AfterScroll) journal_->AfterScroll(*journal_);
    };
    p.AfterScroll = [this](TDataSet& ds) { PatientAfterScroll(ds); };
    p.OnCalcFields = [this](TDataSet& ds) {
        ds.FieldByName("FullName").SetAsString(ds.FieldByName("First name").AsString() + " " +
                                               ds.FieldByName("Last name").AsString());
        ds.FieldByName("Age").SetAsInteger(PatientAge());
        const TField& birth = ds.FieldByName("Birth date");
        const std::string date = birth.IsNull() ? std::string() : DateToStr(birth.AsDateTime());
        ds.FieldByName("CalcID").SetAsString(date + "-" + ds.FieldByName("Sequence id").AsString());
    };

    TSVTable& j = *journal_;
    j.OnNewRecord = [this](TDataSet& ds) {
        // A new record whose defaults fail is dropped without AfterCancel: the insert is over.
        const TScopeFail dropped([this] { EndInsert(); });
        JournalNewRecord(ds);
    };
    j.BeforeInsert = [this](TDataSet&) {
        if (group_->BeforeScroll) group_->BeforeScroll(*group_);
        inserting_ = true;
        // A refused insert does not start, and nothing else would end it.
        const TScopeFail refused([this] { EndInsert(); });
        lastJournalId_ = 0;
        if (journal_->IsEmpty()) return;
        KeepPosition(*journal_, [this] {
            journal_->Last();
            lastJournalId_ = static_cast<int>(journal_->FieldByName("Journal id").AsInteger());
        });
    };
    j.AfterInsert = [](TDataSet& ds) { ds.Post(); };
    j.AfterPost = [this](TDataSet&) {
        // The insert ends with this post, also when filling in the new journal's rows fails.
        const TScopeExit endInsert([this] { EndInsert(); });
        journal_->Refresh();
        if (inserting_) {
            InitExam();
            CopyItemLinks();
        }
    };
    j.AfterCancel = [this](TDataSet&) { EndInsert(); };
    j.BeforeDelete = [this](TDataSet&) {
        deleting_ = true;
        // AfterDelete, which ends the delete, does not come when removing the rows fails.
        const TScopeFail notDeleting([this] { deleting_ = false; });
        DeleteJournalRows();
    };
    j.AfterDelete = [this](TDataSet&) {
        deleting_ = false;
        if (journal_->AfterScroll) journal_->AfterScroll(*journal_);
    };
    j.BeforeScroll = [this](TDataSet&) {
        if (inserting_ || deleting_) return;
        if (group_->BeforeScroll) group_->BeforeScroll(*group_);
    };
    j.AfterScroll = [this](TDataSet& ds) {
        if (inserting_ || deleting_) return;
        if (group_->AfterScroll) group_->AfterScroll(*group_);
        Changed(ds);
    };
    j.OnCalcFields = [this](TDataSet& ds) { JournalCalcFields(ds); };

    base_->AfterPost = [this](TDataSet& ds) {
        if (!inserting_) ValueChanged(ds);
    };
    base_->OnCalcFields = [this](TDataSet& ds) { BaseCalcFields(ds); };
    exam_->AfterPost = [this](TDataSet& ds) {
        if (!inserting_) ValueChanged(ds);
    };
    exam_->OnCalcFields = [this](TDataSet& ds) { ExamCalcFields(ds); };
}

void TJournalModule::OpenTable(TSVTable& table) {
    if (table.Active()) return;
    if (snapshot_)
        table.CreateDataSet();
    else
        table.Open();
}

void TJournalModule::DoCreate() {
    // Conversion is switched on as the module is loaded, before its creation handler opens the
    // tables, so that the first rows read already show display units.
    storeUnits_->Open();
    displayUnits_->Open();
    for (TVTRiskField* f : {baseExamination_, examExamination_, examTreatment_}) f->ConvertActive = true;
    TBuildDataModule::DoCreate();
    AgeOverride = 0;
    inserting_ = deleting_ = false;
    OpenTable(*patient_);
    OpenTable(*journal_);
    OpenTable(*base_);
    OpenTable(*exam_);
    // A snapshot only calculates: the medication is none of its business.
    if (snapshot_) return;
    group_->Open();
    link_->Open();
    journalLink_->Open();
    groupLable_->Open();
    itemLable_->Open();
}

void TJournalModule::SetCountryModule(TCountryModule* country) { country_ = country; }

void TJournalModule::SetCalculator(TCalculationModule* calculator) {
    calculator_ = calculator;
    TDataSet* risks = calculator ? &calculator->Risks() : nullptr;
    BindEnabled(Base().FieldByName("Enabled"), risks);
    BindEnabled(Exam().FieldByName("Enabled"), risks);
    Reopen(Base());
    Reopen(Exam());
}

void TJournalModule::AssignFrom(TBuildDataModule& other) {
    auto* source = dynamic_cast<TJournalModule*>(&other);
    if (!source) return;
    AgeOverride = source->AgeOverride;
    CopyDataSet(*patient_, *source->patient_);
    CopyDataSet(*journal_, *source->journal_);
    CopyDataSet(*base_, *source->base_);
    CopyDataSet(*exam_, *source->exam_);
}

void TJournalModule::SetDiabetes(bool diabetic) {
    if (!OnDiabetesChanged.Connected() || !MediatorDataModule) return;
    TSVSwitch& sw = MediatorDataModule->DiabetesSwitch();
    if (diabetic == sw.Diabetes()) return;
    sw.SetDiabetes(diabetic);
    OnDiabetesChanged(*this);
}

double TJournalModule::ReferenceDate() const { return Date(); }

int TJournalModule::PatientAge() const {
    if (AgeOverride != 0) return AgeOverride;
    const TField& birth = patient_->FieldByName("Birth date");
    const double born = birth.IsNull() ? 0 : birth.AsDateTime();
    if (born == 0) return -1;
    int by, bm, bd, ry, rm, rd;
    DecodeDate(born, by, bm, bd);
    DecodeDate(ReferenceDate(), ry, rm, rd);
    int age = ry - by;
    if (rm * 100 + rd < bm * 100 + bd) --age;
    return age;
}

void TJournalModule::Changed(TDataSet& dataSet) { Changed(dataSet, false); }

void TJournalModule::Changed(TDataSet& dataSet, bool snapshotCurrent) {
    if (calculator_) {
        if (!snapshotCurrent) calculator_->CalcJournal().AssignFrom(*this);
        calculator_->AutoCalculate();
    }
    OnChanged(dataSet);
}

void TJournalModule::ValueChanged(TDataSet& dataSet) {
    if (ApplyGoals && calculator_) {
        const int riskId = static_cast<int>(dataSet.FieldByName("Risk id").AsInteger());
        TJournalModule& snapshot = calculator_->CalcJournal();
        // The snapshot holds what the database holds, the value just posted included.
        snapshot.AssignFrom(*this);
        if (calculator_->ApplyTreatmentGoals(riskId)) {
            // The goals were written through from the snapshot: take its examination rows back
            // instead of reading the table again, and stay on the row the user was on.
            TVariants at;
            if (!exam_->IsEmpty())
                at = {exam_->FieldByName("Journal id").Value(), exam_->FieldByName("Risk id").Value()};
            CopyDataSet(*exam_, snapshot.Exam());
            if (!at.empty()) exam_->Locate("Journal id;Risk id", at);
        }
        // Both now hold the same records on the same patient and journal: no second copy.
        Changed(dataSet, true);
        return;
    }
    Changed(dataSet);
}

std::string ItemFullName(const std::string& name, double dose) {
    if (dose > 0 && dose < 1000) return name + " (" + FloatToStr(dose) + " mg)";
    if (dose >= 1000) return name + " (" + FloatToStr(dose / 1000) + " g)";
    return name;
}

void TJournalModule::PatientAfterScroll(TDataSet& dataSet) {
    OnPatientScroll(dataSet);
    // Only a module whose switch changes someone answers follows the patient's flag (SetDiabetes
    // does nothing without a listener), so the others need not look it up.
    if (Base().Active() && OnDiabetesChanged.Connected()) SetDiabetes(PatientDiabetic());
}

void TJournalModule::PatientBeforePost(TDataSet& dataSet) {
    CheckPatientKey(dataSet);
    if (!Inserting()) CheckIdentity();
}

void TJournalModule::CheckPatientKey(TDataSet& dataSet) {
    // Birth date and sequence id name one patient. The database's own unique index cannot tell
    // a blank sequence id from a missing one, nor a date written with a time of day from one
    // without, so the rule is kept here, for every way a patient is posted.
    const TField& birth = dataSet.FieldByName("Birth date");
    if (snapshot_ || birth.IsNull()) return;
    CheckBirthDate();
    const TField& id = dataSet.FieldByName("Patient id");
    const int64_t self = id.IsNull() ? 0 : id.AsInteger();
    const std::string sequence = Trim(dataSet.FieldByName("Sequence id").AsString());
    for (const TPatientKey& other : PatientsBornOn(birth.AsDateTime()))
        if (other.PatientId != self && Trim(other.SequenceId) == sequence) throw EKeyViolation();
}

void TJournalModule::CheckBirthDate() {
    const TField& birth = patient_->FieldByName("Birth date");
    // Nobody is born after today: such a date is a typing slip, and the age from it is negative.
    if (!birth.IsNull() && std::floor(birth.AsDateTime()) > Date())
        throw Exception(Format(TranslateText(SBirthInFuture), DateToStr(birth.AsDateTime())));
}

std::vector<TJournalModule::TPatientKey> TJournalModule::PatientsBornOn(double day) {
    if (!bornOn_) {
        bornOn_ = std::make_unique<TQuery>(this);
        bornOn_->DatabaseName = patient_->DatabaseName();
        // A range rather than an equation: the index serves it, and "1950-03-01" as well as
        // "1950-03-01 00:00:00" fall into it.
        bornOn_->SetSQL("SELECT \"Patient id\", \"Sequence id\" FROM \"Patient\" "
                        "WHERE \"Birth date\" >= :FromDay AND \"Birth date\" < :ToDay ORDER BY \"Sequence id\"");
    }
    TQuery& q = *bornOn_;
    q.Close();
    const double first = std::floor(day);
    q.ParamByName("FromDay").SetValue(Variant(FormatDateTime("yyyy-mm-dd", first)));
    q.ParamByName("ToDay").SetValue(Variant(FormatDateTime("yyyy-mm-dd", first + 1)));
    q.Open();
    std::vector<TPatientKey> keys;
    for (q.First(); !q.Eof(); q.Next())
        keys.push_back({q.Fields()[0].AsInteger(), q.Fields()[1].AsString()});
    q.Close();
    return keys;
}

double TJournalModule::FreeJournalDate(double day) {
    const Variant patientId = patient_->FieldByName("Patient id").Value();
    // A copy of the journals, so that the search moves no cursor the user sees.
    TClientDataSet copy;
    copy.CloneData(*journal_);
    while (!copy.Lookup("Patient id;Date", {patientId, Variant::DateTime(day)}, "Journal id").IsNull()) day += 1;
    return day;
}

void TJournalModule::JournalNewRecord(TDataSet& dataSet) {
    dataSet.FieldByName("Date").SetAsDateTime(FreeJournalDate(Date()));
    if (Calculator()) dataSet.FieldByName("CalcID").SetAsInteger(Calculator()->CalcID());
}

void TJournalModule::JournalCalcFields(TDataSet& ds) {
    TField& indicator = ds.FieldByName("RecordIndicator");
    if (ds.FieldByName("Journal id").IsNull()) return;
    // The journal table is a write-through image of the database, shown as the patient's range
    // in the order of date and id: the place in that range is the journal's position among the
    // patient's journals, found without asking the database on every record shown.
    const int position = journal_->RecNo();
    if (position < 0) return;
    indicator.SetAsString(Format("%d/%d", position, journal_->RecordCount()));
}

void TJournalModule::BaseCalcFields(TDataSet& ds) {
    FillUnitFields(ds);
    ds.FieldByName("_Examination").SetValue(baseExamination_->Value());
    FillLocaleUnit(ds);
}

void TJournalModule::ExamCalcFields(TDataSet& ds) {
    FillUnitFields(ds);
    ds.FieldByName("_Examination").SetValue(examExamination_->Value());
    ds.FieldByName("_Treatment").SetValue(examTreatment_->Value());
    FillLocaleUnit(ds);
}

void TJournalModule::DeletePatientRows() {
    TSVTable& b = *base_;
    const bool filtered = b.Filtered();
    {
        // The diabetes flag is hidden by the filter; it goes too.
        if (filtered) b.SetFiltered(false);
        const TScopeExit refilter([&b, filtered] {
            if (filtered) b.SetFiltered(true);
        });
        b.First();
        while (!b.IsEmpty()) b.Delete();
    }
    journal_->First();
    while (!journal_->IsEmpty()) journal_->Delete();
}

void TJournalModule::DeleteJournalRows() {
    exam_->First();
    while (!exam_->IsEmpty()) exam_->Delete();
    // The links of journal 1 are the medication catalogue, whatever journal of an old database
    // carries that number: they stay.
    if (journalLink_->Active() && journal_->FieldByName("Journal id").AsInteger() != kCatalogueJournal) {
        journalLink_->First();
        while (!journalLink_->IsEmpty()) journalLink_->Delete();
    }
}

void TJournalModule::InitBase(TDataSet& dataSet, bool diabetic) {
    if (country_) {
        // Defaults are model data, written with "." whatever the user's separator.
        TDecimalSeparatorGuard dot('.');
        TSVRiskTable& risks = country_->Risks();
        KeepPosition(risks, [&] {
            for (risks.First(); !risks.Eof(); risks.Next()) {
                if (!risks.IsVisibleBaseRisk()) continue;
                const int riskId = risks.RiskId();
                if (!dataSet.Locate("Risk id", Variant(riskId))) {
                    dataSet.Append();
                    dataSet.FieldByName("Risk id").SetAsInteger(riskId);
                } else {
                    dataSet.Edit();
                }
                TField& value = dataSet.FieldByName("Examination");
                if (riskId == 7 && diabetic)
                    value.SetAsFloat(1);
                else
                    value.SetAsString(risks.FieldByName("Default").AsString());
                dataSet.Post();
            }
        });
    }
    if (dataSet.Active()) dataSet.First();
}

void TJournalModule::InitExam() {
    if (!calculator_ || journal_->IsEmpty()) return;
    // The journal before the new one in the journal order; without one, the values of the
    // pseudo-journal 1.
    int previousId = kCatalogueJournal;
    KeepPosition(*journal_, [&] {
        journal_->Prior();
        if (!journal_->Bof()) previousId = static_cast<int>(journal_->FieldByName("Journal id").AsInteger());
    });
    TQuery previous;
    previous.DatabaseName = kPatientAlias;
    previous.SetSQL("SELECT \"Risk id\", \"Examination\", \"Treatment\" FROM Exam WHERE \"Journal id\" = :ID");
    previous.ParamByName("ID").SetAsInteger(previousId);
    previous.Open();

    TDecimalSeparatorGuard dot('.');
    TSVRiskTable& risks = calculator_->Risks();
    TSVTable& exam = *exam_;
    KeepPosition(risks, [&] {
        for (risks.First(); !risks.Eof(); risks.Next()) {
            if (!risks.IsVisibleExamRisk() || !risks.FieldByName("Enabled").AsBoolean()) continue;
            const int riskId = risks.RiskId();
            if (!exam.Locate("Risk id", Variant(riskId))) {
                exam.Append();
                exam.FieldByName("Risk id").SetAsInteger(riskId);
            } else {
                exam.Edit();
            }
            try {
                if (previous.Locate("Risk id", Variant(riskId))) {
                    exam.FieldByName("Examination").SetAsString(previous.FieldByName("Examination").AsString());
                    exam.FieldByName("Treatment").SetAsString(previous.FieldByName("Treatment").AsString());
                } else {
                    const std::string fallback = risks.FieldByName("Default").AsString();
                    exam.FieldByName("Examination").SetAsString(fallback);
                    exam.FieldByName("Treatment").SetAsString(fallback);
                }
                exam.FieldByName("Transferred").SetAsBoolean(true);
            } catch (const EAbort&) {
                throw;
            } catch (const Exception&) {
                // A value that does not convert leaves the row as far as it got.
            }
            exam.Post();
        }
    });
    exam.First();
}

void TJournalModule::CopyItemLinks() {
    if (lastJournalId_ == 0) return;
    if (journalLink_->Active()) {
        TQuery links;
        links.DatabaseName = kApplicationAlias;
        links.SetSQL("SELECT GroupID, ItemID FROM ItemLink WHERE JournalID = :ID");
        links.ParamByName("ID").SetAsInteger(lastJournalId_);
        links.Open();
        const Variant journalId = journal_->FieldByName("Journal id").Value();
        for (links.First(); !links.Eof(); links.Next()) {
            journalLink_->Append();
            journalLink_->FieldByName("JournalID").SetValue(journalId);
            journalLink_->FieldByName("GroupID").SetValue(links.FieldByName("GroupID").Value());
            journalLink_->FieldByName("ItemID").SetValue(links.FieldByName("ItemID").Value());
            journalLink_->Post();
        }
    }
    lastJournalId_ = 0;
}

// ---- unit conversion and identity --------------------------------------------------------

void TJournalModule::CreateUnitFields(TSVTable& table) {
    auto lookup = [&](TField& f, const char* result) {
        f.LookupDataSet = storeUnits_.get();
        f.KeyFields = "Risk id";
        f.LookupKeyFields = "Risk id";
        f.LookupResultField = result;
    };
    lookup(table.CreateField<TStringField>("StoreCategory", TFieldKind::fkLookup, 30), "UnitCategory");
    lookup(table.CreateField<TStringField>("StoreUnit", TFieldKind::fkLookup, 15), "UnitName");
    table.CreateField<TStringField>("DisplayUnit", TFieldKind::fkCalculated, 50);
    lookup(table.CreateField<TIntegerField>("DisplayDecimals", TFieldKind::fkLookup), "Decimals");
    lookup(table.CreateField<TSmallintField>("RiskType", TFieldKind::fkLookup), "Type");
    table.CreateField<TStringField>("Locale name", TFieldKind::fkCalculated, 80);
}

void TJournalModule::WireRiskField(TVTRiskField& field, TSVTable& table) {
    field.SetStoreCategoryField(static_cast<TStringField*>(&table.FieldByName("StoreCategory")));
    field.SetStoreUnitField(static_cast<TStringField*>(&table.FieldByName("StoreUnit")));
    field.SetDisplayUnitField(static_cast<TStringField*>(&table.FieldByName("DisplayUnit")));
    field.SetDisplayDecimalsField(static_cast<TIntegerField*>(&table.FieldByName("DisplayDecimals")));
    field.SetRiskUnitTypeField(static_cast<TIntegerField*>(&table.FieldByName("RiskType")));
    if (MediatorDataModule) field.SetConverter(&MediatorDataModule->UnitConverter());
    // Values without units (pick lists, plain numbers) are the country module's business.
    field.OnDeactiveGetText = [this](TField& f, std::string& text, bool /*displayText*/) {
        if (f.IsNull()) {
            text.clear();
            return;
        }
        const int riskId = static_cast<int>(f.DataSet()->FieldByName("Risk id").AsInteger());
        text = CountryModule() ? CountryModule()->ValueText(riskId, f.AsFloat()) : FloatToStr(f.AsFloat());
    };
    field.OnDeactiveSetText = [this](TField& f, const std::string& text) {
        const int riskId = static_cast<int>(f.DataSet()->FieldByName("Risk id").AsInteger());
        if (CountryModule())
            CountryModule()->SetValueText(text, riskId, f);
        else if (Trim(text).empty())
            f.Clear();
        else
            f.SetAsFloat(StrToFloat(text));
    };
    // Typed values with units are checked like chosen ones: read exactly, possible, and
    // confirmed when outside the risk's limits.
    field.OnActiveSetText = [this, &field](TField& f, const std::string& text) {
        const int riskId = static_cast<int>(f.DataSet()->FieldByName("Risk id").AsInteger());
        if (CountryModule())
            CountryModule()->SetValueText(text, riskId, f);
        else
            field.SetConvertedText(text);
    };
}

void TJournalModule::FillUnitFields(TDataSet& ds) {
    std::string unit;
    const Variant riskId = ds.FieldByName("Risk id").Value();
    if (CountryModule() && displayUnits_->Active() && !riskId.IsNull()) {
        const Variant name =
            displayUnits_->Lookup("Country id;Risk id;Type", {Variant(CountryModule()->CountryId()), riskId, Variant(3)}, "Name");
        if (!name.IsNull()) unit = name.AsString();
    }
    ds.FieldByName("DisplayUnit").SetAsString(unit);
    if (CountryModule()) CountryModule()->FillLocaleName(ds);
}

std::string TJournalModule::GetIdentity() {
    std::string format;
    if (CountryModule())
        for (char c : CountryModule()->BirthDateFormat()) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == 'd' || lower == 'm' || lower == 'y') format += c;
        }
    const TField& birth = Patient().FieldByName("Birth date");
    const double day = birth.IsNull() ? 0 : birth.AsDateTime();
    return FormatDateTime(format, day) + Patient().FieldByName("Sequence id").AsString();
}

bool TJournalModule::ValidateIdentity() {
    try {
        const std::string name = CountryModule() ? CountryModule()->PatientIdValidation() : std::string();
        const std::string rule =
            MediatorDataModule ? MediatorDataModule->GetIdExpression(name) : std::string("Result := True");
        idExpr_->SetExpressionText(rule);
        idExpr_->Compile();
        return idExpr_->Evaluate().AsBoolean();
    } catch (const EExprError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

void TJournalModule::CheckIdentity() {
    // Which control shows the identity is the window's business; it focuses it on this error.
    if (!ValidateIdentity()) throw Exception(TranslateText("Patient ID error"));
}

// ---- diabetes and value names -------------------------------------------------------------

bool TJournalModule::PatientDiabetic() {
    if (Patient().IsEmpty()) return false;
    TQuery& q = *diabetesValue_;
    q.Close();
    q.ParamByName("PatientID").SetValue(Patient().FieldByName("Patient id").Value());
    q.Open();
    const bool diabetic = !q.IsEmpty() && !q.Fields()[0].IsNull() && q.Fields()[0].AsFloat() == 1;
    q.Close();
    return diabetic;
}

void TJournalModule::SetPatientDiabetes(bool diabetic) {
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
    // A patient stored before the model asked for a base value its diabetic tables need (the
    // age at diabetes diagnosis) has no row of it, so no box to type it in: the row is made,
    // with the risk's default (none for that one), and an existing value is never touched.
    if (diabetic && CountryModule()) {
        TDecimalSeparatorGuard dot('.');
        TSVRiskTable& risks = CountryModule()->Risks();
        const TKeepPosition riskRow(risks);
        for (risks.First(); !risks.Eof(); risks.Next()) {
            if (!risks.IsVisibleBaseRisk() || base.Locate("Risk id", Variant(risks.RiskId()))) continue;
            base.Append();
            base.FieldByName("Patient id").SetAsVariant(patientId);
            base.FieldByName("Risk id").SetAsInteger(risks.RiskId());
            const std::string fallback = risks.FieldByName("Default").AsString();
            if (!Trim(fallback).empty()) base.FieldByName("Examination").SetAsString(fallback);
            base.Post();
        }
    }
}

void TJournalModule::FillLocaleUnit(TDataSet& ds) {
    if (!CountryModule()) return;  // no names yet
    const std::string storeUnit = ds.FieldByName("StoreUnit").AsString();
    if (storeUnit.empty()) return;
    std::string displayUnit = ds.FieldByName("DisplayUnit").AsString();
    if (displayUnit.empty()) displayUnit = storeUnit;
    TField& name = ds.FieldByName("Locale name");
    name.SetAsString(name.AsString() + " (" + displayUnit + ")");
}

}  // namespace velto
