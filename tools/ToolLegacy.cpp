// veltotool import-legacy: the import of older versions' data without a display, with the same
// engine as the start-up dialog. "--list" prints the old databases the dialog would offer, one
// per line as the alias and the name shown for it, separated by a tab; otherwise the named
// aliases (all that are found when none is named) are imported and the dialog's counts and
// messages printed. What could not be copied is listed and makes the status 1; a failed import
// prints its error on standard error with status 1. The "ReadOldData" setting is left to the
// dialog: an administrator's run does not decide what the users are offered.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "exchange/run/LegacyImport.h"
#include "model/central/MediatorDM.h"
#include "tools/ToolCommand.h"

#include <iostream>

namespace velto::tool {

namespace {

std::string WithoutTrailingBreaks(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

int ImportLegacy(const std::vector<std::string>& args) {
    bool list = false;
    bool aliasOption = false;
    std::vector<std::string> aliases;
    for (const std::string& arg : args) {
        if (arg == "--list") {
            list = true;
        } else if (arg == "--alias") {
            aliasOption = true;
        } else if (aliasOption && !arg.empty() && arg.compare(0, 2, "--") != 0) {
            bool known = false;
            for (const TLegacyAlias& a : LegacyAliases()) known = known || AnsiSameText(a.Alias, arg);
            if (!known) throw EToolUsage("\"" + arg + "\" is not an alias of an older version");
            aliases.push_back(arg);
        } else {
            throw EToolUsage(arg.compare(0, 2, "--") == 0 ? "unknown option " + arg : "unexpected argument " + arg);
        }
    }
    if (list && aliasOption) throw EToolUsage("--list and --alias exclude each other");
    if (aliasOption && aliases.empty()) throw EToolUsage("--alias needs at least one alias");

    auto mediator = std::make_unique<TMediatorDataModule>();
    mediator->OpenDatabases("VeltoCalc", true);
    const std::vector<TLegacySource> found = ProbeLegacyData();
    if (list) {
        for (const TLegacySource& s : found) std::cout << s.Alias << '\t' << s.ShownAs << '\n';
        return 0;
    }
    std::vector<TLegacySource> chosen;
    if (aliases.empty()) {
        chosen = found;
    } else {
        // In the table's order, as the dialog's list holds them.
        for (const TLegacySource& s : found)
            for (const std::string& a : aliases)
                if (AnsiSameText(s.Alias, a)) {
                    chosen.push_back(s);
                    break;
                }
        for (const std::string& a : aliases) {
            bool there = false;
            for (const TLegacySource& s : found) there = there || AnsiSameText(s.Alias, a);
            if (!there) throw EToolBareError("The alias " + a + " names no old database with patients.");
        }
    }
    if (chosen.empty()) {
        std::cout << "No old data was found.\n";
        return 0;
    }
    TLegacyImport run;
    try {
        run.Execute(chosen);
    } catch (const ELegacyImportError& e) {
        for (const std::string& line : run.Report()) std::cout << line << '\n';
        throw EToolBareError(WithoutTrailingBreaks(e.Message()));
    }
    for (const std::string& line : run.Report()) std::cout << line << '\n';
    std::cout << TranslateText(run.Incomplete() ? SLegacyPartly : SLegacyImported) << '\n';
    return run.Incomplete() ? 1 : 0;
}

const TToolCommandRegistration kImportLegacy("import-legacy", "--list | [--alias NAME...]", ImportLegacy,
                                             TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
