// Opening the databases veltotool works on; see ToolDatabase.h.
#include "tools/ToolDatabase.h"

namespace velto::tool {

std::unique_ptr<TDatabase> OpenToolDatabase(const std::string& aliasName, const std::string& databaseName,
                                            const std::string& path) {
    auto database = std::make_unique<TDatabase>();
    database->SetDatabaseName(databaseName);
    ConnectAliasOrFile(*database, aliasName, path);
    return database;
}

std::unique_ptr<TDatabase> OpenModelDatabase(const std::string& path) {
    return OpenToolDatabase("VeltoCalc", "ApplicationAlias", path);
}

}  // namespace velto::tool
