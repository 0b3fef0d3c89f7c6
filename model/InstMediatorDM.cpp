// The region setup's central module and the choice of region.
#include "model/InstMediatorDM.h"

#include "core/base/Dictionary.h"
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "core/db/Password.h"
#include "core/db/Query.h"
#include "core/settings/Aliases.h"
#include "core/settings/NlSettings.h"
#include "core/settings/SVSettings.h"

#include <filesystem>

namespace velto {

namespace {

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

TInstMediatorDataModule::TInstMediatorDataModule(const std::string& modelDb, TComponent* owner)
    : TMediatorDataModule(owner, TComponentsOnly{}) {
    const std::string dictionaryFile = InstallationDataPath("Velto.mld");
    if (IsRegularFile(dictionaryFile)) MainDictionary().SetFileName(dictionaryFile);
    MainDictionary().InstallAsTranslator();

    TDatabase& database = Database();
    if (database.Connected()) database.Close();
    // The user's own model database when it is installed; else the shipped template, opened
    // read only and without a password: nothing is created, nothing is changed.
    std::string file = modelDb;
    if (file.empty() && !IsRegularFile(AliasPath("VeltoCalc"))) file = InstallationDataPath("VeltoCalc.db");
    if (file.empty()) {
        database.AliasName = "VeltoCalc";
        database.SetParamValue("PASSWORD", DatabasePassword());
        database.Open();
    } else {
        database.FileName = file;
        try {
            database.SetParamValue("PASSWORD", "");
            database.SetParamValue("READONLY", "TRUE");
            database.Open();
        } catch (const EDatabaseError&) {
            // An encrypted copy named on the command line: the installation's password opens it.
            if (modelDb.empty()) throw;
            database.SetParamValue("READONLY", "");
            database.SetParamValue("PASSWORD", DatabasePassword());
            database.Open();
        }
    }
    ISO().Open();
    BuildLanguageMap();
}

std::vector<std::string> TInstMediatorDataModule::RegionNames() {
    std::vector<std::string> names;
    FillRegionNames(names);
    return names;
}

int TInstMediatorDataModule::StoredRegionIndex() { return IndexOfLanguage(Settings().GetDefaultLanguage()); }

std::string TInstMediatorDataModule::ChooseRegion(int index) {
    SetLanguageByIndex(index);
    const std::string code = CurrentLanguageCode();
    Settings().SetDefaultLanguage(code);
    // The store writes nothing where the user may not write; say so instead of a silent OK. Read
    // back without a default, so that a default equal to the code cannot pass for the value.
    if (Settings().ReadString("Settings", "Default language", std::string(1, '\0'), false) != code)
        throw Exception(Format("The machine-wide settings file %s could not be written.", TNlSettings::HiveFileName(false)));
    return code;
}

}  // namespace velto
