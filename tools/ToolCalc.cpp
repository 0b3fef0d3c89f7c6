// veltotool calc: computes a patient's risk through the real country, journal and calculation
// modules, the way the work window does: a temporary patient database, the region made
// current, a new patient and journal with their defaults, each value posted as the window posts
// an edited value, the region's first group button (or a chosen group), then one calculation.
// Model authors use it to try a model, batch jobs and automated checks read its exact output.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "model/MediatorDM.h"
#include "model/VTExprList.h"
#include "model/VTPickList.h"
#include "model/VTWorkCalculateDM.h"
#include "model/VTWorkCountryDM.h"
#include "model/VTWorkJournalDM.h"
#include "model/VTWorkMaterialDM.h"
#include "tools/ToolCommand.h"
#include "tools/ToolDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

namespace velto::tool {

namespace {

constexpr const char* kUsage =
    "[--model-db PATH] --region CODE [--age N] [--years N] [--group N] "
    "NAME=TEXT... [NAME:stored=NUMBER]... [NAME:goal=TEXT]...";

enum class TValueKind { Text, Stored, Goal };

struct TValueSpec {
    std::string Name;
    TValueKind Kind = TValueKind::Text;
    std::string Value;
};

// "NAME=TEXT", "NAME:stored=NUMBER" or "NAME:goal=TEXT"; false when the argument is none of them.
bool ParseValueSpec(const std::string& arg, TValueSpec& spec) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string left = arg.substr(0, eq);
    spec.Value = arg.substr(eq + 1);
    spec.Kind = TValueKind::Text;
    const size_t colon = left.rfind(':');
    if (colon != std::string::npos) {
        const std::string suffix = left.substr(colon + 1);
        if (suffix == "stored") {
            spec.Kind = TValueKind::Stored;
        } else if (suffix == "goal") {
            spec.Kind = TValueKind::Goal;
        } else {
            return false;
        }
        left.resize(colon);
    }
    if (left.empty()) return false;
    spec.Name = std::move(left);
    return true;
}

bool ParseCount(const std::string& text, int& value) {
    int32_t v = 0;
    if (!TryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// A private folder for the patient database, removed with its contents when the run ends.
class TScratchFolder {
public:
    TScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltotool-calc-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw Exception("Cannot create a temporary folder");
        path_ = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The number a compose text computes, as the work window's group buttons read it.
int EvaluateGroupButton(TVTWorkCalculateDataModule& calc, TSVComposeTable& compose) {
    const std::string name = compose.FieldByName("Name").AsString();
    try {
        TSolvaneExpr expr(nullptr);
        expr.SetSource(&calc.CalcSource());
        expr.SetExpression(compose.ExpressionLines());
        expr.Compile();
        return static_cast<int>(expr.Evaluate().AsInteger());
    } catch (Exception& e) {
        e.SetMessage("Compose error " + name + ": " + e.Message());
        throw;
    }
}

// Whether the risk is measured at each examination (its value is in the examination rows), not
// a value of the patient.
bool IsExaminationRisk(TVTWorkCalculateDataModule& calc, int riskId) {
    const Variant group = calc.RisksLookup().Lookup("Risk id", TVariants{Variant(riskId)}, "Group");
    return !group.IsNull() && group.AsInteger() == 1;
}

// Posts one value into the base or examination row of its risk, as the work window posts an
// edited value.
void PostValue(TVTWorkCountryDataModule& country, TVTWorkJournalDataModule& journal,
               TVTWorkCalculateDataModule& calc, const TValueSpec& spec) {
    const int riskId = calc.RiskIdByName(spec.Name);
    if (riskId < 0) throw Exception(Format("Unknown risk: %s", spec.Name));
    // The window offers an enumerated value's texts in a list; a text typed here must be one
    // of them, or the value would silently become 0.
    const TPickItem* pick = country.PickList().FindPick(riskId);
    if (spec.Kind != TValueKind::Stored && pick && pick->RiskType == 2) {
        bool known = false;
        for (const std::string& text : pick->Values) known = known || AnsiSameText(text, spec.Value);
        if (!known) throw Exception(Format("'%s' is not a value of %s", spec.Value, spec.Name));
    }
    const bool examRisk = IsExaminationRisk(calc, riskId);
    if (spec.Kind == TValueKind::Goal && !examRisk)
        throw Exception(Format("%s has no treatment goal", spec.Name));

    TSVTable& table = examRisk ? journal.Exam() : journal.Base();
    // The diabetes flag is hidden from the base rows the user edits; it is edited on its own.
    const bool wasFiltered = table.Filtered();
    if (!examRisk && wasFiltered) table.SetFiltered(false);
    struct TRestoreFilter {
        TSVTable& Table;
        bool Filtered;
        ~TRestoreFilter() { if (Filtered && !Table.Filtered()) Table.SetFiltered(true); }
    } restore{table, !examRisk && wasFiltered};

    if (!table.Locate("Risk id", Variant(riskId)))
        throw Exception(Format("No value of %s in this region's model", spec.Name));
    journal.ApplyGoals = spec.Kind != TValueKind::Goal;
    table.Edit();
    TField& field = table.FieldByName(spec.Kind == TValueKind::Goal ? "Treatment" : "Examination");
    if (spec.Kind == TValueKind::Stored) {
        TDecimalSeparatorGuard dot('.');
        field.SetAsFloat(StrToFloat(spec.Value));
    } else {
        field.SetText(spec.Value);
    }
    // A range question answered No cancels the edit; the value then stays as it was.
    if (table.State() == TDataSetState::dsEdit) table.Post();
}

int RunCalc(const std::vector<std::string>& args) {
    std::string modelDb, region;
    std::optional<int> age, years, group;
    std::vector<TValueSpec> values;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto optionValue = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--model-db") {
            if (!optionValue(modelDb)) throw EToolUsage("--model-db needs a value");
        } else if (arg == "--region") {
            if (!optionValue(region)) throw EToolUsage("--region needs a value");
        } else if (arg == "--age" || arg == "--years" || arg == "--group") {
            int n = 0;
            if (!optionValue(text) || !ParseCount(text, n)) throw EToolUsage(arg + " needs a whole number");
            (arg == "--age" ? age : arg == "--years" ? years : group) = n;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            throw EToolUsage("unknown option " + arg);
        } else {
            TValueSpec spec;
            if (!ParseValueSpec(arg, spec)) throw EToolUsage("not a value: " + arg);
            values.push_back(std::move(spec));
        }
    }
    if (region.empty()) throw EToolUsage("--region is required");

    TScratchFolder scratch;
    const std::string patientFile = (scratch.Path() / "patients.db").string();
    std::filesystem::copy_file(InstallationDataPath("VeltoPatients.db"), patientFile);

    TMediatorDataModule mediator;
    ConnectToolDatabase(mediator.Database(), "VeltoCalc", modelDb);
    mediator.PatientDatabase().FileName = patientFile;
    mediator.PatientDatabase().SetParamValue("PASSWORD", "");
    mediator.PatientDatabase().Open();
    mediator.OpenSharedTables(true);

    auto material = CreateDataModule<TVTWorkMaterialDataModule>();
    TVTWorkCountryDataModule& country = *material->CountryData();
    TVTWorkJournalDataModule& journal = *material->JournalData();
    TVTWorkCalculateDataModule& calc = *material->CalculateData();

    if (!country.LocateLanguage(region)) throw Exception(Format("Unknown region: %s", region));
    // Numbers are typed with the region's separator, as in the work window.
    if (const char separator = country.CountrySeparator()) FormatSettings().DecimalSeparator = separator;
    calc.LoadExpressions();
    calc.UpdatePredictionYears();
    if (years) calc.PredictionYears = *years;
    if (age) journal.AgeOverride = *age;

    // The patient's own values first, then the examination, as the window's user makes them: a
    // diabetic patient's examination is made, and its goals are set, under the diabetic model.
    auto examination = [&](const TValueSpec& spec) { return IsExaminationRisk(calc, calc.RiskIdByName(spec.Name)); };
    journal.Patient().Append();
    journal.Patient().Post();
    for (const TValueSpec& spec : values)
        if (!examination(spec)) PostValue(country, journal, calc, spec);
    journal.Journal().Append();  // a new journal is stored at once, with its defaults
    for (const TValueSpec& spec : values)
        if (examination(spec)) PostValue(country, journal, calc, spec);

    // The snapshot must hold the values before a group button's text reads them.
    calc.CalcJournal().AssignFrom(journal);
    if (group) {
        calc.SetGroup(*group);
    } else {
        TSVComposeTable& compose = country.Compose();
        compose.SetSelectType(1);
        compose.First();
        if (!compose.Eof()) {
            const int chosen = EvaluateGroupButton(calc, compose);
            compose.SetSelectType(-1);
            calc.SetGroup(chosen);
        } else {
            compose.SetSelectType(-1);
        }
    }
    calc.AutoCalc = true;
    journal.Changed(journal.Exam());

    // A calculation that failed its checks still leaves figures behind; they are no risk, and
    // are shown as 0 like the figures of a calculation that never ran.
    const bool calculated = calc.IsCalculated;
    char line[64];
    std::cout << "Calculated=" << (calculated ? "yes" : "no") << '\n';
    std::cout << "Group=" << calc.GetGroup() << '\n';
    std::cout << "Years=" << calc.PredictionYears << '\n';
    std::snprintf(line, sizeof line, "%.6f", calculated ? calc.ExamRisk : 0.0);
    std::cout << "ExamRisk=" << line << '\n';
    std::snprintf(line, sizeof line, "%.6f", calculated ? calc.TreatRisk : 0.0);
    std::cout << "TreatRisk=" << line << '\n';
    std::cout << "NNT=" << (calculated ? static_cast<long long>(calc.NumberNeededToTreat) : 0) << '\n';
    return 0;
}

const TToolCommandRegistration registration("calc", kUsage, RunCalc, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
