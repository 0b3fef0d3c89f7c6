// veltotool: the headless companion program for administrators, model authors and automated
// checks. It dispatches its first argument to a subcommand; the subcommands live in their own
// files and reuse the program's code without logic of their own.
#include "tools/ToolCommand.h"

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
    out << "usage: veltotool COMMAND [ARGUMENTS]\n\ncommands:\n";
    auto commands = ToolCommands();
    std::sort(commands.begin(), commands.end(),
              [](const TToolCommand& a, const TToolCommand& b) { return std::strcmp(a.Name, b.Name) < 0; });
    for (const TToolCommand& command : commands) out << "  veltotool " << command.Name << ' ' << command.Usage << '\n';
}

}  // namespace

}  // namespace velto::tool

int main(int argc, char** argv) {
    using namespace velto::tool;
    if (argc < 2) {
        PrintUsage(std::cerr);
        return kUsageError;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    for (const TToolCommand& command : ToolCommands()) {
        if (name == command.Name) return command.Run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::cerr << "veltotool: unknown command '" << name << "'\n";
    PrintUsage(std::cerr);
    return kUsageError;
}
