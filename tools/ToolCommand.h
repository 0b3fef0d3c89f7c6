// The subcommands of veltotool. Each subcommand lives in its own source file and registers
// itself with a static TToolCommandRegistration, so adding one never touches the dispatcher.
// A subcommand reports a failure by raising: the dispatcher prints the message and sets the
// exit status, the same way for every subcommand.
#pragma once

#include "core/base/Exceptions.h"

#include <string>
#include <vector>

namespace velto::tool {

// Runs a subcommand with the arguments after its name; returns the process exit status.
// Whatever it raises the dispatcher reports (see TErrorStyle, EToolUsage, EToolBareError).
using TToolCommandFunc = int (*)(const std::vector<std::string>& args);

// How the dispatcher reports a failure of a subcommand on standard error, after flushing
// standard output, with exit status 1: as "veltotool <name>: <message>", or as the message
// alone for the subcommands whose callers read their messages as the program shows them.
enum class TErrorStyle { Prefixed, Bare };

struct TToolCommand {
    const char* Name;
    const char* Usage;  // one line: the subcommand's arguments
    TToolCommandFunc Run;
    TErrorStyle Errors;
};

// The registered subcommands, in registration order.
std::vector<TToolCommand>& ToolCommands();

struct TToolCommandRegistration {
    TToolCommandRegistration(const char* name, const char* usage, TToolCommandFunc run,
                             TErrorStyle errors = TErrorStyle::Prefixed) {
        ToolCommands().push_back({name, usage, run, errors});
    }
};

// Exit status for a command line that does not match a subcommand's usage.
constexpr int kUsageError = 2;

// A command line that does not match the subcommand's usage. The dispatcher prints
// "veltotool <name>: <message>" (left out when the message is empty) and the line
// "usage: veltotool <name> <usage>" on standard error, and exits with kUsageError.
class EToolUsage : public Exception {
    using Exception::Exception;
};

// A failure whose message is printed as it stands, whatever the subcommand's error style
// (messages that name an input file and line themselves).
class EToolBareError : public Exception {
    using Exception::Exception;
};

}  // namespace velto::tool
