// The region setup's central module and the choice of region.
#include "model/central/InstMediatorDM.h"

#include "core/base/Dictionary.h"
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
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

    // The user's own model database when it is installed; else the shipped template, opened
    // read only and without a password: nothing is created, nothing is changed.
    std::string file = modelDb;
    if (file.empty() && !IsRegularFile(AliasPath("VeltoCalc"))) file = InstallationDataPath("VeltoCalc.db");
    if (Database().Connected()) Database().Close();
    ConnectAliasOrFile(Database(), "VeltoCalc", file);
    ISO().Open();
    BuildLanguageMap();
}

std::vector<std::string> TInstMediatorDataModule::RegionNames() {
    std::vector<std::string> names;
    FillRegionNames(names);
    return names;
}

int TInstMediatorDataModule::StoredRegionIndex() { return IndexOfLanguage(Settings().GetDefaultLanguage()); }

}  // namespace velto
