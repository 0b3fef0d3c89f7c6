// Opening the databases veltotool works on; see ToolDatabase.h.
#include "tools/ToolDatabase.h"

#include "core/base/Exceptions.h"
#include "core/db/Password.h"

#include <filesystem>

namespace velto::tool {

void ConnectToolDatabase(TDatabase& database, const std::string& aliasName, const std::string& path) {
    if (path.empty()) {
        database.FileName.clear();
        database.AliasName = aliasName;
        database.SetParamValue("PASSWORD", DatabasePassword());
        database.Open();
        return;
    }
    database.FileName = path;
    // Only a regular file with content can be a database under any key: anything else gets the
    // connection's own reason, not a question about the password that could not help.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) {
        database.SetParamValue("READONLY", "TRUE");
        database.Open();  // raises "file not found", "not a regular file", "the file is empty ..."
        return;
    }
    try {
        // Installation templates are plain databases; try that first so that checking a
        // template needs no password file, and read it only, so that it stays as built.
        database.SetParamValue("PASSWORD", "");
        database.SetParamValue("READONLY", "TRUE");
        database.Open();
    } catch (const EDatabaseError&) {
        database.SetParamValue("READONLY", "");
        database.SetParamValue("PASSWORD", DatabasePassword());
        database.Open();
    }
}

std::unique_ptr<TDatabase> OpenToolDatabase(const std::string& aliasName, const std::string& databaseName,
                                            const std::string& path) {
    auto database = std::make_unique<TDatabase>();
    database->SetDatabaseName(databaseName);
    ConnectToolDatabase(*database, aliasName, path);
    return database;
}

std::unique_ptr<TDatabase> OpenModelDatabase(const std::string& path) {
    return OpenToolDatabase("VeltoCalc", "ApplicationAlias", path);
}

}  // namespace velto::tool
