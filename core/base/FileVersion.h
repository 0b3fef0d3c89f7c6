// TFileVersion: the version numbers of a program file. The running program knows its own
// version (compiled in by the build); any other file has none and reads as 0.0, build 0.
#pragma once

#include <string>

namespace velto {

class TFileVersion {
public:
    explicit TFileVersion(const std::string& fileName);

    int Major() const { return major_; }
    int Minor() const { return minor_; }
    int Release() const { return release_; }
    int Build() const { return build_; }

    // "4.0"
    std::string ShortVersion() const;
    // "Version 4.0 (Build 17)"
    std::string LongVersion() const;

private:
    int major_ = 0;
    int minor_ = 0;
    int release_ = 0;
    int build_ = 0;
};

// The version of the running program file, made on first use and kept for the whole run.
const TFileVersion& ProgramFileVersion();

}  // namespace velto
