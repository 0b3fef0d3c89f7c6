// TNlSettings: section paths below the product root, the value kinds, and every read and write
// going straight to the hive file of the user or of the machine.
#include "core/settings/NlSettings.h"

#include "core/base/Formats.h"
#include "core/base/Platform.h"

#include <cstring>

namespace velto {

namespace {

// The user's hive is private; the machine's is read by every user of the machine.
mode_t HiveMode(bool userKey) { return userKey ? 0600 : 0644; }

// Reads a hive; one that exists but cannot be read is told to the user once per run (the reads
// then give their defaults and no write replaces the file).
bool LoadHive(const TRegFile& file, TRegTree& tree) {
    std::string why;
    if (file.Load(tree, &why)) return true;
    ReportUnreadableFile(file.FileName(),
                         Format("The settings file %s cannot be read: %s. The program goes on with the default "
                                "settings and leaves the file as it is.",
                                file.FileName(), why));
    return false;
}

// A change that did not reach the hive may have met a file that does not read: say so.
bool Changed(const TRegFile& file, bool updated) {
    if (!updated) {
        TRegTree tree;
        LoadHive(file, tree);
    }
    return updated;
}

bool IsKnownKind(int kind) {
    return kind == skInteger || kind == skBoolean || kind == skString || kind == skBytes;
}

}  // namespace

// ---- TNlRegKey ----

TNlRegKey::TNlRegKey(std::string fileName, mode_t fileMode, std::string path, bool userKey)
    : file_(std::move(fileName), fileMode), path_(std::move(path)), userKey_(userKey) {}

bool TNlRegKey::ValueExists(const std::string& name) const {
    TRegTree tree;
    return LoadHive(file_, tree) && tree.FindValue(path_, name) != nullptr;
}

std::vector<std::string> TNlRegKey::ValueNames() const {
    TRegTree tree;
    std::vector<std::string> names;
    if (LoadHive(file_, tree))
        if (const TRegKey* key = tree.FindKey(path_))
            for (const TRegValue& value : key->Values) names.push_back(value.Name);
    return names;
}

std::vector<std::string> TNlRegKey::SubKeyNames() const {
    TRegTree tree;
    if (!LoadHive(file_, tree)) return {};
    return tree.SubKeyNames(path_);
}

// ---- TNlSettings ----

TNlSettings::TNlSettings(TComponent* owner) : TComponent(owner) {}

std::string TNlSettings::RootPath() const {
    std::string path = SectionName;
    for (const std::string* part : {&ProducerName, &ProductName, &ProductVersion, &ProductSubName})
        if (!part->empty()) path += "\\" + *part;
    return path;
}

std::string TNlSettings::KeyPath(const std::string& section) const {
    std::string path = RootPath();
    if (!section.empty()) path += "\\" + section;
    return path;
}

std::string TNlSettings::HiveFileName(bool userKey) {
    const TPlatformPaths& paths = PlatformPaths();
    return userKey ? paths.UserConfigDir + "/user.reg" : paths.MachineConfigDir + "/machine.reg";
}

std::vector<std::string> TNlSettings::HiveFileProblems() {
    std::vector<std::string> problems;
    for (const bool userKey : {true, false}) {
        TRegTree tree;
        std::string why;
        if (!TRegFile(HiveFileName(userKey)).Load(tree, &why))
            problems.push_back(Format("The settings file %s cannot be read: %s.", HiveFileName(userKey), why));
    }
    return problems;
}

TRegFile TNlSettings::Hive(bool userKey) const { return TRegFile(HiveFileName(userKey), HiveMode(userKey)); }

std::unique_ptr<TNlRegKey> TNlSettings::OpenKey(const std::string& section, bool userKey, bool canCreate) const {
    std::string path = KeyPath(section);
    if (SplitKeyPath(path).empty()) return nullptr;
    TRegFile hive = Hive(userKey);
    bool exists;
    if (canCreate) {
        exists = Changed(hive, hive.Update([&](TRegTree& tree) {
            if (!tree.FindKey(path)) tree.CreateKey(path);
            return true;
        }));
    } else {
        TRegTree tree;
        exists = LoadHive(hive, tree) && tree.KeyExists(path);
    }
    if (!exists) return nullptr;
    return std::make_unique<TNlRegKey>(hive.FileName(), HiveMode(userKey), path, userKey);
}

void TNlSettings::CloseKey(std::unique_ptr<TNlRegKey> key) const { key.reset(); }

bool TNlSettings::WriteValue(const std::string& section, const std::string& name, const void* buffer, int kind,
                             int size, bool userKey) {
    std::string path = KeyPath(section);
    if (SplitKeyPath(path).empty()) return false;
    if (!buffer && IsKnownKind(kind) && !(kind == skBytes && size <= 0)) return false;
    TRegValue value;
    value.Name = name;
    switch (kind) {
        case skInteger:
            value.Type = TRegValueType::rtNumber;
            value.Number = static_cast<uint32_t>(*static_cast<const int32_t*>(buffer));
            break;
        case skBoolean:
            value.Type = TRegValueType::rtNumber;
            value.Number = *static_cast<const bool*>(buffer) ? 1 : 0;
            break;
        case skString: {
            const char* text = static_cast<const char*>(buffer);
            value.Type = TRegValueType::rtText;
            value.Text.assign(text, size > 0 ? strnlen(text, size_t(size)) : std::strlen(text));
            break;
        }
        case skBytes:
            value.Type = TRegValueType::rtBytes;
            if (size > 0) value.Text.assign(static_cast<const char*>(buffer), size_t(size));
            break;
        default:
            break;
    }
    TRegFile hive = Hive(userKey);
    return Changed(hive, hive.Update([&](TRegTree& tree) {
        if (IsKnownKind(kind))
            tree.SetValue(path, std::move(value));
        else if (!tree.FindKey(path))
            tree.CreateKey(path);
        return true;
    }));
}

bool TNlSettings::ReadRaw(const std::string& section, const std::string& name, bool userKey,
                          TRegValue& value) const {
    TRegTree tree;
    if (!LoadHive(Hive(userKey), tree)) return false;
    const TRegValue* found = tree.FindValue(KeyPath(section), name);
    if (!found) return false;
    value = *found;
    return true;
}

bool TNlSettings::ReadValue(const std::string& section, const std::string& name, void* buffer, int kind, int size,
                            bool userKey) const {
    TRegValue value;
    if (!ReadRaw(section, name, userKey, value)) return false;
    if (!IsKnownKind(kind)) return true;
    if (!buffer) return false;
    switch (kind) {
        case skInteger:
            if (value.Type != TRegValueType::rtNumber) return false;
            *static_cast<int32_t*>(buffer) = static_cast<int32_t>(value.Number);
            return true;
        case skBoolean:
            if (value.Type != TRegValueType::rtNumber) return false;
            *static_cast<bool*>(buffer) = value.Number != 0;
            return true;
        case skString:
            // Room for the text and its terminating NUL.
            if (value.Type != TRegValueType::rtText || size < 0 || value.Text.size() + 1 > size_t(size))
                return false;
            std::memcpy(buffer, value.Text.c_str(), value.Text.size() + 1);
            return true;
        default:  // skBytes
            if (value.Type != TRegValueType::rtBytes || size < 0 || value.Text.size() > size_t(size)) return false;
            std::memcpy(buffer, value.Text.data(), value.Text.size());
            return true;
    }
}

bool TNlSettings::DeleteSection(const std::string& section, bool userKey) {
    std::string path = KeyPath(section);
    TRegFile hive = Hive(userKey);
    return Changed(hive, hive.Update([&](TRegTree& tree) { return tree.DeleteKey(path); }));
}

bool TNlSettings::HasSubKey(const std::string& section, const std::string& subKey, bool userKey) const {
    if (SplitKeyPath(subKey).size() != 1) return false;
    TRegTree tree;
    if (!LoadHive(Hive(userKey), tree)) return false;
    for (const std::string& name : tree.SubKeyNames(KeyPath(section)))
        if (AnsiSameText(name, subKey)) return true;
    return false;
}

void TNlSettings::WriteString(const std::string& section, const std::string& name, const std::string& value,
                              bool userKey) {
    WriteValue(section, name, value.c_str(), skString, int(value.size()) + 1, userKey);
}

void TNlSettings::WriteInteger(const std::string& section, const std::string& name, int32_t value, bool userKey) {
    WriteValue(section, name, &value, skInteger, sizeof value, userKey);
}

void TNlSettings::WriteBool(const std::string& section, const std::string& name, bool value, bool userKey) {
    WriteValue(section, name, &value, skBoolean, sizeof value, userKey);
}

std::string TNlSettings::ReadString(const std::string& section, const std::string& name,
                                    const std::string& defaultValue, bool userKey) const {
    // The generic read needs a buffer size up front; a text can be of any length.
    TRegValue value;
    if (!ReadRaw(section, name, userKey, value) || value.Type != TRegValueType::rtText) return defaultValue;
    return value.Text;
}

int32_t TNlSettings::ReadInteger(const std::string& section, const std::string& name, int32_t defaultValue,
                                 bool userKey) const {
    int32_t value = 0;
    return ReadValue(section, name, &value, skInteger, sizeof value, userKey) ? value : defaultValue;
}

bool TNlSettings::ReadBool(const std::string& section, const std::string& name, bool defaultValue,
                           bool userKey) const {
    bool value = false;
    return ReadValue(section, name, &value, skBoolean, sizeof value, userKey) ? value : defaultValue;
}

}  // namespace velto
