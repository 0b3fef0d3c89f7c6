// The hive file: parsing and writing the .reg text syntax, the key tree with its
// case-insensitive names, and the locked, atomic replacement of the file on disk.
#include "core/settings/RegFile.h"

#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

namespace velto {

namespace {

const char* const kHeader = "; Velto settings, version 1";

bool SameName(std::string_view a, std::string_view b) { return AnsiSameText(a, b); }

// Number of leading components the two paths share, compared without regard to case.
size_t CommonPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && SameName(a[n], b[n])) ++n;
    return n;
}

bool HasPrefix(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && CommonPrefix(path, prefix) == prefix.size();
}

std::string JoinKeyPath(const std::vector<std::string>& components, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i) path += '\\';
        path += components[i];
    }
    return path;
}

// ---- text syntax ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

void SkipBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= s.size()) return false;
        switch (s[pos]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && AnsiCompareText(s.substr(0, prefix.size()), prefix) == 0;
}

bool ParseNumber(std::string_view s, uint32_t& number) {
    s = TrimBlanks(s);
    if (s.empty() || s.size() > 8) return false;
    number = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return false;
        number = number * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

bool ParseBytes(std::string_view s, std::string& bytes) {
    bytes.clear();
    s = TrimBlanks(s);
    if (s.empty()) return true;
    size_t pos = 0;
    for (;;) {
        SkipBlanks(s, pos);
        if (pos + 2 > s.size()) return false;
        int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
        pos += 2;
        SkipBlanks(s, pos);
        if (pos == s.size()) return true;
        if (s[pos++] != ',') return false;
    }
}

// One `"Name"=value` (or `@=value`) line.
bool ParseValueLine(std::string_view line, TRegValue& value) {
    size_t pos = 0;
    if (line[0] == '@') {
        value.Name.clear();
        pos = 1;
    } else if (!ParseQuoted(line, pos, value.Name)) {
        return false;
    }
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    SkipBlanks(line, pos);
    std::string_view rest = line.substr(pos);
    if (!rest.empty() && rest[0] == '"') {
        value.Type = TRegValueType::rtText;
        size_t at = 0;
        if (!ParseQuoted(rest, at, value.Text)) return false;
        return TrimBlanks(rest.substr(at)).empty();
    }
    if (StartsWithNoCase(rest, "dword:")) {
        value.Type = TRegValueType::rtNumber;
        return ParseNumber(rest.substr(6), value.Number);
    }
    if (StartsWithNoCase(rest, "hex:")) {
        value.Type = TRegValueType::rtBytes;
        return ParseBytes(rest.substr(4), value.Text);
    }
    return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

// ---- files ----

bool Lock(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string FolderOf(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Reads the whole file; a file that does not exist (or whose folder does not) reads as empty.
bool ReadText(const std::string& fileName, std::string& text, struct stat* st) {
    text.clear();
    TFileDescriptor fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT || errno == ENOTDIR;
    if (st && fstat(fd.Get(), st) != 0) return false;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::function<int(TRegFileStep)>& FaultHook() {
    static std::function<int(TRegFileStep)> hook;
    return hook;
}

// Whether the test hook fails this step; errno then tells why.
bool Refused(TRegFileStep step) {
    const int error = FaultHook() ? FaultHook()(step) : 0;
    if (error != 0) errno = error;
    return error != 0;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (Refused(TRegFileStep::rfWrite)) {
            // As a full disk fails a write: part of it goes in first.
            const int error = errno;
            const ssize_t partial = write(fd, text.data() + done, (text.size() - done) / 2);
            (void)partial;
            errno = error;
            return false;
        }
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file by a complete new one: a reader (or a crash) sees the old or the new file,
// never a part of either.
bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode) {
    std::string temp = fileName + ".XXXXXX";
    int raw = mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) return false;
    bool ok;
    {
        TFileDescriptor fd(raw);
        ok = fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), text) && !Refused(TRegFileStep::rfSync) &&
             fsync(fd.Get()) == 0;
    }
    if (ok) ok = !Refused(TRegFileStep::rfRename) && rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename itself is only durable once the folder is on disk.
    TFileDescriptor dir(open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) fsync(dir.Get());
    return true;
}

}  // namespace

std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// ---- TRegTree ----

const TRegKey* TRegTree::FindKey(std::string_view path) const {
    auto wanted = SplitKeyPath(path);
    if (wanted.empty()) return nullptr;
    for (const TRegKey& key : keys_) {
        auto parts = SplitKeyPath(key.Path);
        if (parts.size() == wanted.size() && HasPrefix(parts, wanted)) return &key;
    }
    return nullptr;
}

TRegKey* TRegTree::FindKey(std::string_view path) {
    return const_cast<TRegKey*>(static_cast<const TRegTree*>(this)->FindKey(path));
}

bool TRegTree::KeyExists(std::string_view path) const {
    auto wanted = SplitKeyPath(path);
    if (wanted.empty()) return true;
    for (const TRegKey& key : keys_)
        if (HasPrefix(SplitKeyPath(key.Path), wanted)) return true;
    return false;
}

TRegKey& TRegTree::CreateKey(std::string_view path) {
    auto spelled = SplitKeyPath(path);
    if (spelled.empty()) throw std::invalid_argument("A registry key needs a name");
    if (TRegKey* key = FindKey(path)) return *key;
    // Components already present keep the spelling of the key that brought them first.
    std::vector<bool> fixed(spelled.size(), false);
    for (const TRegKey& key : keys_) {
        auto parts = SplitKeyPath(key.Path);
        size_t n = CommonPrefix(parts, spelled);
        for (size_t i = 0; i < n; ++i)
            if (!fixed[i]) {
                spelled[i] = parts[i];
                fixed[i] = true;
            }
    }
    keys_.push_back(TRegKey{JoinKeyPath(spelled, spelled.size()), {}});
    return keys_.back();
}

std::vector<std::string> TRegTree::SubKeyNames(std::string_view path) const {
    auto parent = SplitKeyPath(path);
    std::vector<std::string> names;
    for (const TRegKey& key : keys_) {
        auto parts = SplitKeyPath(key.Path);
        if (parts.size() <= parent.size() || !HasPrefix(parts, parent)) continue;
        const std::string& name = parts[parent.size()];
        bool known = false;
        for (const std::string& n : names) known = known || SameName(n, name);
        if (!known) names.push_back(name);
    }
    return names;
}

bool TRegTree::DeleteKey(std::string_view path) {
    auto doomed = SplitKeyPath(path);
    if (doomed.empty()) return false;
    std::vector<std::string> parentSpelling;
    std::vector<TRegKey> kept;
    bool existed = false;
    for (TRegKey& key : keys_) {
        auto parts = SplitKeyPath(key.Path);
        if (HasPrefix(parts, doomed)) {
            if (!existed) parentSpelling.assign(parts.begin(), parts.begin() + long(doomed.size()) - 1);
            existed = true;
        } else {
            kept.push_back(std::move(key));
        }
    }
    keys_ = std::move(kept);
    // The parent may have existed only through the deleted key; it must outlive its child.
    if (existed && !parentSpelling.empty() && !KeyExists(JoinKeyPath(parentSpelling, parentSpelling.size())))
        CreateKey(JoinKeyPath(parentSpelling, parentSpelling.size()));
    return existed;
}

const TRegValue* TRegTree::FindValue(std::string_view path, std::string_view name) const {
    const TRegKey* key = FindKey(path);
    if (!key) return nullptr;
    for (const TRegValue& value : key->Values)
        if (SameName(value.Name, name)) return &value;
    return nullptr;
}

void TRegTree::SetValue(std::string_view path, TRegValue value) {
    TRegKey& key = CreateKey(path);
    for (TRegValue& existing : key.Values)
        if (SameName(existing.Name, value.Name)) {
            value.Name = std::move(existing.Name);
            existing = std::move(value);
            return;
        }
    key.Values.push_back(std::move(value));
}

bool TRegTree::DeleteValue(std::string_view path, std::string_view name) {
    TRegKey* key = FindKey(path);
    if (!key) return false;
    for (auto it = key->Values.begin(); it != key->Values.end(); ++it)
        if (SameName(it->Name, name)) {
            key->Values.erase(it);
            return true;
        }
    return false;
}

bool TRegTree::Parse(std::string_view text, size_t* badLine) {
    keys_.clear();
    size_t lineNumber = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    TRegKey* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == ';') continue;
        bool ok = false;
        if (line[0] == '[') {
            // "[-Key]" (delete a key on import) is not part of a stored hive.
            if (line.size() > 2 && line.back() == ']' && line[1] != '-') {
                std::string_view path = line.substr(1, line.size() - 2);
                auto parts = SplitKeyPath(path);
                if (!parts.empty()) {
                    std::string joined = JoinKeyPath(parts, parts.size());
                    current = FindKey(joined);
                    if (!current) {
                        keys_.push_back(TRegKey{joined, {}});
                        current = &keys_.back();
                    }
                    ok = true;
                }
            }
        } else if ((line[0] == '"' || line[0] == '@') && current) {
            TRegValue value;
            if (ParseValueLine(line, value)) {
                // A name given twice: the later line wins, as on import.
                bool replaced = false;
                for (TRegValue& existing : current->Values)
                    if (!replaced && SameName(existing.Name, value.Name)) {
                        value.Name = existing.Name;
                        existing = std::move(value);
                        replaced = true;
                    }
                if (!replaced) current->Values.push_back(std::move(value));
                ok = true;
            }
        }
        if (!ok) {
            keys_.clear();
            if (badLine) *badLine = lineNumber;
            return false;
        }
    }
    return true;
}

