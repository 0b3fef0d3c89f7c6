// TFileVersion: recognises the running program's own file and gives it the version the build
// compiled in.
#include "core/base/FileVersion.h"

#include <climits>
#include <cstdlib>
#include <memory>

#ifndef VELTO_VERSION_MAJOR
#error "The build defines the program version (target velto_options)"
#endif

namespace velto {

namespace {

// The file's canonical path; empty when it does not exist.
std::string CanonicalPath(const std::string& fileName) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(fileName.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

TFileVersion::TFileVersion(const std::string& fileName) {
    std::string path = CanonicalPath(fileName);
    if (path.empty() || path != CanonicalPath("/proc/self/exe")) return;
    major_ = VELTO_VERSION_MAJOR;
    minor_ = VELTO_VERSION_MINOR;
    release_ = VELTO_VERSION_PATCH;
    build_ = VELTO_BUILD_NUMBER;
}

std::string TFileVersion::ShortVersion() const { return std::to_string(major_) + "." + std::to_string(minor_); }

std::string TFileVersion::LongVersion() const {
    return "Version " + ShortVersion() + " (Build " + std::to_string(build_) + ")";
}

const TFileVersion& ProgramFileVersion() {
    static const TFileVersion version("/proc/self/exe");
    return version;
}

}  // namespace velto
