// The subcommands of veltotool. Each subcommand lives in its own source file and registers
// itself with a static TToolCommandRegistration, so adding one never touches the dispatcher.
#pragma once

#include <string>
#include <vector>

namespace velto::tool {

// Runs a subcommand with the arguments after its name; returns the process exit status.
using TToolCommandFunc = int (*)(const std::vector<std::string>& args);

struct TToolCommand {
    const char* Name;
    const char* Usage;  // one line: the subcommand's arguments
    TToolCommandFunc Run;
};

// The registered subcommands, in registration order.
std::vector<TToolCommand>& ToolCommands();

struct TToolCommandRegistration {
    TToolCommandRegistration(const char* name, const char* usage, TToolCommandFunc run) {
        ToolCommands().push_back({name, usage, run});
    }
};

// Exit status for a command line that does not match a subcommand's usage.
constexpr int kUsageError = 2;

}  // namespace velto::tool