std::string TRegTree::Serialize() const {
    static const char* const hex = "0123456789abcdef";
    std::string out = kHeader;
    out += '\n';
    for (const TRegKey& key : keys_) {
        // "[-Key]" reads as the import's delete-a-key line; a leading "\" (an empty component,
        // dropped on reading) keeps a key whose name begins with "-" a key.
        out += key.Path.starts_with('-') ? "\n[\\" : "\n[";
        out += key.Path + "]\n";
        for (const TRegValue& value : key.Values) {
            if (value.Name.empty())
                out += '@';
            else
                AppendQuoted(out, value.Name);
            out += '=';
            switch (value.Type) {
                case TRegValueType::rtText: AppendQuoted(out, value.Text); break;
                case TRegValueType::rtNumber: {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "dword:%08x", value.Number);
                    out += buffer;
                    break;
                }
                case TRegValueType::rtBytes:
                    out += "hex:";
                    for (size_t i = 0; i < value.Text.size(); ++i) {
                        unsigned char b = static_cast<unsigned char>(value.Text[i]);
                        if (i) out += ',';
                        out += hex[b >> 4];
                        out += hex[b & 15];
                    }
                    break;
            }
            out += '\n';
        }
    }
    return out;
}

void ReportUnreadableFile(const std::string& fileName, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(fileName).second) return;
    }
    Prompt().MessageDlg(message, TMsgDlgType::mtWarning, mbOK, mbOK);
}

