// The alias registry: alias names that stand for database files, and the engine's configuration
// nodes (such as "\SYSTEM\FORMATS\NUMBER"). Read from the machine's alias file, then the user's,
// then the built-in defaults; the first that names an alias wins. A file that cannot be read is
// passed over as a whole (never half used); the user is told once per run which one and why.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velto {

// The alias is known (names compared without regard to case).
bool AliasExists(const std::string& alias);
// The alias's "PATH" parameter: the database file; empty for an unknown alias.
std::string AliasPath(const std::string& alias);
// All known alias names.
std::vector<std::string> AliasNames();
// One text per alias file that exists but cannot be read: "The alias file F cannot be read:
// line N is not understood." (or the system's reason); empty when every file reads.
std::vector<std::string> AliasFileProblems();
// The alias is named by none of the alias files that could be read, only by the built-in
// defaults (so a file that cannot be read may have meant another place).
bool AliasIsBuiltIn(const std::string& alias);

// The name=value pairs of a configuration node, e.g. "\SYSTEM\FORMATS\NUMBER" (which always
// holds "DECIMALSEPARATOR", "." by default).
std::vector<std::pair<std::string, std::string>> ConfigNode(const std::string& node);

}  // namespace velto
