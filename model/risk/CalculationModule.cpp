// The risk model and its calculation: the model tables and the links between them (the current
// calculation model selects the risks, coefficients and baseline rows in force), the risk
// functions the model texts call, the two passes over the risk terms, the baseline lookups that
// turn the scores into absolute risks, and the recomputation of dependent treatment goals on the
// snapshot.
#include "model/risk/CalculationModule.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "core/db/Query.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalcFunctions.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"

#include <algorithm>
#include <cmath>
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

// Fixed risk ids of the program: weight in kilograms, height in centimetres, body-mass index.
constexpr int kWeightRisk = 4;
constexpr int kHeightRisk = 8;
constexpr int kBmiRisk = 33;

// Splits a comma-separated text the way string lists read one: items end at a comma or a
// blank, a double-quoted item may hold both (a doubled quote stands for one).
void ReadCommaText(const std::string& text, std::vector<std::string>& list) {
    list.clear();
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < n && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') item += text[i++];
        }
        list.push_back(std::move(item));
        skipBlanks();
        if (i < n && text[i] == ',') {
            ++i;
            skipBlanks();
            // A comma at the very end still closes an (empty) item.
            if (i >= n) list.emplace_back();
        }
    }
}

// The real power of the expression language for a positive exponent; false for what the
// language reports as a floating-point error (a negative base with a fractional exponent, or
// a result out of range).
bool RealPower(double base, double exponent, double& result) {
    if (exponent == 0) {
        result = 1;
        return true;
    }
    if (base == 0 && exponent > 0) {
        result = 0;
        return true;
    }
    if (base < 0 && exponent != std::trunc(exponent)) return false;
    result = std::pow(base, exponent);
    return std::isfinite(result);
}

// 100 x (1 - ratio ^ exp(sum)); 0 when a floating-point error stops the computation.
double RiskOf(double ratio, double sum) {
    const double exponent = std::exp(sum);
    double power = 0;
    if (!std::isfinite(exponent) || !RealPower(ratio, exponent, power)) return 0;
    return 100 * (1 - power);
}

// Sets a variable for the lifetime of the scope and puts the previous value back afterwards.
template <class T>
class TValueScope {
public:
    TValueScope(T& variable, T value) : variable_(variable), saved_(variable) { variable = std::move(value); }
    ~TValueScope() { variable_ = saved_; }
    TValueScope(const TValueScope&) = delete;
    TValueScope& operator=(const TValueScope&) = delete;

private:
    T& variable_;
    T saved_;
};
using TFlagScope = TValueScope<bool>;

}  // namespace

