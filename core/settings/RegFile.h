// The hive file: a hierarchical key/value store kept as text in the .reg syntax, standing in
// for one hive of a registry. Keys are backslash paths ("Software\Norlin\Velto"), each holding
// named values of three types (32-bit number, text, raw bytes); a key implies all its parent
// keys. Key and value names compare without regard to case and keep the spelling first written.
//
// Several processes (the program and its region setup) may use one file at once: every read
// parses the whole file under a shared lock on a companion lock file, and every change re-reads,
// edits and replaces the file atomically under an exclusive lock, so no writer loses another's
// values. A file that does not parse is never replaced, so its other values survive for a person
// to repair.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum class TRegValueType { rtNumber, rtText, rtBytes };

struct TRegValue {
    std::string Name;  // empty: the key's default value ("@" in the file)
    TRegValueType Type = TRegValueType::rtText;
    uint32_t Number = 0;
    std::string Text;  // rtText: UTF-8 text; rtBytes: the raw bytes
};

struct TRegKey {
    std::string Path;  // components joined by "\", as first spelt
    std::vector<TRegValue> Values;
};

// The parsed contents of one hive file, keys in file order.
class TRegTree {
public:
    // The key written with exactly this path (compared without regard to case), or null.
    const TRegKey* FindKey(std::string_view path) const;
    TRegKey* FindKey(std::string_view path);
    // The key is written or implied by a key below it; the empty path (the hive) always exists.
    bool KeyExists(std::string_view path) const;
    // The key, created when missing; new components take the spelling of existing keys.
    TRegKey& CreateKey(std::string_view path);
    // Names of the direct sub-keys, written or implied, in the order they first appear.
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    // Removes the key with its values and every key below it; false when it did not exist. The
    // parent key stays, as it would in a registry.
    bool DeleteKey(std::string_view path);

    const TRegValue* FindValue(std::string_view path, std::string_view name) const;
    // Sets a value, creating the key when missing; an existing value keeps its name's spelling.
    void SetValue(std::string_view path, TRegValue value);
    bool DeleteValue(std::string_view path, std::string_view name);

    const std::vector<TRegKey>& Keys() const { return keys_; }

    // Parses the file text; false (and the tree left empty) when a line is not understood. That
    // line's number (1-based) goes to badLine when given.
    bool Parse(std::string_view text, size_t* badLine = nullptr);
    std::string Serialize() const;

private:
    std::vector<TRegKey> keys_;
};

// Splits a key path into its components; empty components (doubled, leading or trailing
// backslashes) are dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);

// The steps of replacing a hive file that tests can make fail (SetRegFileFaultHook).
enum class TRegFileStep { rfWrite, rfSync, rfRename };

// For tests only: the hook is asked before each step of replacing a hive file (each write call,
// the sync of the new file, the rename into place); when it returns an errno value other than 0
// the step fails with that error as the system would fail it (a write first writes half of what
// it was given, as a full disk does). An empty hook (the default) leaves every step real.
void SetRegFileFaultHook(std::function<int(TRegFileStep)> hook);

// Tells the user through the prompt that a settings or alias file cannot be read (message says
// which and why), once per run for each file name however often it is read.
void ReportUnreadableFile(const std::string& fileName, const std::string& message);

// One hive file on disk with its lock file (the file name followed by ".lock").
class TRegFile {
public:
    // fileMode is given to a new file; folders made for it get the matching search rights.
    explicit TRegFile(std::string fileName, mode_t fileMode = 0600);

    const std::string& FileName() const { return fileName_; }

    // Reads and parses the file under a shared lock. A missing file is an empty hive; false when
    // the file cannot be read or parsed (the tree is then empty), and then `why` (when given)
    // receives the reason: "line N is not understood" or the system's message.
    bool Load(TRegTree& tree, std::string* why = nullptr) const;
    // Under an exclusive lock: reads the file, lets `change` edit the tree and, when it returns
    // true, replaces the file with the result. False when the file cannot be parsed, read or
    // written (nothing is changed then) or when `change` returns false.
    bool Update(const std::function<bool(TRegTree&)>& change);

private:
    std::string fileName_;
    mode_t fileMode_;
};

}  // namespace velto
