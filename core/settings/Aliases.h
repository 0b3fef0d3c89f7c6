// The alias registry: alias names that stand for database files, and the engine's configuration
// nodes (such as "\SYSTEM\FORMATS\NUMBER"). Read from the machine's alias file, then the user's,
// then the built-in defaults; the first that names an alias wins.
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
// The name=value pairs of a configuration node, e.g. "\SYSTEM\FORMATS\NUMBER" (which always
// holds "DECIMALSEPARATOR", "." by default).
std::vector<std::pair<std::string, std::string>> ConfigNode(const std::string& node);

}  // namespace velto
