// What the risk model benchmarks share: a private folder holding a copy of the shipped model
// template, with the program's settings and data folders pointed into it while it exists, and
// new patient databases of the real schema made in it.
#pragma once

#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/central/ModuleAssembly.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velto::bench {

class TModelScratch {
public:
    explicit TModelScratch(const std::string& name) : saved_(PlatformPaths()) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("velto-bench-" + name + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        dir_ = pattern;
        SetPlatformPaths({(dir_ / "user").string(), (dir_ / "machine").string(), (dir_ / "data").string()});
        std::filesystem::copy_file(VELTO_SHARE_DIR "/VeltoCalc.db", ModelFile());
    }
    ~TModelScratch() {
        SetPlatformPaths(saved_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TModelScratch(const TModelScratch&) = delete;
    TModelScratch& operator=(const TModelScratch&) = delete;

    std::string ModelFile() const { return (dir_ / "model.db").string(); }
    // A new, empty, unencrypted patient database in the folder; returns its path.
    std::string CreatePatientDatabase(const std::string& fileName) const {
        const std::string file = (dir_ / fileName).string();
        std::ifstream in(VELTO_DATA_SOURCE_DIR "/patients/schema.sql", std::ios::binary);
        std::ostringstream schema;
        schema << in.rdbuf();
        if (schema.str().empty()) throw std::runtime_error("cannot read the patient schema");
        TDatabase::CreateDatabaseFile(file, "", schema.str());
        return file;
    }

private:
    std::filesystem::path dir_;
    TPlatformPaths saved_;
};

// Connects the central module to a model file and a patient file (both plain) and opens its
// shared tables.
inline void ConnectMediator(TMediatorDataModule& mediator, const std::string& modelFile, const std::string& patientFile) {
    mediator.Database().FileName = modelFile;
    mediator.Database().Open();
    mediator.PatientDatabase().FileName = patientFile;
    mediator.PatientDatabase().Open();
    mediator.OpenSharedTables(true);
}

// The program's modules as the work window sets them up for a region: the region current, its
// decimal separator in force, its expressions and horizon loaded, automatic calculation as
// asked. Empty when the model has no such region.
inline std::unique_ptr<TModuleAssembly> OpenRegion(const std::string& region, bool autoCalc) {
    auto material = CreateDataModule<TModuleAssembly>();
    TCountryModule& country = *material->CountryData();
    if (!country.LocateLanguage(region)) return nullptr;
    if (const char separator = country.CountrySeparator()) FormatSettings().DecimalSeparator = separator;
    TCalculationModule& calc = *material->CalculateData();
    calc.LoadExpressions();
    calc.UpdatePredictionYears();
    calc.AutoCalc = autoCalc;
    return material;
}

}  // namespace velto::bench
