// Creating the user's password file and encrypted databases from the shipped templates; see
// Installation.h.
#include "core/db/Installation.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "core/db/Password.h"
#include "core/settings/Aliases.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace velto {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotCreate(const std::string& target, const std::string& reason) {
    throw ECannotCreateDatabase(Format("cannot create database %s: %s", target, reason));
}

// A file name as an SQLite URI ("file:" and the path with the characters a URI gives meaning
// to escaped), so that URI parameters can be added to it.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F) {
            static const char* const hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

// Copies the template into the (empty) file `temp`, encrypted with the password.
void ExportEncrypted(const std::string& templatePath, const std::string& temp, const std::string& password) {
    // The template is only read: it may belong to the system and must stay unchanged. The
    // connection itself is opened read-write so that the database attached below can be written.
    const std::string uri = FileUri(fs::absolute(templatePath).string()) + "?mode=ro";
    TConnection db;
    std::string error;
    if (db.Open(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI) != SQLITE_OK) error = db.Error();
    auto run = [&](const char* sql, const std::string* first, const std::string* second) {
        if (!error.empty()) return;
        TStatement stmt;
        try {
            stmt.Prepare(db.Get(), sql);
        } catch (const EDatabaseError&) {
            // The engine's own words: the message that follows names the file already.
            error = db.Error();
            return;
        }
        // Bound, never spliced into the text: a password or path may hold any character.
        if (first) sqlite3_bind_text(stmt.Get(), 1, first->data(), static_cast<int>(first->size()), SQLITE_TRANSIENT);
        if (second) sqlite3_bind_blob(stmt.Get(), 2, second->data(), static_cast<int>(second->size()), SQLITE_TRANSIENT);
        const int step = sqlite3_step(stmt.Get());
        if (step != SQLITE_DONE && step != SQLITE_ROW) error = db.Error();
    };
    // Reading the schema proves the template is a plain database before anything is written.
    run("SELECT count(*) FROM sqlite_master", nullptr, nullptr);
    const std::string target = fs::absolute(temp).string();
    run("ATTACH DATABASE ?1 AS velto_target KEY ?2", &target, &password);
    run("SELECT sqlcipher_export('velto_target')", nullptr, nullptr);
    // The copy starts in write-ahead mode, so that processes opening it at once never race to
    // switch it (the mode is kept in the file).
    run("PRAGMA velto_target.journal_mode=WAL", nullptr, nullptr);
    run("DETACH DATABASE velto_target", nullptr, nullptr);
    if (!db.Close() && error.empty()) error = db.Error();
    if (!error.empty()) throw EDatabaseError(error);
}

}  // namespace

void CreateDatabaseFromTemplate(const std::string& templatePath, const std::string& targetPath,
                                const std::string& password) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(targetPath, ec))) CannotCreate(targetPath, "the file exists");
    if (!fs::is_regular_file(templatePath, ec)) CannotCreate(targetPath, Format("template %s not found", templatePath));
    if (password.empty()) CannotCreate(targetPath, "no password");
    // The log or journal of a database that was deleted would be replayed into the new file
    // when it is first opened; it may also be all that is left of the user's data.
    for (const char* suffix : {"-wal", "-journal"})
        if (fs::exists(fs::symlink_status(targetPath + suffix, ec)))
            CannotCreate(targetPath, Format("%s%s is left from an earlier database", targetPath, suffix));

    const fs::path folder = fs::path(targetPath).parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) CannotCreate(targetPath, Format("cannot create folder %s: %s", folder.string(), ec.message()));
    }
    // A private, empty file beside the target (mode 0600): SQLite takes an empty file as a new
    // database, and the finished copy keeps the mode.
    std::string temp = targetPath + ".XXXXXX";
    if (!TFileDescriptor(mkostemp(temp.data(), O_CLOEXEC)).Valid()) CannotCreate(targetPath, std::strerror(errno));
    try {
        ExportEncrypted(templatePath, temp, password);
        // link() refuses an existing name, so a file that appeared meanwhile is kept.
        if (link(temp.c_str(), targetPath.c_str()) != 0) {
            const int error = errno;
            CannotCreate(targetPath, error == EEXIST ? "the file exists" : std::strerror(error));
        }
    } catch (const ECannotCreateDatabase&) {
        RemoveDatabaseFiles(temp);
        throw;
    } catch (const EDatabaseError& e) {
        RemoveDatabaseFiles(temp);
        CannotCreate(targetPath, e.Message());
    }
    RemoveDatabaseFiles(temp);
}

