// veltotool dump patients: the installation's patient archive as plain text for `diff`, to compare
// two installations or an archive before and after an exchange. It prints what a user can see of
// each patient (identity fields, base values, examinations with their values, goals and
// medication) and nothing of the archive's internal keys, which differ between installations.
// The order is fixed by the data alone: patients by name, birth date, sequence id and identity,
// examinations by date, values by the model's risk names, numbers in one stable format. Values
// are read through the work window's journal module, so they are in the display units of the
// installation's region; the database is opened for reading only.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "model/central/MediatorDM.h"
#include "model/country/VTPickList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tools/ToolCommand.h"
#include "tools/ToolDatabase.h"
#include "tools/ToolPatients.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velto::tool {

namespace {

constexpr const char* kUsage = "patients [--patient ID]";

// Numbers print with "." and up to ten decimals whatever the region, so that the text of a value
// depends on the value alone.
std::string NumberText(double value) {
    TDecimalSeparatorGuard dot('.');
    std::string text = FormatFloat("#0.##########", value);
    if (text == "-0") text = "0";
    return text;
}

// One line of a free text: backslashes, line breaks and tabs escaped, so a memo cannot break the
// dump's line structure.
std::string LineText(const TField& field) {
    if (field.IsNull()) return "";
    std::string text;
    for (const char c : field.AsString()) {
        switch (c) {
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            default: text += c;
        }
    }
    return text;
}

std::string DateText(const TField& field) {
    return field.IsNull() ? std::string() : DateToIsoText(field.AsDateTime(), false);
}

std::string YesNo(const TField& field) { return !field.IsNull() && field.AsBoolean() ? "yes" : "no"; }

// "Label: text", without a trailing blank when the text is empty.
std::string Line(const std::string& indent, const std::string& label, const std::string& text) {
    return indent + label + ":" + (text.empty() ? "" : " " + text) + '\n';
}

class TDumper {
public:
    TDumper(TCountryModule& country, TJournalModule& journal)
        : country_(country), journal_(journal) {}

    struct TPatientText {
        std::tuple<std::string, std::string, std::string, std::string, std::string> Key;
        std::string Text;
    };

    // The current patient with its values and examinations.
    TPatientText Patient() {
        TSVTable& p = journal_.Patient();
        TPatientText result;
        result.Key = {LineText(p.FieldByName("Last name")), LineText(p.FieldByName("First name")),
                      DateText(p.FieldByName("Birth date")), LineText(p.FieldByName("Sequence id")),
                      LineText(p.FieldByName("Identity"))};
        std::string& out = result.Text;
        out += "Patient: " + std::get<0>(result.Key) + ", " + std::get<1>(result.Key) + '\n';
        out += Line("  ", "Identity", std::get<4>(result.Key));
        out += Line("  ", "Birth date", std::get<2>(result.Key));
        out += Line("  ", "Sequence id", std::get<3>(result.Key));
        out += Line("  ", "Export", YesNo(p.FieldByName("Export")));
        out += Line("  ", "Test", YesNo(p.FieldByName("Test")));

        // The diabetes flag is hidden from the base rows the window edits; it is patient data too.
        TSVTable& base = journal_.Base();
        const bool filtered = base.Filtered();
        if (filtered) base.SetFiltered(false);
        TScopeExit refilter([&] {
            if (filtered) base.SetFiltered(true);
        });
        std::vector<std::string> values;
        for (base.First(); !base.Eof(); base.Next())
            values.push_back(RiskName(base) + "=" + ValueText(base, "Examination"));
        std::sort(values.begin(), values.end());
        for (const std::string& v : values) out += "  " + v + '\n';

        std::vector<std::pair<std::string, std::string>> examinations;  // (date, text)
        TSVTable& journal = journal_.Journal();
        for (journal.First(); !journal.Eof(); journal.Next()) {
            if (journal.FieldByName("Journal id").AsInteger() == kCatalogueJournalId) continue;
            examinations.emplace_back(DateText(journal.FieldByName("Date")), Examination());
        }
        std::sort(examinations.begin(), examinations.end());
        for (const auto& e : examinations) out += e.second;
        return result;
    }

private:
    // The current journal with its values, goals and medication.
    std::string Examination() {
        TSVTable& journal = journal_.Journal();
        std::string out = Line("  ", "Examination", DateText(journal.FieldByName("Date")));
        out += Line("    ", "Doctor", LineText(journal.FieldByName("Doctor")));
        out += Line("    ", "Model", LineText(journal.FieldByName("CalcID")));
        out += Line("    ", "Memo", LineText(journal.FieldByName("Memo")));
        // Each value before its goal; the key keeps them together whatever the names hold.
        std::vector<std::pair<std::pair<std::string, int>, std::string>> values;
        TSVTable& exam = journal_.Exam();
        for (exam.First(); !exam.Eof(); exam.Next()) {
            const std::string name = RiskName(exam);
            values.push_back({{name, 0}, name + "=" + ValueText(exam, "Examination") + TransferMark(exam)});
            values.push_back({{name, 1}, name + ":goal=" + ValueText(exam, "Treatment")});
        }
        std::sort(values.begin(), values.end());
        for (const auto& v : values) out += "    " + v.second + '\n';
        std::vector<std::string> medication;
        TSVTable& links = journal_.JournalLink();
        for (links.First(); !links.Eof(); links.Next()) medication.push_back(MedicationText(links));
        std::sort(medication.begin(), medication.end());
        for (const std::string& m : medication) out += "    Medication: " + m + '\n';
        return out;
    }

