// veltotool export-patients, import-patients, check-file and flex-dump: the patient exchange of
// the installation without a display. They run the same exchange engine as the dialogs and print
// the dialogs' own counts and messages: results and warnings on standard output, errors on
// standard error with exit status 1.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "exchange/run/PatientExchange.h"
#include "model/central/MediatorDM.h"
#include "tools/ToolCommand.h"
#include "tools/ToolMessages.h"
#include "tools/ToolDatabase.h"

#include <cstdio>
#include <iostream>

namespace velto::tool {

namespace {

// The installation's central module with both databases open.
std::unique_ptr<TMediatorDataModule> OpenInstallation() {
    RefuseUnreadableSettings();
    auto mediator = std::make_unique<TMediatorDataModule>();
    mediator->OpenDatabases("VeltoCalc", true);
    return mediator;
}

// The reason a file was refused, as an error of the command.
[[noreturn]] void Refused(const TStandardExchange& run, const std::string& file) {
    throw EToolBareError(run.Refusal().empty() ? Format("The file %s cannot be read.", file) : run.Refusal());
}

// The run as the dialog's OK button makes it, its messages printed: status 1 when one was an
// error; a failed run raises its error after the messages.
int Execute(TStandardExchange& run) {
    try {
        run.Execute();
    } catch (const Exception& e) {
        PrintRunMessages(run);
        throw EToolBareError(TerminalText(e.Message()));
    }
    return PrintRunMessages(run) ? 1 : 0;
}

bool ParseId(const std::string& text, int& id) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    id = std::stoi(text);
    return id > 0;
}

int ExportPatients(const std::vector<std::string>& args) {
    std::string out, format;
    bool plainText = false;
    TPatientExportChoice choice = TPatientExportChoice::AllPatients;
    std::vector<int> ids;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--out" || arg == "--format") {
            if (i + 1 >= args.size()) throw EToolUsage(arg + " needs a value");
            (arg == "--out" ? out : format) = args[++i];
        } else if (arg == "--plain-text") {
            plainText = true;
        } else if (arg == "--all") {
            choice = TPatientExportChoice::AllPatients;
        } else if (arg == "--marked") {
            choice = TPatientExportChoice::MarkedPatients;
        } else if (arg == "--patient") {
            choice = TPatientExportChoice::SelectedPatients;
            while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
                int id = 0;
                if (!ParseId(args[++i], id)) throw EToolUsage("not a patient id: " + args[i]);
                ids.push_back(id);
            }
            if (ids.empty()) throw EToolUsage("--patient needs at least one patient id");
        } else {
            throw EToolUsage("unknown argument " + arg);
        }
    }
    if (out.empty()) throw EToolUsage("--out is required");

    const auto mediator = OpenInstallation();
    TPatientExport run;
    run.DoCreate();
    if (!format.empty() && !run.SelectFormat(format)) throw EToolBareError("Unknown format: " + format);
    if (!run.FormatEncrypted() && !plainText)
        throw EToolBareError(Format("The format \"%s\" writes the patients' data in plain text: give --plain-text to "
                                    "export in it.",
                                    run.CurrentFormat()));
    run.PlainTextAccepted = plainText;
    for (const int id : ids)
        if (!run.Data().Patient().Locate("Patient id", Variant(id)))
            throw EToolBareError(Format("No patient has the id %d.", id));
    run.SelectedPatients = ids;
    run.SetChoice(choice);
    run.SetFileName(out);
    if (!run.CheckPassed()) Refused(run, out);
    return Execute(run);
}

int ImportPatients(const std::vector<std::string>& args) {
    std::string file;
    bool create = true, change = true;
    for (const std::string& arg : args) {
        if (arg == "--no-create")
            create = false;
        else if (arg == "--no-change")
            change = false;
        else if (arg.compare(0, 2, "--") == 0 || !file.empty())
            throw EToolUsage("unknown argument " + arg);
        else
            file = arg;
    }
    if (file.empty()) throw EToolUsage("FILE is required");

    const auto mediator = OpenInstallation();
    TPatientImport run;
    run.DoCreate();
    run.CreateNew = create;
    run.ChangeExisting = change;
    run.SetFileName(file);
    if (!run.CheckPassed()) Refused(run, file);
    std::cout << "Number of records: " << run.RecordCountShown << '\n';
    return Execute(run);
}

int CheckFile(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].compare(0, 2, "--") == 0) throw EToolUsage("");
    const std::string& file = args[0];
    const auto mediator = OpenInstallation();
    TPatientImport run;
    run.DoCreate();
    run.SetFileName(file);
    if (!run.CheckPassed()) Refused(run, file);
    // The check leaves the format that reads the file current; open it again to say how.
    TNlFlexFile& flex = run.OpenForReading();
    const bool sealed = run.FileSealed(), scrambled = run.FileEncrypted() && !sealed;
    flex.Close();
    std::cout << "Format: " << run.CurrentFormat() << '\n';
    // Scrambled lines open without the password: that is no encryption.
    std::cout << "Encrypted: " << (sealed ? "yes" : scrambled ? "no (scrambled)" : "no") << '\n';
    std::cout << "Source: " << run.Source() << '\n';
    std::cout << "Number of records: " << run.RecordCountShown << '\n';
    return 0;
}

// A value as the dump shows it: dates yyyy-mm-dd, numbers with ".", logicals T/F, control
// characters (the line breaks of long texts travel as bytes 1 and 2) as \xNN.
std::string DumpValue(const TField& field) {
    if (field.IsNull()) return std::string();
    switch (field.DataType()) {
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: return FormatDateTime("yyyy-mm-dd", field.AsDateTime());
    case TFieldType::ftBoolean: return field.AsBoolean() ? "T" : "F";
    case TFieldType::ftFloat: {
        const TDecimalSeparatorGuard dot('.');
        return FloatToStr(field.AsFloat());
    }
    default: break;
    }
    std::string text;
    for (const char c : field.AsString()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

int FlexDump(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].compare(0, 2, "--") == 0) throw EToolUsage("");
    const std::string& file = args[0];
    const auto mediator = OpenInstallation();
    TPatientImport run;
    run.DoCreate();
    run.SetFileName(file);
    TNlFlexFile* flex = nullptr;
    try {
        flex = &run.OpenForReading();
    } catch (const Exception&) {
        Refused(run, file);
    }
    for (flex->First(); !flex->Eof(); flex->Next()) {
        const std::string type = flex->RecordType();
        std::cout << type;
        if (const TFlexScheme* scheme = flex->CurrentScheme()) {
            for (int i = 0; i < scheme->Count(); ++i) {
                const std::string& name = (*scheme)[i].Name;
                if (name == "Record type") continue;
                std::cout << '\t' << name << '=' << DumpValue(flex->FieldByName(type + "." + name));
            }
        }
        std::cout << '\n';
    }
    flex->Close();
    return 0;
}

const TToolCommandRegistration kExport("export-patients", "--out FILE [--format NAME] [--plain-text] [--all|--marked|--patient ID...]",
                                       ExportPatients, TErrorStyle::Bare);
const TToolCommandRegistration kImport("import-patients", "FILE [--no-create] [--no-change]", ImportPatients,
                                       TErrorStyle::Bare);
const TToolCommandRegistration kCheck("check-file", "FILE", CheckFile, TErrorStyle::Bare);
const TToolCommandRegistration kDump("flex-dump", "FILE", FlexDump, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
