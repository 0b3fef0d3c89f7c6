// Where the program keeps its files on this system: the user's and the machine's settings
// folders, the user's data folder and the program folder. Tests and tools point them elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace velto {

struct TPlatformPaths {
    std::string UserConfigDir;     // $XDG_CONFIG_HOME/Norlin/Velto (user hive, aliases, password)
    std::string MachineConfigDir;  // first of $XDG_CONFIG_DIRS (/etc/xdg)/Norlin/Velto (machine hive, aliases)
    std::string UserDataDir;       // $XDG_DATA_HOME/Norlin/Velto (databases, logs)
};

// The folders for the current user from the XDG variables and their standard fallbacks.
TPlatformPaths DefaultPlatformPaths();
// The folders in use (the defaults until SetPlatformPaths).
const TPlatformPaths& PlatformPaths();
void SetPlatformPaths(const TPlatformPaths& paths);

// Folder of the running program file, ending in "/".
std::string ApplicationPath();

// Where an installation data file (template database, dictionary, logo) is: beside the program,
// else in the share folder of its installation prefix (or build tree); the first that exists,
// else the path beside the program.
std::string InstallationDataPath(const std::string& name);

// ---- Files and folders ------------------------------------------------------------------

// Creates every missing level of a "/"-separated folder path, new levels with mode (less the
// umask). Levels that exist are passed over; true when the whole path is a folder afterwards.
// Nothing is raised: a level that cannot be created makes the result false, and a caller that
// only needs the folder later may ignore it and find out when it uses the folder.
bool ForceFolders(const std::string& path, unsigned mode = 0777);

// Writes all bytes from the file's start (a file opened for appending gets them at its end), again
// after an interrupted write; false (errno set) when they do not all go, as on a full disk.
bool WriteAll(int fd, std::string_view bytes);

// Owns an open file descriptor: closes it when it goes out of scope or is reset (closing also
// drops a flock held through it). Move-only; -1 means none.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~TFileDescriptor() { Reset(); }
    TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (errors of close are not reported: the data that mattered was
    // synced by whoever wrote it) and holds fd instead.
    void Reset(int fd = -1) noexcept;

private:
    int fd_;
};

}  // namespace velto