    // The text of the value in that column of the current row: a value with units as a number in
    // the region's display unit followed by the unit, an enumerated value as its text, any other
    // as a number; empty when there is none.
    std::string ValueText(TSVTable& table, const char* column) {
        const int riskId = static_cast<int>(table.FieldByName("Risk id").AsInteger());
        TField& field = table.FieldByName(column);
        if (field.IsNull()) return "";
        auto* converting = dynamic_cast<TVTRiskField*>(&field);
        if (converting && converting->IsConvertActive()) {
            const std::string unit = converting->GetDisplayUnit();
            std::string text = NumberText(converting->ConvertValue(converting->GetStoreUnit(), unit, field.AsFloat()));
            return unit.empty() ? text : text + " " + unit;
        }
        const TPickItem* pick = country_.PickList().FindPick(riskId);
        if (pick && pick->RiskType == 2) return field.Text();
        return NumberText(field.AsFloat());
    }

    // " *" after a value copied from the examination before and not changed since, as the
    // window marks it.
    static std::string TransferMark(TSVTable& exam) {
        const TField& transferred = exam.FieldByName("Transferred");
        return !transferred.IsNull() && transferred.AsBoolean() ? " *" : "";
    }

    // The model's name of the current row's risk (the name `calc` takes).
    std::string RiskName(TSVTable& table) {
        const Variant riskId = table.FieldByName("Risk id").Value();
        const Variant name = Mediator().Risks().Lookup("Risk id", TVariants{riskId}, "Name");
        return name.IsNull() ? "Risk " + riskId.AsString() : name.AsString();
    }

    // "GROUP: ITEM DOSE mg" of the current medication link, named as the catalogue names them.
    std::string MedicationText(TSVTable& links) {
        const Variant groupId = links.FieldByName("GroupID").Value();
        const Variant itemId = links.FieldByName("ItemID").Value();
        const Variant group = journal_.Group().Lookup("ID", TVariants{groupId}, "Name");
        const Variant item = journal_.Item().Lookup("ID", TVariants{itemId}, "Name");
        const Variant dose = journal_.Item().Lookup("ID", TVariants{itemId}, "Dose");
        std::string text = group.IsNull() ? "group " + groupId.AsString() : group.AsString();
        text += ": ";
        text += item.IsNull() ? "item " + itemId.AsString() : item.AsString();
        if (!dose.IsNull()) text += " " + NumberText(dose.AsFloat()) + " mg";
        return text;
    }

    TCountryModule& country_;
    TJournalModule& journal_;
};

int RunDump(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "patients") throw EToolUsage(args.empty() ? "" : "unknown table " + args[0]);
    std::optional<std::string> wanted;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--patient") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EToolUsage("--patient needs an identity");
            wanted = args[++i];
        } else {
            throw EToolUsage("unexpected argument " + args[i]);
        }
    }

    TMediatorDataModule mediator;
    ConnectAliasOrFile(mediator.Database(), "VeltoCalc", "");
    OpenInstalledPatients(mediator.PatientDatabase());
    mediator.OpenSharedTables(true);

    auto material = CreateDataModule<TModuleAssembly>();
    TCountryModule& country = *material->CountryData();
    TJournalModule& journal = *material->JournalData();
    // Nothing is calculated here: the model need not follow each patient's diabetes value.
    material->FollowPatientDiabetes(false);
    journal.HideTransferMark = true;  // the dump marks copied values itself, after the value only
    const std::string region = mediator.DefaultRegionCode();
    if (!country.LocateLanguage(region)) throw Exception(Format("Unknown region: %s", region));
    journal.Patient().Refresh();
    // The drug catalogue opens only where it is edited; here it names the medication.
    if (!journal.Item().Active()) journal.Item().Open();

    TDumper dumper(country, journal);
    std::vector<TDumper::TPatientText> patients;
    if (wanted) {
        LocatePatient(journal.Patient(), *wanted);
        patients.push_back(dumper.Patient());
    } else {
        TSVTable& patient = journal.Patient();
        for (patient.First(); !patient.Eof(); patient.Next()) patients.push_back(dumper.Patient());
    }
    std::sort(patients.begin(), patients.end(), [](const auto& a, const auto& b) {
        return std::tie(a.Key, a.Text) < std::tie(b.Key, b.Text);
    });
    for (const auto& p : patients) std::cout << p.Text;
    return 0;
}

const TToolCommandRegistration registration("dump", kUsage, RunDump);

}  // namespace

}  // namespace velto::tool
