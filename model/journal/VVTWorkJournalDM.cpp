// Unit conversion of the journal's values and the patient identity check: the unit fields of
// every value row come from the risk definitions and the country's display units, the risk
// fields convert through the central unit converter, and values without units go through the
// country module's texts.
#include "model/journal/VVTWorkJournalDM.h"

#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "expr/NlExpr.h"
#include "model/central/MediatorDM.h"
#include "model/country/VTWorkCountryDM.h"

#include <cctype>

namespace velto {

TVVTWorkJournalDataModule::TVVTWorkJournalDataModule(TComponent* owner, bool snapshot)
    : TBuildJournalDataModule(owner, snapshot) {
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
}

TVVTWorkJournalDataModule::~TVVTWorkJournalDataModule() = default;

void TVVTWorkJournalDataModule::CreateUnitFields(TSVTable& table) {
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

void TVVTWorkJournalDataModule::WireRiskField(TVTRiskField& field, TSVTable& table) {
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

void TVVTWorkJournalDataModule::DoCreate() {
    // Conversion is switched on as the module is loaded, before its creation handler opens the
    // tables, so that the first rows read already show display units.
    storeUnits_->Open();
    displayUnits_->Open();
    for (TVTRiskField* f : {baseExamination_, examExamination_, examTreatment_}) f->ConvertActive = true;
    TBuildJournalDataModule::DoCreate();
}

void TVVTWorkJournalDataModule::FillUnitFields(TDataSet& ds) {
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

void TVVTWorkJournalDataModule::BaseCalcFields(TDataSet& ds) {
    FillUnitFields(ds);
    ds.FieldByName("_Examination").SetValue(baseExamination_->Value());
}

void TVVTWorkJournalDataModule::ExamCalcFields(TDataSet& ds) {
    FillUnitFields(ds);
    ds.FieldByName("_Examination").SetValue(examExamination_->Value());
    ds.FieldByName("_Treatment").SetValue(examTreatment_->Value());
}

std::string TVVTWorkJournalDataModule::GetIdentity() {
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

bool TVVTWorkJournalDataModule::ValidateIdentity() {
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

void TVVTWorkJournalDataModule::CheckIdentity() {
    // Which control shows the identity is the window's business; it focuses it on this error.
    if (!ValidateIdentity()) throw Exception(TranslateText("Patient ID error"));
}

void TVVTWorkJournalDataModule::PatientBeforePost(TDataSet& dataSet) {
    TBuildJournalDataModule::PatientBeforePost(dataSet);
    if (!Inserting()) CheckIdentity();
}

}  // namespace velto