namespace {

// Holds the installation's set-up lock: an exclusive flock on a lock file beside the user's data
// folder (in its parent, so that it can be taken before the data folder exists), waited for.
// Two programs starting on a new installation at once would otherwise both find the files
// missing and the second would fail on the files the first had just made; the second now waits
// and finds them made. The lock file itself stays: removing it would let a third process lock
// a new file while the second still holds the old one.
class TSetupLock {
public:
    TSetupLock() {
        const fs::path data(PlatformPaths().UserDataDir);
        const fs::path folder = data.has_parent_path() ? data.parent_path() : fs::path(".");
        const std::string file = (folder / (data.filename().string() + ".setup.lock")).string();
        if (!ForceFolders(folder.string(), 0700)) Fail(file, Format("cannot create folder %s", folder.string()));
        fd_.Reset(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.Valid()) Fail(file, std::strerror(errno));
        while (flock(fd_.Get(), LOCK_EX) != 0)
            if (errno != EINTR) Fail(file, std::strerror(errno));
    }

private:
    [[noreturn]] static void Fail(const std::string& file, const std::string& reason) {
        throw EDatabaseError(Format("The installation cannot be set up: the lock file %s cannot be used: %s", file,
                                    reason));
    }
    TFileDescriptor fd_;  // closing it drops the lock
};

}  // namespace

std::vector<std::string> InitInstallation() {
    std::vector<std::string> created;
    std::error_code ec;
    const char* const aliases[] = {"VeltoCalc", "VeltoPatients"};
    // An alias file that cannot be read may have named other places for the databases: a
    // database made at the built-in place would stand in for the user's, and a password made
    // for it could not open theirs.
    const std::vector<std::string> problems = AliasFileProblems();
    if (!problems.empty())
        for (const char* alias : aliases)
            if (AliasIsBuiltIn(alias))
                throw EDatabaseError(problems.front() +
                                     " Repair it: no database is created at the built-in place in its stead.");
    const std::string passwordFile = DatabasePasswordFile();
    // A password file that cannot be used refuses the set-up before anything (the lock file
    // included) is made.
    if (fs::exists(fs::symlink_status(passwordFile, ec))) (void)DatabasePassword();

    const TSetupLock lock;

    if (!fs::exists(fs::symlink_status(passwordFile, ec))) {
        // Databases without their password: a new one could never open them.
        std::string existing;
        for (const char* alias : aliases) {
            const std::string path = AliasPath(alias);
            if (!path.empty() && fs::exists(fs::symlink_status(path, ec)))
                existing += (existing.empty() ? "" : ", ") + path;
        }
        if (!existing.empty())
            throw EDatabaseError(Format("The database password file %s does not exist, but the databases it opens do "
                                        "(%s). Restore the password file from a backup: a new password cannot open "
                                        "them.",
                                        passwordFile, existing));
        CreateDatabasePassword();
        created.push_back(passwordFile);
    }
    const std::string password = DatabasePassword();
    for (const char* alias : aliases) {
        const std::string path = AliasPath(alias);
        if (path.empty()) throw EDatabaseError(Format("Unknown alias: %s", alias));
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        CreateDatabaseFromTemplate(InstallationDataPath(std::string(alias) + ".db"), path, password);
        created.push_back(path);
    }
    return created;
}

}  // namespace velto
