// The shared file, folder and database fixtures. A fixture that cannot be set up throws, so that
// the test using it fails at once instead of working on the real folders.
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace velto::test {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

TTempDir::TTempDir(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("velto-" + name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TTempDir::~TTempDir() {
    // A destructor must not throw; a folder left behind still fails the test.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
}

TPlatformPaths PlatformPathsUnder(const std::filesystem::path& root) {
    return {(root / "user").string(), (root / "machine").string(), (root / "data").string()};
}

TPlatformPathsScope::TPlatformPathsScope(const std::string& name) : dir_(name), saved_(PlatformPaths()) {
    SetPlatformPaths(PlatformPathsUnder(dir_.path()));
}

TPlatformPathsScope::~TPlatformPathsScope() { SetPlatformPaths(saved_); }

std::unique_ptr<TDatabase> OpenTestDatabase(const std::string& databaseName, const std::string& file,
                                            const std::string& password, const std::string& vfs) {
    auto db = std::make_unique<TDatabase>();
    db->SetDatabaseName(databaseName);
    db->FileName = file;
    if (!password.empty()) db->SetParamValue("PASSWORD", password);
    if (!vfs.empty()) db->SetParamValue("VFS", vfs);
    db->Open();
    return db;
}

}  // namespace velto::test
