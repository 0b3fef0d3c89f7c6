// Fuzz target for the patient import: arbitrary bytes are checked and, when they pass, imported
// into an installation made once from the built templates (plain copies in a private folder), as
// the import dialog does with a chosen file. The first byte chooses the options: bit 0 clears
// "Create new", bit 1 clears "Change existing", bit 2 makes the installation's password the one
// the seeds were scrambled with ("fuzzkey"). Errors of the program's hierarchy are expected
// outcomes (refusals, lines that cannot be stored); crashes, sanitizer reports and hangs are
// findings.
//
// Run (from the build folder; new inputs go to the first folder, the seeds stay as they are):
//   fuzz/fuzz_patient_import -max_total_time=480 -timeout=10 corpus-import ../fuzz/corpus/fuzz_patient_import
#include "core/base/Exceptions.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "exchange/run/PatientExchange.h"
#include "model/central/MediatorDM.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Made once and kept to the end of the process: the program's registries of connections are
// statics of their own, which may go before this one would.
struct TInstallation {
    fs::path Dir;
    std::unique_ptr<velto::TMediatorDataModule> Mediator;
};

fs::path& InstallationDir() {
    static fs::path dir;
    return dir;
}

// The databases go with the process.
void RemoveInstallation() {
    std::error_code ec;
    if (!InstallationDir().empty()) fs::remove_all(InstallationDir(), ec);
}

void Connect(velto::TDatabase& database, const fs::path& file) {
    database.FileName = file.string();
    database.Params = {"SYNCHRONOUS=OFF"};
    database.Open();
}

// The installation every input is imported into; its archive grows with what the inputs bring.
TInstallation& Installation() {
    static TInstallation& inst = *new TInstallation;
    if (inst.Mediator) return inst;
    inst.Dir = fs::temp_directory_path() / ("fuzz-patient-import-" + std::to_string(getpid()));
    InstallationDir() = inst.Dir;
    std::atexit(RemoveInstallation);
    fs::remove_all(inst.Dir);
    fs::create_directories(inst.Dir);
    velto::SetPlatformPaths({(inst.Dir / "user").string(), (inst.Dir / "machine").string(), (inst.Dir / "data").string()});
    fs::copy_file(VELTO_SHARE_DIR "/VeltoCalc.db", inst.Dir / "model.db");
    fs::copy_file(VELTO_SHARE_DIR "/VeltoPatients.db", inst.Dir / "patients.db");
    inst.Mediator = std::make_unique<velto::TMediatorDataModule>();
    Connect(inst.Mediator->Database(), inst.Dir / "model.db");
    Connect(inst.Mediator->PatientDatabase(), inst.Dir / "patients.db");
    inst.Mediator->OpenSharedTables(true);
    return inst;
}

velto::TPatientImport& Engine() {
    static velto::TPatientImport& run = [] () -> velto::TPatientImport& {
        Installation();
        auto* made = new velto::TPatientImport;
        made->DoCreate();
        return *made;
    }();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TInstallation& inst = Installation();
    const uint8_t options = size > 0 ? data[0] : 0;
    // One import engine serves every input, as a dialog serves run after run; the name changes
    // each time so that every input is checked.
    static int inputs = 0;
    const std::string file = (inst.Dir / ("in" + std::to_string(++inputs % 2) + ".svx")).string();
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return 0;
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    try {
        velto::TPatientImport& run = Engine();
        run.KeyProvider = [options] { return std::string(options & 4 ? "fuzzkey" : "other"); };
        run.CreateNew = (options & 1) == 0;
        run.ChangeExisting = (options & 2) == 0;
        run.SetFileName(file);
        (void)run.Refusal();
        if (run.CheckPassed()) run.Execute();
        for (const velto::TExchangeMessage& m : run.Messages()) (void)m.Text.size();
    } catch (const velto::Exception&) {
        // Refused files and lines the archive cannot take are what the import reports.
    }
    return 0;
}
