// The database password file: refused unless it is a regular file of the current user that
// nobody else can read, and created with a random password on first set-up. The password
// itself never appears in a message.
#include "core/db/Password.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

[[noreturn]] void Refuse(const char* message, const std::string& file) {
    throw EDatabaseError(Format(message, file));
}

const char* const SMissing = "The database password file %s does not exist.";
const char* const SNotPrivate = "The database password file %s must be readable by its owner only (chmod 600).";
const char* const SNotOwned = "The database password file %s is not owned by the current user.";
const char* const SNotRegular =
    "The database password file %s is not a regular file (a link, folder or pipe is not accepted).";
const char* const SEmpty = "The database password file %s is empty.";
const char* const SNotWritten = "The database password file %s could not be written.";

void RandomBytes(unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kernels without getrandom still have the device.
            TFileDescriptor fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
            if (fd.Get() < 0 || read(fd.Get(), buffer + done, size - done) <= 0)
                throw EDatabaseError("No random numbers are available.");
            continue;
        }
        done += static_cast<size_t>(n);
    }
}

std::string NewPassword() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    while (password.size() < 6) {
        unsigned char bytes[16];
        RandomBytes(bytes, sizeof bytes);
        // 248 = 4 * 62: bytes above it would favour the first letters.
        for (unsigned char b : bytes)
            if (b < 248 && password.size() < 6) password += alphabet[b % 62];
    }
    return password;
}

}  // namespace

std::string DatabasePasswordFile() { return PlatformPaths().UserConfigDir + "/password"; }

std::string DatabasePassword() {
    const std::string file = DatabasePasswordFile();
    // O_NOFOLLOW: a link could point at a file whose rights say nothing about this one.
    // O_NONBLOCK: a named pipe put in its place must not hang the start.
    TFileDescriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) Refuse(SMissing, file);
        struct stat st;
        const bool found = lstat(file.c_str(), &st) == 0;
        if (found && st.st_uid != geteuid()) Refuse(SNotOwned, file);
        if (error == ELOOP || (found && !S_ISREG(st.st_mode))) Refuse(SNotRegular, file);
        Refuse(SNotPrivate, file);
    }
    // The checks look at the file actually opened, so it cannot be swapped in between.
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) Refuse(SNotPrivate, file);
    if (!S_ISREG(st.st_mode)) Refuse(SNotRegular, file);
    if (st.st_uid != geteuid()) Refuse(SNotOwned, file);
    if (st.st_mode & 077) Refuse(SNotPrivate, file);

    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Refuse(SNotPrivate, file);
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos || text.size() > 4096) break;
    }
    std::string password = text.substr(0, text.find('\n'));
    while (!password.empty() && (password.back() == ' ' || password.back() == '\t' || password.back() == '\r'))
        password.pop_back();
    if (password.empty()) Refuse(SEmpty, file);
    return password;
}

std::string CreateDatabasePassword() {
    const std::string file = DatabasePasswordFile();
    const std::string folder = PlatformPaths().UserConfigDir;
    if (!ForceFolders(folder, 0700)) Refuse(SNotWritten, file);
    // The file is written completely under another name and then linked into place, which
    // fails when one exists: a reader never sees a half-written file, and a password already in
    // force (perhaps created by another process meanwhile) is never replaced.
    std::string temp = file + ".XXXXXX";
    int raw = mkostemp(temp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (raw < 0) Refuse(SNotWritten, file);
    bool written;
    {
        TFileDescriptor fd(raw);
        std::string line = NewPassword() + "\n";
        written = fchmod(fd.Get(), 0600) == 0 && write(fd.Get(), line.data(), line.size()) == ssize_t(line.size()) &&
                  fsync(fd.Get()) == 0;
    }
    int linked = written ? link(temp.c_str(), file.c_str()) : -1;
    int linkError = errno;
    unlink(temp.c_str());
    if (!written || (linked != 0 && linkError != EEXIST)) Refuse(SNotWritten, file);
    if (linked == 0) {
        TFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0) fsync(dir.Get());
    }
    return DatabasePassword();
}

}  // namespace velto