void SetRegFileFaultHook(std::function<int(TRegFileStep)> hook) { FaultHook() = std::move(hook); }

// ---- TRegFile ----

TRegFile::TRegFile(std::string fileName, mode_t fileMode)
    : fileName_(std::move(fileName)), fileMode_(fileMode & 0666) {}

bool TRegFile::Load(TRegTree& tree, std::string* why) const {
    tree = TRegTree();
    auto failed = [&] {
        if (why) *why = std::strerror(errno);
        return false;
    };
    // Readers never create the lock file: a user may read a hive in a folder they cannot write.
    TFileDescriptor lock(open((fileName_ + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
    if (lock.Valid() && !Lock(lock.Get(), LOCK_SH)) return failed();
    std::string text;
    if (!ReadText(fileName_, text, nullptr)) return failed();
    size_t badLine = 0;
    if (tree.Parse(text, &badLine)) return true;
    if (why) *why = Format("line %d is not understood", static_cast<int>(badLine));
    return false;
}

bool TRegFile::Update(const std::function<bool(TRegTree&)>& change) {
    // Folders of a file others may read must let them search it.
    mode_t folderMode = 0700;
    if (fileMode_ & 0040) folderMode |= 0050;
    if (fileMode_ & 0004) folderMode |= 0005;
    if (!ForceFolders(FolderOf(fileName_), folderMode)) return false;
    TFileDescriptor lock(open((fileName_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode_));
    if (!lock.Valid() || !Lock(lock.Get(), LOCK_EX)) return false;

    std::string text;
    struct stat st;
    st.st_mode = 0;
    if (!ReadText(fileName_, text, &st)) return false;
    TRegTree tree;
    if (!tree.Parse(text)) return false;
    if (!change(tree)) return false;
    mode_t mode = st.st_mode ? (st.st_mode & 07777) : fileMode_;
    return ReplaceFile(fileName_, tree.Serialize(), mode);
}

}  // namespace velto
