// veltotool: the headless companion program for administrators, model authors and automated
// checks. It dispatches its first argument to a subcommand; the subcommands live in their own
// files and reuse the program's code without logic of their own. How a subcommand's failure
// is printed, and with which exit status, is decided here once for all of them.
#include "core/base/CoreDumps.h"
#include "core/base/FileVersion.h"
#include "tools/ToolCommand.h"
#include "tools/ToolPrompt.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace velto::tool {

std::vector<TToolCommand>& ToolCommands() {
    static std::vector<TToolCommand> commands;
    return commands;
}

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: veltotool COMMAND [ARGUMENTS] | --version | --help\n\ncommands:\n";
    auto commands = ToolCommands();
    std::sort(commands.begin(), commands.end(),
              [](const TToolCommand& a, const TToolCommand& b) { return std::strcmp(a.Name, b.Name) < 0; });
    for (const TToolCommand& command : commands) out << "  veltotool " << command.Name << ' ' << command.Usage << '\n';
}

// Runs a subcommand and turns what it raises into its message and exit status.
int RunCommand(const TToolCommand& command, const std::vector<std::string>& args) {
    const std::string prefix = std::string("veltotool ") + command.Name + ": ";
    try {
        return command.Run(args);
    } catch (const EToolUsage& e) {
        std::cout.flush();
        if (!e.Message().empty()) std::cerr << prefix << e.Message() << '\n';
        std::cerr << "usage: veltotool " << command.Name << (*command.Usage ? " " : "") << command.Usage << '\n';
        return kUsageError;
    } catch (const EToolBareError& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << (command.Errors == TErrorStyle::Prefixed ? prefix : std::string()) << e.what() << '\n';
    }
    return 1;
}

}  // namespace

}  // namespace velto::tool

int main(int argc, char** argv) {
    using namespace velto::tool;
    if (const std::string failed = velto::DisableCoreDumps(); !failed.empty()) std::cerr << "veltotool: " << failed << '\n';
    InstallHeadlessPrompt();
    if (argc < 2) {
        PrintUsage(std::cerr);
        return kUsageError;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    if (name == "--version") {
        const velto::TFileVersion& version = velto::ProgramFileVersion();
        std::cout << "veltotool " << version.ShortVersion() << '.' << version.Release() << " (Build " << version.Build()
                  << ")\n";
        return 0;
    }
    for (const TToolCommand& command : ToolCommands()) {
        if (name == command.Name) return RunCommand(command, std::vector<std::string>(argv + 2, argv + argc));
    }
    std::cerr << "veltotool: unknown command '" << name << "'\n";
    PrintUsage(std::cerr);
    return kUsageError;
}
