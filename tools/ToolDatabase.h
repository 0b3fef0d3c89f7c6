// The databases veltotool subcommands work on: the installed one named by its alias, or a file
// given on the command line (an unencrypted installation template or an encrypted copy).
#pragma once

#include "core/db/Database.h"

#include <memory>
#include <string>

namespace velto::tool {

// Raises EDatabaseError when an alias file or a settings hive of the installation exists but
// cannot be read, as `init` refuses one: a command would otherwise work on the databases at
// their built-in places or with default settings without a word. The message is the first
// problem ("The alias file F cannot be read: line N is not understood." or "The settings file F
// cannot be read: ...") followed by what is not done in its stead.
void RefuseUnreadableSettings();

// Connects the model database under the name "ApplicationAlias". With an empty path it opens
// the alias "VeltoCalc" with the installation's password; with a path it opens that file,
// unencrypted and read-only when it is a plain database (an installation template, left as it
// is) and else with the installation's password. Raises what RefuseUnreadableSettings raises
// before opening the alias, the connection's error when neither opens it, and at once (without
// asking for the password) when the file is missing, not a regular file or empty.
std::unique_ptr<TDatabase> OpenModelDatabase(const std::string& path);

// The same for any database (ConnectAliasOrFile on a new connection): alias (used when path is empty), database name and path.
std::unique_ptr<TDatabase> OpenToolDatabase(const std::string& aliasName, const std::string& databaseName,
                                            const std::string& path);

}  // namespace velto::tool
