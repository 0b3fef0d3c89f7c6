// The folders the program uses: XDG settings and data folders for the user, the system-wide
// settings folder for the machine, and the folder of the running executable.
#include "core/base/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace velto {

namespace {

const char* const kVendorProduct = "/Norlin/Velto";

// The XDG specification ignores relative values of its variables.
std::optional<std::string> AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return std::string(value);
    return std::nullopt;
}

std::string HomeDir() {
    if (auto home = AbsoluteEnv("HOME")) return *home;
    // Services and su sessions may run without HOME; the account database still knows it.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<TPlatformPaths>& Current() {
    static std::optional<TPlatformPaths> paths;
    return paths;
}

}  // namespace

TPlatformPaths DefaultPlatformPaths() {
    TPlatformPaths paths;
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME").value_or(HomeDir() + "/.config");
    std::string data = AbsoluteEnv("XDG_DATA_HOME").value_or(HomeDir() + "/.local/share");
    paths.UserConfigDir = StripTrailingSlashes(config) + kVendorProduct;
    // The machine's settings live in the first of the system's configuration folders, so that
    // tests and packaging can point them elsewhere without writing to /etc. A relative entry is
    // not valid there and is passed over, as the XDG rules say.
    std::string machine = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs) {
        const std::string list = dirs;
        const std::string first = list.substr(0, list.find(':'));
        if (!first.empty() && first[0] == '/') machine = first;
    }
    paths.MachineConfigDir = StripTrailingSlashes(machine) + kVendorProduct;
    paths.UserDataDir = StripTrailingSlashes(data) + kVendorProduct;
    return paths;
}

const TPlatformPaths& PlatformPaths() {
    auto& current = Current();
    if (!current) current = DefaultPlatformPaths();
    return *current;
}

void SetPlatformPaths(const TPlatformPaths& paths) { Current() = paths; }

std::string ApplicationPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "./";
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string exe(buffer.data(), static_cast<size_t>(n));
            size_t slash = exe.rfind('/');
            return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string InstallationDataPath(const std::string& name) {
    const std::string folder = ApplicationPath();
    const std::string beside = folder + name;
    const std::string shared = folder + "../share/velto/" + name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    if (std::filesystem::exists(shared, ec)) return shared;
    return beside;
}

// ---- Files and folders ------------------------------------------------------------------

bool ForceFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string built = path[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            built.append(path, start, end - start).push_back('/');
            // An existing level fails with EEXIST; one we may not create makes every later
            // level fail too, which the final check reports.
            ::mkdir(built.c_str(), static_cast<mode_t>(mode));
        }
        start = end + 1;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void TFileDescriptor::Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace velto
