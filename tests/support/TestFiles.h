// File, folder and database fixtures the tests share: reading and writing whole files, a private
// temporary folder that goes away with its contents, the program's settings and data folders
// pointed into such a folder for the length of a test, and encrypted test databases.
#pragma once

#include "core/base/Platform.h"
#include "core/db/Database.h"

#include <filesystem>
#include <memory>
#include <string>

namespace velto::test {

// The whole file, byte for byte; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Replaces the file with exactly these bytes, creating its missing folders.
void WriteFile(const std::filesystem::path& file, const std::string& text);

// A new folder velto-<name>-XXXXXX in the system's temporary folder ($TMPDIR, else /tmp), removed
// with everything in it on destruction.
class TTempDir {
public:
    explicit TTempDir(const std::string& name);
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The user, machine and data folders as root/user, root/machine and root/data.
TPlatformPaths PlatformPathsUnder(const std::filesystem::path& root);

// Points the platform folders into a temporary folder of its own and puts the previous ones back
// on destruction, so that no test reads or writes the real settings.
class TPlatformPathsScope {
public:
    explicit TPlatformPathsScope(const std::string& name);
    ~TPlatformPathsScope();

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TTempDir dir_;
    TPlatformPaths saved_;
};

// A connection registered as databaseName to the database file, keyed with password (an empty
// one opens an unencrypted file), through the named file-system layer (empty: the default).
std::unique_ptr<TDatabase> OpenTestDatabase(const std::string& databaseName, const std::string& file,
                                            const std::string& password, const std::string& vfs = "");

}  // namespace velto::test
