// Fixtures of the model tests: the central module connected to private databases, either a new
// model database holding only the rows a test writes (small, visible fixture models) or a copy
// of the shipped model template, always with an empty patient database made of the real schema,
// as every patient database is (so it holds the medication catalogue's pseudo-journal 1). The
// settings and data folders point into the fixture's own folder for its lifetime.
#pragma once

#include "model/central/MediatorDM.h"
#include "tests/support/TestFiles.h"

#include <filesystem>
#include <memory>
#include <string>

namespace velto::test {

// The schema texts of the installation data (data/model/schema.sql, data/patients/schema.sql).
std::string ModelSchemaSql();
std::string PatientSchemaSql();
// The model template the build writes (share/velto/VeltoCalc.db).
std::string ShippedModelTemplate();

class TModelFixture {
public:
    // A model database made of the schema and then `modelSql` (INSERT statements of the test's
    // own rows), unencrypted.
    static std::unique_ptr<TModelFixture> Small(const std::string& modelSql);
    // A copy of the shipped model template, then `extraSql` run on it.
    static std::unique_ptr<TModelFixture> Shipped(const std::string& extraSql = "");
    ~TModelFixture();

    // The central module, connected to both databases with its shared tables open.
    TMediatorDataModule& Mediator() { return *mediator_; }
    const std::filesystem::path& Dir() const { return paths_.path(); }
    std::string ModelFile() const;
    std::string PatientFile() const;
    // Runs SQL on the model or patient database file directly (to prepare or inspect rows
    // behind the modules' backs).
    void ExecModel(const std::string& sql);
    void ExecPatients(const std::string& sql);

private:
    explicit TModelFixture(const std::string& name);
    TPlatformPathsScope paths_;
    std::unique_ptr<TMediatorDataModule> mediator_;
};

}  // namespace velto::test
