// TNlSettings: the generic settings store. Values live below a product root path in one of two
// hives, the current user's (UserKey true) or the machine's (false), kept as hive files in the
// user's and the machine's settings folders. Every access reads or changes the file at once;
// nothing is cached, so two programs sharing a hive see each other's values. Failures never
// raise: writes that cannot reach their key are lost and return false, reads fall back to
// their defaults. A hive file that exists but cannot be read is never replaced, and the user is
// told once per run (through the prompt) which file it is and why.
#pragma once

#include "core/base/Component.h"
#include "core/settings/RegFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto {

// Value kind codes of ReadValue and WriteValue.
enum TSettingsKind : int {
    skInteger = 3,   // 32-bit number; buffer: int32_t
    skBoolean = 11,  // stored as a 32-bit number 0 or 1; buffer: bool
    skString = 256,  // text; write: NUL-terminated chars, read: a char buffer of `size` bytes
    skBytes = 8192,  // raw bytes; buffer: `size` bytes
};

// An open key of a hive. It names the key; every call reads the hive file afresh.
class TNlRegKey {
public:
    TNlRegKey(std::string fileName, mode_t fileMode, std::string path, bool userKey);

    const std::string& Path() const { return path_; }
    bool UserKey() const { return userKey_; }
    bool ValueExists(const std::string& name) const;
    std::vector<std::string> ValueNames() const;
    std::vector<std::string> SubKeyNames() const;

private:
    TRegFile file_;
    std::string path_;
    bool userKey_;
};

class TNlSettings : public TComponent {
public:
    explicit TNlSettings(TComponent* owner = nullptr);

    std::string SectionName = "Software";
    std::string ProducerName;
    std::string ProductName;
    std::string ProductVersion;
    std::string ProductSubName;

    // SectionName, then each non-empty name of producer, product, version and sub-product,
    // joined by backslashes.
    std::string RootPath() const;
    // The root path, followed by a backslash and the section when it is not empty.
    std::string KeyPath(const std::string& section) const;

    // The section's key, created when allowed; null when it does not exist or cannot be created.
    std::unique_ptr<TNlRegKey> OpenKey(const std::string& section, bool userKey, bool canCreate) const;
    // Releases a key of OpenKey; null is accepted.
    void CloseKey(std::unique_ptr<TNlRegKey> key) const;

    // Writes the buffer as the given kind, creating the key; an unknown kind writes nothing.
    // True when the key could be opened (and the value written).
    bool WriteValue(const std::string& section, const std::string& name, const void* buffer, int kind,
                    int size, bool userKey);
    // Reads the value into the buffer when it exists with the registry type of the kind and
    // fits; an unknown kind returns true without reading.
    bool ReadValue(const std::string& section, const std::string& name, void* buffer, int kind, int size,
                   bool userKey) const;
    // Removes the section's key with its values and all keys below it.
    bool DeleteSection(const std::string& section, bool userKey);
    // The section's key exists and has a direct sub-key of that name (without regard to case).
    bool HasSubKey(const std::string& section, const std::string& subKey, bool userKey) const;

    void WriteString(const std::string& section, const std::string& name, const std::string& value, bool userKey);
    void WriteInteger(const std::string& section, const std::string& name, int32_t value, bool userKey);
    void WriteBool(const std::string& section, const std::string& name, bool value, bool userKey);
    std::string ReadString(const std::string& section, const std::string& name, const std::string& defaultValue,
                           bool userKey) const;
    int32_t ReadInteger(const std::string& section, const std::string& name, int32_t defaultValue,
                        bool userKey) const;
    bool ReadBool(const std::string& section, const std::string& name, bool defaultValue, bool userKey) const;

    // The hive file of the current user or of the machine, in the folders in use.
    static std::string HiveFileName(bool userKey);
    // One text per hive file (the user's, then the machine's) that exists but cannot be read:
    // "The settings file F cannot be read: line N is not understood." (or the system's reason);
    // empty when both read. Tells the user nothing itself.
    static std::vector<std::string> HiveFileProblems();

private:
    TRegFile Hive(bool userKey) const;
    // The stored value, when the key and the value exist.
    bool ReadRaw(const std::string& section, const std::string& name, bool userKey, TRegValue& value) const;
};

}  // namespace velto
