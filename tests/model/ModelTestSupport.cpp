// The model tests' fixtures: private model and patient database files, the platform folders
// pointed beside them, and the central module connected to both without a password (plain
// files open fast, and tests create many fixtures).
#include "tests/model/ModelTestSupport.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace velto::test {

std::string ModelSchemaSql() {
    const std::string text = ReadFile(VELTO_DATA_SOURCE_DIR "/model/schema.sql");
    if (text.empty()) throw std::runtime_error("cannot read the model schema");
    return text;
}

std::string PatientSchemaSql() {
    const std::string text = ReadFile(VELTO_DATA_SOURCE_DIR "/patients/schema.sql");
    if (text.empty()) throw std::runtime_error("cannot read the patient schema");
    return text;
}

std::string ShippedModelTemplate() { return VELTO_SHARE_DIR "/VeltoCalc.db"; }

namespace {

void ExecFile(const std::string& file, const std::string& sql) {
    try {
        TConnection db;
        db.OpenOrRaise(file, SQLITE_OPEN_READWRITE);
        db.Exec(sql);
    } catch (const EDatabaseError& e) {
        throw std::runtime_error(file + ": " + e.Message());
    }
}

void ConnectPlain(TDatabase& database, const std::string& file) {
    database.FileName = file;
    database.Params = {"SYNCHRONOUS=OFF"};
    database.Open();
}

// The central module over the two files, its shared tables open.
std::unique_ptr<TMediatorDataModule> StartMediator(const std::string& modelFile, const std::string& patientFile) {
    TDatabase::CreateDatabaseFile(patientFile, "", PatientSchemaSql());
    auto mediator = std::make_unique<TMediatorDataModule>();
    ConnectPlain(mediator->Database(), modelFile);
    ConnectPlain(mediator->PatientDatabase(), patientFile);
    mediator->OpenSharedTables(true);
    return mediator;
}

}  // namespace


TModelFixture::TModelFixture(const std::string& name) : paths_(name) {}

TModelFixture::~TModelFixture() { mediator_.reset(); }

std::string TModelFixture::ModelFile() const { return (Dir() / "model.db").string(); }

std::string TModelFixture::PatientFile() const { return (Dir() / "patients.db").string(); }

void TModelFixture::ExecModel(const std::string& sql) { ExecFile(ModelFile(), sql); }

void TModelFixture::ExecPatients(const std::string& sql) { ExecFile(PatientFile(), sql); }

std::unique_ptr<TModelFixture> TModelFixture::Small(const std::string& modelSql) {
    std::unique_ptr<TModelFixture> fixture(new TModelFixture("model"));
    TDatabase::CreateDatabaseFile(fixture->ModelFile(), "", ModelSchemaSql() + "\n" + modelSql);
    fixture->mediator_ = StartMediator(fixture->ModelFile(), fixture->PatientFile());
    return fixture;
}

std::unique_ptr<TModelFixture> TModelFixture::Shipped(const std::string& extraSql) {
    std::unique_ptr<TModelFixture> fixture(new TModelFixture("shipped"));
    std::filesystem::copy_file(ShippedModelTemplate(), fixture->ModelFile());
    if (!extraSql.empty()) fixture->ExecModel(extraSql);
    fixture->mediator_ = StartMediator(fixture->ModelFile(), fixture->PatientFile());
    return fixture;
}

}  // namespace velto::test
