// Opening the databases veltotool works on; see ToolDatabase.h.
#include "tools/ToolDatabase.h"

#include "core/settings/Aliases.h"
#include "core/settings/NlSettings.h"

namespace velto::tool {

void RefuseUnreadableSettings() {
    const std::vector<std::string> aliases = AliasFileProblems();
    if (!aliases.empty())
        throw EDatabaseError(aliases.front() + " Repair it: no database at the built-in place is used in its stead.");
    const std::vector<std::string> hives = TNlSettings::HiveFileProblems();
    if (!hives.empty())
        throw EDatabaseError(hives.front() + " Repair it: nothing is done with the default settings in its stead.");
}

std::unique_ptr<TDatabase> OpenToolDatabase(const std::string& aliasName, const std::string& databaseName,
                                            const std::string& path) {
    auto database = std::make_unique<TDatabase>();
    if (path.empty()) RefuseUnreadableSettings();
    database->SetDatabaseName(databaseName);
    ConnectAliasOrFile(*database, aliasName, path);
    return database;
}

std::unique_ptr<TDatabase> OpenModelDatabase(const std::string& path) {
    return OpenToolDatabase("VeltoCalc", "ApplicationAlias", path);
}

}  // namespace velto::tool