TCalculationModule::TCalculationModule(TComponent* owner) : TBuildDataModule(owner) {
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

    coefficients_ = MakeTable<TSVValueTable>(this, "Values", "Values", variants);
    coefficients_->SetIndexFieldNames("CalcID;Risk Id;Type;Value id");
    coefficients_->SetMasterSource(calcModelSource_.get());
    coefficients_->SetMasterFields("CalcID");
    coefficients_->SetFilterOptions(foCaseInsensitive);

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

TCalculationModule::~TCalculationModule() {
    Risks().OnCalcFields = nullptr;
    // The compiled expressions refer to the function source; they go first.
    adjustList_.reset();
    exprList_.reset();
    calcSource_.reset();
    calcJournal_.reset();

    calcModel_->AfterScroll = nullptr;
    // The masters go first so that no detail re-reads its range for a master on its way out.
    for (TDataSet* t : std::initializer_list<TDataSet*>{calcModel_.get(), groups_.get(), risks_.get(),
                                                        risksLookup_.get(), coefficients_.get(), baseline_.get(),
                                                        general_.get()}) {
        try {
            t->Close();
        } catch (const Exception&) {
            // A table that cannot store its records in its cache is going away all the same.
        }
    }
    for (TClientDataSet* detail :
         std::initializer_list<TClientDataSet*>{risks_.get(), coefficients_.get(), baseline_.get()})
        detail->SetMasterSource(nullptr);
    calcModelSource_->SetDataSet(nullptr);
    risksSource_->SetDataSet(nullptr);
    groupsSource_->SetDataSet(nullptr);
}

void TCalculationModule::DoCreate() {
    TBuildDataModule::DoCreate();
    calcModel_->Open();
    risks_->Open();
    risksLookup_->Open();
    coefficients_->Open();
    groups_->Open();
    baseline_->Open();
    general_->Open();
    // Opening CalcModel moved it before Baseline existed as an open table.
    CalcModelScrolled();

    AutoCalc = false;
    CalcCount = 0;
    current_ = TRiskCalculation{};
    current_.Calculated = true;
    calcJournal_ = CreateDataModule<TJournalModule>(this, true);
    calcJournal_->Name = "CalcJournal";
    calcSource_ = std::make_unique<TNlExprSource>(true);
    RegisterRiskFunctions();
    exprList_ = std::make_unique<TExprList>();
    exprList_->Source = calcSource_.get();
    adjustList_ = std::make_unique<TExprList>();
    adjustList_->Source = calcSource_.get();
    Risks().OnCalcFields = [this](TDataSet& dataSet) {
        if (countryModule_) countryModule_->FillLocaleName(dataSet);
    };
    UpdatePredictionYears();
}

TJournalModule& TCalculationModule::CalcJournal() {
    if (!calcJournal_) throw Exception("The calculation module is not created.");
    return *calcJournal_;
}

void TCalculationModule::SetCountryModule(TCountryModule* country) {
    countryModule_ = country;
    CalcJournal().SetCountryModule(country);
}

int TCalculationModule::CalcID() const {
    if (!calcModel_->Active() || calcModel_->IsEmpty()) return 0;
    return static_cast<int>(calcModel_->FieldByName("CalcID").AsInteger());
}

void TCalculationModule::CalcModelScrolled() {
    const int calcId = CalcID();
    if (calcId == filteredCalcId_) return;
    filteredCalcId_ = calcId;
    const std::string filter = "CalcID = " + std::to_string(calcId);
    baseline_->SetFilter(filter);
    TSVRiskTable& calcRisks = Mediator().CalcRisks();
    calcRisks.SetFilter(filter);
    calcRisks.SetFiltered(true);
}

// ---- risk functions -------------------------------------------------------------------------

void TCalculationModule::RegisterRiskFunctions() {
    RegisterCalcFunctions(calcSource_->FuncList(), [this](const TCalcFunctionInfo& info) -> TExprFunc {
        auto risk = [this](TVarList& args) { return RiskIdByName(args[0].AsString()); };
        switch (info.Id) {
        case TCalcFunctionId::Examination:
            return [this, risk](TVarList& args, TVarItem& result) {
                TFlagScope pass(UseTreatment, false);
                result.SetNumber(MeasureValue(risk(args)));
            };
        case TCalcFunctionId::Treatment:
            return [this, risk](TVarList& args, TVarItem& result) {
                TFlagScope pass(UseTreatment, true);
                result.SetNumber(MeasureValue(risk(args)));
            };
        case TCalcFunctionId::Translate:
            return [this, risk](TVarList& args, TVarItem& result) {
                const double value = args[1].AsNumber();
                result.SetString(countryModule_ ? countryModule_->ValueText(risk(args), value) : FloatToStr(value));
            };
        case TCalcFunctionId::Prediction:
            return [this](TVarList&, TVarItem& result) { result.SetNumber(YearsInUse()); };
        case TCalcFunctionId::ExaminationRisk:
            return [this](TVarList&, TVarItem& result) {
                // Inside a calculation the risks are not there yet.
                result.SetNumber(calculating_ ? 0.0 : static_cast<double>(RoundToEven(current_.ExamRisk)));
            };
        case TCalcFunctionId::TreatmentRisk:
            return [this](TVarList&, TVarItem& result) {
                result.SetNumber(calculating_ ? 0.0 : static_cast<double>(RoundToEven(current_.TreatRisk)));
            };
        case TCalcFunctionId::Measure:
            return [this, risk](TVarList& args, TVarItem& result) { result.SetNumber(MeasureValue(risk(args))); };
        case TCalcFunctionId::Beta:
            return [this, risk](TVarList& args, TVarItem& result) { result.SetNumber(CoefficientValue(risk(args), 1)); };
        case TCalcFunctionId::Const:
            return [this, risk](TVarList& args, TVarItem& result) { result.SetNumber(CoefficientValue(risk(args), 2)); };
        case TCalcFunctionId::Inter:
            return [this, risk](TVarList& args, TVarItem& result) { result.SetNumber(CoefficientValue(risk(args), 3)); };
        case TCalcFunctionId::Calc:
            return [this, risk](TVarList& args, TVarItem& result) {
                const int id = risk(args);
                const double beta = CoefficientValue(id, 1);
                const double measure = MeasureValue(id);
                result.SetNumber(beta * (measure - CoefficientValue(id, 2)));
            };
        case TCalcFunctionId::Adjust:
            return [this, risk](TVarList& args, TVarItem& result) {
                const int id = risk(args);
                double examination;
                {
                    TFlagScope pass(UseTreatment, false);
                    examination = MeasureValue(id);
                }
                const double constant = CoefficientValue(id, 2);
                result.SetNumber(examination > constant ? constant : examination);
            };
        case TCalcFunctionId::PatientAge:
            return [this](TVarList&, TVarItem& result) { result.SetNumber(static_cast<double>(CalculationAge())); };
        case TCalcFunctionId::Coefficient:
            return [this, risk](TVarList& args, TVarItem& result) {
                // Types are whole numbers in the table; a type outside them reads no row.
                const double type = args[1].AsNumber();
                const bool whole = std::isfinite(type) && type >= 1 && type <= 32767 && type == std::trunc(type);
                result.SetNumber(whole ? CoefficientValue(risk(args), static_cast<int>(type)) : 0);
            };
        case TCalcFunctionId::Required:
            return [this, risk](TVarList& args, TVarItem& result) {
                // Whether the value is there is the examination's (or the patient's) question;
                // the goal pass reads the goal, and a goal never set leaves the value measured.
                const int id = risk(args);
                double examination;
                {
                    TFlagScope pass(UseTreatment, false);
                    examination = MeasureValue(id);
                }
                if (examination <= 0) {
                    // The first value missing is the one named, in the region's words.
                    if (missingValue_.empty())
                        missingValue_ = countryModule_ && id >= 0 ? countryModule_->LocaleName(id) : args[0].AsString();
                    result.SetNumber(0);
                    return;
                }
                const double value = MeasureValue(id);
                result.SetNumber(value > 0 ? value : examination);
            };
        case TCalcFunctionId::Ln:
            return [](TVarList& args, TVarItem& result) {
                const double x = args[0].AsNumber();
                if (!(x > 0))
                    throw Exception(Format(TranslateText("Ln(%s): the logarithm needs a number above 0."), FloatToStr(x)));
                result.SetNumber(std::log(x));
            };
        }
        return nullptr;
    });
}

// ---- lookups --------------------------------------------------------------------------------

namespace {

// The diabetes flag, which the journal module's base table hides (it is edited on its own).
constexpr int kDiabetesRisk = 7;

template <class Key>
const double* FindCached(const std::vector<std::pair<Key, double>>& cache, const Key& key) {
    for (const auto& entry : cache)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

}  // namespace

void TCalculationModule::CheckCaches() {
    TModelCaches& c = caches_;
    const uint64_t risksVersion = RisksLookup().DataVersion();
    if (c.RisksVersion != risksVersion) {
        c.RisksVersion = risksVersion;
        c.Names.clear();
    }
    const uint64_t valuesVersion = Values().DataVersion();
    const uint64_t baselineVersion = Baseline().DataVersion();
    const int calcId = CalcID();
    const int group = GetGroup();
    if (c.ValuesVersion != valuesVersion || c.CalcID != calcId || c.Group != group) c.Coefficients.clear();
    if (c.CalcID != calcId) c.HorizonsKnown = c.ExclusionsKnown = false;
    if (c.BaselineVersion != baselineVersion || c.CalcID != calcId || c.Group != group || c.Years != YearsInUse()) {
        c.Baselines.clear();
        c.RangeKnown = false;
    }
    c.ValuesVersion = valuesVersion;
    c.BaselineVersion = baselineVersion;
    c.CalcID = calcId;
    c.Group = group;
    c.Years = YearsInUse();
}

int TCalculationModule::RiskIdByName(const std::string& name) {
    if (!RisksLookup().Active()) return -1;
    if (!calculating_) CheckCaches();
    for (const auto& entry : caches_.Names)
        if (entry.first == name) return entry.second;
    const int id = RisksLookup().FindRiskByName(name);
    caches_.Names.emplace_back(name, id);
    return id;
}

bool TCalculationModule::IsRiskEnabled(int riskId) {
    if (!Risks().Active()) return false;
    const Variant enabled = Risks().Lookup("CalcID;Risk id", {Variant(CalcID()), Variant(riskId)}, "Enabled");
    return !enabled.IsNull() && enabled.AsBoolean();
}

double TCalculationModule::MeasureValue(int riskId) {
    // A calculation reads the values once; outside one the snapshot may have moved since.
    if (!calculating_) ReadSnapshotValues();
    // The patient's base value first, then the journal's examination value.
    for (const TStoredValue& v : values_)
        if (v.Base && v.RiskId == riskId) return v.Examination;
    for (const TStoredValue& v : values_)
        if (!v.Base && v.RiskId == riskId) return UseTreatment ? v.Treatment : v.Examination;
    return -1;
}

void TCalculationModule::ReadSnapshotValues() {
    values_.clear();
    TJournalModule& snapshot = CalcJournal();
    auto number = [](const Variant& v) { return v.IsNull() ? 0.0 : v.AsFloat(); };
    TSVTable& patient = snapshot.Patient();
    TSVTable& base = snapshot.Base();
    if (patient.Active() && !patient.IsEmpty() && base.Active()) {
        const bool hidesDiabetes = base.Filtered();
        base.ReadViewRows({&base.FieldByName("Risk id"), &base.FieldByName("Examination")},
                          [&](const TVariants& row) {
                              if (row[0].IsNull()) return;
                              const int id = static_cast<int>(row[0].AsInteger());
                              if (hidesDiabetes && id == kDiabetesRisk) return;
                              values_.push_back({id, true, number(row[1]), 0});
                          });
    }
    TSVTable& journal = snapshot.Journal();
    TSVTable& exam = snapshot.Exam();
    if (journal.Active() && !journal.IsEmpty() && exam.Active()) {
        exam.ReadViewRows(
            {&exam.FieldByName("Risk id"), &exam.FieldByName("Examination"), &exam.FieldByName("Treatment")},
            [&](const TVariants& row) {
                if (row[0].IsNull()) return;
                values_.push_back({static_cast<int>(row[0].AsInteger()), false, number(row[1]), number(row[2])});
            });
    }
}

double TCalculationModule::CoefficientValue(int riskId, int type) {
    if (!calculating_) CheckCaches();
    const std::pair<int, int> key(riskId, type);
    if (const double* value = FindCached(caches_.Coefficients, key)) return *value;
    const double value = ModelCoefficient(riskId, type);
    caches_.Coefficients.emplace_back(key, value);
    return value;
}

TCalculationModule::TModelCaches::TBaselineEntry TCalculationModule::BaselineAt(int64_t age) {
    for (const auto& entry : caches_.Baselines)
        if (entry.Age == age) return entry;
    TSVBaselineTable& baseline = Baseline();
    const int group = GetGroup();
    const auto at = static_cast<double>(age);
    const bool has = baseline.HasBaseline(group, at);
    caches_.Baselines.push_back({age, has, baseline.BaselineValue(group, at)});
    return caches_.Baselines.back();
}

double TCalculationModule::ModelCoefficient(int riskId, int type) {
    TSVValueTable& values = Values();
    if (!values.Active()) return 0;
    const int steps = GetGroup();
    if (values.Filtered()) values.SetSelectType(-1);
    const int calcId = CalcID();
    if (!values.FindKey({Variant(calcId), Variant(riskId), Variant(type)})) return 0;
    if (steps > 0 && values.MoveBy(steps) != steps) return 0;
    // Moving on may have left that model's rows of the risk and type.
    if (values.FieldByName("Risk id").AsInteger() != riskId || values.FieldByName("Type").AsInteger() != type ||
        values.FieldByName("CalcID").AsInteger() != calcId)
        return 0;
    return values.ValueValue();
}

int64_t TCalculationModule::CalculationAge() {
    return calculating_ ? calculationAge_ : CalcJournal().PatientAge();
}

int TCalculationModule::GetGroup() {
    TSVTable& groups = Groups();
    if (!groups.Active() || groups.IsEmpty()) return 0;
    return static_cast<int>(groups.FieldByName("Group").AsInteger());
}

void TCalculationModule::SetGroup(int group) {
    if (!Groups().Locate("Group", Variant(group)))
        throw Exception(Format("The following group '%d' doesn't exists", group));
}

std::pair<int, int> TCalculationModule::AgeRange() {
    if (!calculating_) CheckCaches();
    if (!caches_.RangeKnown) {
        caches_.Range = Baseline().AgeRange(YearsInUse());
        caches_.RangeKnown = true;
    }
    return caches_.Range;
}

void TCalculationModule::UpdatePredictionYears() {
    predictionYears_ = countryModule_ ? countryModule_->PredictionYears() : 0;
}

void TCalculationModule::PredictionChoices(std::vector<std::string>& list) {
    ReadCommaText(General().FieldByName("Prediction").AsString(), list);
    const std::vector<int> horizons = ModelHorizons();
    if (horizons.empty()) return;
    std::erase_if(list, [&](const std::string& item) {
        int32_t years = 0;
        return !TryStrToInt(item, years) || std::find(horizons.begin(), horizons.end(), years) == horizons.end();
    });
}

std::vector<int> TCalculationModule::ModelHorizons() {
    if (!calculating_) CheckCaches();
    TModelCaches& c = caches_;
    if (!c.HorizonsKnown) {
        c.Horizons.clear();
        const int calcId = CalcID();
        TQuery query;
        query.DatabaseName = CalcModel().DatabaseName();
        query.SetSQL("SELECT \"Years\" FROM \"CalcHorizon\" WHERE \"CalcID\" = " + std::to_string(calcId) +
                     " ORDER BY \"Years\"");
        try {
            query.Open();
            for (query.First(); !query.Eof(); query.Next())
                c.Horizons.push_back(static_cast<int>(query.FieldByName("Years").AsInteger()));
        } catch (const EDatabaseError&) {
            // A model database made before models named their horizons has no such table: every
            // horizon, as before.
            c.Horizons.clear();
        }
        c.HorizonsKnown = true;
    }
    return c.Horizons;
}

std::vector<TCalculationModule::TExclusion> TCalculationModule::ModelExclusions() {
    if (!calculating_) CheckCaches();
    TModelCaches& c = caches_;
    if (!c.ExclusionsKnown) {
        c.Exclusions.clear();
        TQuery query;
        query.DatabaseName = CalcModel().DatabaseName();
        query.SetSQL("SELECT \"Risk id\", \"Value\", \"Reason\" FROM \"CalcExclusion\" WHERE \"CalcID\" = " +
                     std::to_string(CalcID()) + " ORDER BY \"Risk id\", \"Value\"");
        bool read = false;
        try {
            query.Open();
            read = true;
        } catch (const EDatabaseError&) {
            // A model database made before models named what they exclude has no such table:
            // nobody is excluded, as before.
        }
        if (read)
            for (query.First(); !query.Eof(); query.Next())
                c.Exclusions.push_back({static_cast<int>(query.FieldByName("Risk id").AsInteger()),
                                        query.FieldByName("Value").AsFloat(), query.FieldByName("Reason").AsString()});
        c.ExclusionsKnown = true;
    }
    return c.Exclusions;
}

void TCalculationModule::LoadExpressions() {
    if (!countryModule_) return;
    // The country's own calculation model is the one in force; its risks, coefficients and
    // baseline follow the model row.
    const int countryModel = countryModule_->Country().Active() && !countryModule_->Country().IsEmpty()
                                 ? countryModule_->CalcID()
                                 : 0;
    // A chosen model the table does not hold leaves the country's in force.
    const bool chosen = ModelChoice > 0 && CalcModel().Active() &&
                        (CalcID() == ModelChoice || CalcModel().Locate("CalcID", Variant(ModelChoice)));
    if (!chosen && countryModel > 0 && CalcModel().Active() && CalcID() != countryModel)
        CalcModel().Locate("CalcID", Variant(countryModel));
    exprList_->LoadColumn(Risks(), "Expression");
    adjustList_->LoadColumn(Risks(), "Adjust");
}

void TCalculationModule::AssignFrom(TBuildDataModule& other) {
    TBuildDataModule::AssignFrom(other);
    if (auto* calculator = dynamic_cast<TCalculationModule*>(&other)) {
        SetGroup(calculator->GetGroup());
        GroupCompose = calculator->GroupCompose;
    }
}

// ---- the group of the patient ---------------------------------------------------------------

void TCalculationModule::EvaluateCompose(int composeId, TDataNode& node) {
    node = TDataNode{};
    node.Kind = vkString;
    if (!countryModule_) return;
    TSVComposeTable& compose = countryModule_->Compose();
    if (!compose.Active()) return;
    // The caller may be walking the texts of one type: its filter and row come back.
    const TKeepPosition position(compose);
    const TKeepFilter filter(compose);
    const int selectType = compose.SelectType();
    const TScopeExit selectBack([&] {
        if (selectType != -1) compose.SetSelectType(selectType);
    });
    compose.SetSelectType(-1);
    if (!compose.Locate("Compose id", Variant(composeId))) return;
    const std::string name = compose.FieldByName("Name").AsString();
    try {
        TSolvaneExpr expr(nullptr);
        expr.SetSource(calcSource_.get());
        expr.SetExpression(compose.ExpressionLines());
        expr.Compile();
        expr.Evaluate().GetNode(node);
    } catch (Exception& e) {
        e.SetMessage("Compose error " + name + ": " + e.Message());
        throw;
    }
}

std::optional<int> TCalculationModule::PatientGroup() {
    if (GroupCompose <= 0 || !countryModule_) return std::nullopt;
    TDataNode node;
    EvaluateCompose(GroupCompose, node);
    if (node.Kind == vkString) {
        // A row that is gone leaves the group as it is; a text that gives a number as text counts.
        if (node.String.empty()) return std::nullopt;
        return static_cast<int>(RoundToEven(StrToFloat(node.String)));
    }
    return static_cast<int>(RoundToEven(node.Number));
}

// ---- calculation ----------------------------------------------------------------------------

std::string TCalculationModule::NotCalculatedText(TNotCalculated reason) {
    switch (reason) {
    case TNotCalculated::None:
        break;
    case TNotCalculated::NoExamination:
        return TranslateText("Unable to calculate the risk. The patient has no examination.");
    case TNotCalculated::Condition:
        return TranslateText(current_.ConditionReason);
    case TNotCalculated::Horizon:
        return Format(TranslateText("Unable to calculate the risk. The model has no prediction for %s years."),
                      IntToStr(YearsInUse()));
    case TNotCalculated::NoBirthDate:
        return TranslateText("Unable to calculate the risk. The patient has no birth date.");
    case TNotCalculated::Age: {
        const auto [low, high] = AgeRange();
        return Format(TranslateText("Unable to calculate the risk. The age must be between %s and %s years!"),
                      IntToStr(low), IntToStr(high));
    }
    case TNotCalculated::Missing:
        return Format(TranslateText("Unable to calculate the risk. The model needs a value for %s."), current_.MissingValue);
    }
    return {};
}

void TCalculationModule::AutoCalculate() {
    if (AutoCalc) Calculate();
    ++CalcCount;
}

TRiskCalculation TCalculationModule::CalculationFor(int years) {
    // The pass flag is public; whoever reads it next finds it as it was.
    const TFlagScope pass(UseTreatment, UseTreatment);
    int refusals = 0;
    return Evaluate(years, false, refusals);
}

void TCalculationModule::Calculate() {
    int refusals = 0;
    {
        // Figures of the patient before must not pass for this one's: an error leaves none.
        const TScopeFail failed([this] {
            current_ = TRiskCalculation{};
            current_.Years = predictionYears_;
        });
        current_ = Evaluate(predictionYears_, true, refusals);
    }
    for (int i = 0; i < refusals; ++i) OnNotCalculated(*this);
    if (current_.Calculated) OnCalculated(*this);
}

TRiskCalculation TCalculationModule::Evaluate(int years, bool keepGroup, int& refusals) {
    // The model texts, the group's among them, see the horizon calculated for.
    const TValueScope<std::optional<int>> horizon(evaluating_, years);
    // The group first, while the figures of the last calculation are still there for a text
    // that reads them: it follows whoever the snapshot holds now, never the patient before.
    const int before = GetGroup();
    bool moved = false;
    const TScopeExit groupBack([&] {
        if (moved && !keepGroup) SetGroup(before);
    });
    if (const std::optional<int> group = PatientGroup(); group && *group != before) {
        SetGroup(*group);
        moved = true;
    }
    return Compute(years, refusals);
}

TRiskCalculation TCalculationModule::Compute(int years, int& refusals) {
    TRiskCalculation r;
    r.Calculated = true;
    r.Years = years;
    r.Group = GetGroup();
    // The first reason found is the one told.
    auto refuse = [&](TNotCalculated reason) {
        if (r.Calculated) r.Reason = reason;
        r.Calculated = false;
        ++refusals;
    };

    TJournalModule& snapshot = CalcJournal();
    if (!snapshot.Patient().Active() || snapshot.Patient().IsEmpty() || !snapshot.Journal().Active() ||
        snapshot.Journal().IsEmpty()) {
        refuse(TNotCalculated::NoExamination);
        return r;
    }

    // Linear scores: every item's term with the examination values, and for factors measured
    // at each examination once more with the treatment goals. Nothing the terms run changes
    // the snapshot or the model tables, so the values are read once and the model's answers
    // come from the caches.
    CheckCaches();
    ReadSnapshotValues();
    calculationAge_ = snapshot.PatientAge();
    TFlagScope inCalculation(calculating_, true);
    ForgetMissingValue();

    // A patient the model is not made for (earlier heart disease in a model of primary
    // prevention, say) gets no risk at all, and the model's reason instead.
    for (const TExclusion& exclusion : ModelExclusions()) {
        UseTreatment = false;
        if (std::abs(MeasureValue(exclusion.RiskId) - exclusion.Value) > 1e-9) continue;
        r.ConditionReason = exclusion.Reason;
        refuse(TNotCalculated::Condition);
        return r;
    }
    for (int i = 0; i < exprList_->Count(); ++i) {
        TExprItem& item = exprList_->Exprs(i);
        UseTreatment = false;
        double v = item.Expr->Evaluate().AsNumber();
        r.ExamLinearSum += v;
        if (v > 0) r.ExamPositiveSum += v;
        if (item.Group == 1) {
            UseTreatment = true;
            v = item.Expr->Evaluate().AsNumber();
            // A goal below the measured value may carry an interaction term of its own.
            for (const TStoredValue& stored : values_) {
                if (stored.Base || stored.RiskId != item.RiskId) continue;
                const double d = stored.Examination - stored.Treatment;
                if (d > 0) v += d * CoefficientValue(item.RiskId, 3);
                break;
            }
        }
        r.TreatLinearSum += v;
        if (v > 0) r.TreatPositiveSum += v;
    }

    // Risk over the horizon from the baseline survival of the group in use. A horizon that runs
    // backwards would divide by a later survival: no risk at all. The end age is formed in 64
    // bits, where no age and horizon can overflow.
    // A model defined for some horizons only (its baseline may be shaped for them) gives no
    // risk for another.
    const std::vector<int> horizons = ModelHorizons();
    if (years < 0 || (!horizons.empty() && std::find(horizons.begin(), horizons.end(), years) == horizons.end())) {
        refuse(TNotCalculated::Horizon);
        return r;
    }
    // A horizon longer than the baseline spans fits no age at all: the horizon is at fault, not
    // the patient's age (whose range would read backwards).
    if (const auto [low, high] = AgeRange(); low > high && !Baseline().IsEmpty()) {
        refuse(TNotCalculated::Horizon);
        return r;
    }
    const int64_t age = calculationAge_;
    const int64_t endAge = age + years;
    const TModelCaches::TBaselineEntry start = BaselineAt(age);
    const TModelCaches::TBaselineEntry end = BaselineAt(endAge);
    const bool ageCovered = start.Has && end.Has && age >= AgeRange().first;
    if (!ageCovered) refuse(age < 0 ? TNotCalculated::NoBirthDate : TNotCalculated::Age);
    const double b0 = start.Value;
    const double b1 = end.Value;
    const double ratio = b0 > 0 ? b1 / b0 : 0;
    if (ratio <= 0) refuse(TNotCalculated::Age);
    // A value the model cannot do without (Required) that the patient lacks: no figure at all,
    // never one from a value assumed in its place.
    if (!missingValue_.empty()) {
        r.MissingValue = missingValue_;
        refuse(TNotCalculated::Missing);
        return r;
    }
    r.ExamRisk = RiskOf(ratio, r.ExamLinearSum);
    r.TreatRisk = RiskOf(ratio, r.TreatLinearSum);

    const double difference = r.ExamRisk - r.TreatRisk;
    r.NumberNeededToTreat = difference > 0 ? static_cast<double>(RoundToEven(100 / difference)) : 0;
    return r;
}

// ---- treatment goals ------------------------------------------------------------------------

bool TCalculationModule::ApplyTreatmentGoals(int riskId) {
    if (!Risks().Active()) return false;
    const Variant dependent = Risks().Lookup("CalcID;Risk id", {Variant(CalcID()), Variant(riskId)}, "Dependent");
    if (dependent.IsNull()) return false;
    ReadCommaText(dependent.AsString(), scratch_);
    const std::vector<std::string> names = scratch_;

    bool changed = false;
    TJournalModule& snapshot = CalcJournal();
    for (const std::string& name : names) {
        const int id = RiskIdByName(name);
        if (id < 0) continue;
        if (name == "BMI") changed |= WriteBmi();
        TExprItem* adjust = adjustList_->FindExpr(id);
        if (!adjust) continue;
        const double goal = adjust->Expr->Evaluate().AsNumber();
        TSVTable& journal = snapshot.Journal();
        TSVTable& exam = snapshot.Exam();
        if (!journal.Active() || journal.IsEmpty() || !exam.Active()) continue;
        if (!exam.Locate("Journal id;Risk id", {journal.FieldByName("Journal id").Value(), Variant(id)})) continue;
        exam.Edit();
        exam.FieldByName("Treatment").SetAsFloat(goal);
        exam.Post();
        changed = true;
    }
    return changed;
}

void TCalculationModule::UpdateBmi() { WriteBmi(); }

bool TCalculationModule::WriteBmi() {
    TJournalModule& snapshot = CalcJournal();
    TSVTable& patient = snapshot.Patient();
    TSVTable& journal = snapshot.Journal();
    TSVTable& base = snapshot.Base();
    TSVTable& exam = snapshot.Exam();
    if (!patient.Active() || patient.IsEmpty() || !journal.Active() || journal.IsEmpty() || !base.Active() ||
        !exam.Active())
        return false;
    const Variant journalId = journal.FieldByName("Journal id").Value();
    if (!base.Locate("Patient id;Risk id", {patient.FieldByName("Patient id").Value(), Variant(kHeightRisk)}))
        return false;
    const double h = base.FieldByName("Examination").AsFloat();
    if (!exam.Locate("Journal id;Risk id", {journalId, Variant(kWeightRisk)})) return false;
    const double w = exam.FieldByName("Examination").AsFloat();
    const double bmi = RoundToEven(h) != 0 ? w / ((h / 100) * (h / 100)) : 25;
    if (exam.Locate("Journal id;Risk id", {journalId, Variant(kBmiRisk)})) {
        exam.Edit();
    } else {
        exam.Append();
        exam.FieldByName("Journal id").SetAsVariant(journalId);
        exam.FieldByName("Risk id").SetAsInteger(kBmiRisk);
    }
    exam.FieldByName("Examination").SetAsFloat(bmi);
    exam.Post();
    return true;
}

}  // namespace velto
