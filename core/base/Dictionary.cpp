// The dictionary file reader and the translation lookup. Parsing builds a complete new set of
// languages and entries and replaces the old one only when the whole file was read without error,
// so a bad edit never leaves a half-loaded dictionary behind.
#include "core/base/Dictionary.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace velto {

namespace {

TNlDictionary* g_installed = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "da/dk": two letters, a slash, two letters.
bool IsLanguageCode(std::string_view s) {
    return s.size() == 5 && IsAsciiLetter(s[0]) && IsAsciiLetter(s[1]) && s[2] == '/' &&
           IsAsciiLetter(s[3]) && IsAsciiLetter(s[4]);
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well formed.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The conversion letters of the format specifiers in a text, in order ("%s ... %d" gives "sd").
// Only complete specifiers count, so a per-cent sign in plain prose ("40%.") is not one.
std::string FormatArguments(std::string_view text) {
    std::string letters;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t p = i + 1;
        const auto number = [&] {
            if (p < text.size() && text[p] == '*') { ++p; return; }
            while (p < text.size() && IsDigit(text[p])) ++p;
        };
        const size_t start = p;
        number();
        if (p < text.size() && text[p] == ':') ++p;  // argument index
        else p = start;
        if (p < text.size() && text[p] == '-') ++p;
        number();
        if (p < text.size() && text[p] == '.') {
            ++p;
            number();
        }
        if (p < text.size() && std::strchr("dDuUeEfFgGnNmMpPsSxX", text[p]) != nullptr && text[p] != '\0') {
            letters += static_cast<char>(text[p] | 0x20);
            i = p;
        }
    }
    return letters;
}

std::string ShowFormatArguments(const std::string& letters) {
    std::string out;
    for (char c : letters) {
        if (!out.empty()) out += ' ';
        out += '%';
        out += c;
    }
    return out.empty() ? "none" : out;
}

class TDictionaryParser {
public:
    struct TLanguage {
        std::string Language, Country, Name;
    };
    struct TEntry {
        std::string Key;
        std::vector<std::optional<std::string>> Texts;
        int Line = 0;
        bool KeyForm = false;  // introduced by "key:", so its native text follows on its own line
    };

    explicit TDictionaryParser(std::string sourceName) : source_(std::move(sourceName)) {}

    void Parse(std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++lineNo_;
            ParseLine(line);
            pos = end + 1;
        }
        FinishEntry();
        if (languages_.empty()) throw Exception(source_ + ": declares no language");
    }

    std::vector<TLanguage> languages_;
    std::vector<TEntry> entries_;

private:
    [[noreturn]] void Fail(const std::string& message, int line = 0) const {
        throw Exception(source_ + ":" + std::to_string(line ? line : lineNo_) + ": " + message);
    }

    void ParseLine(std::string_view raw) {
        if (!IsValidUtf8(raw)) Fail("Text is not valid UTF-8");
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') {
            if (line.back() != ']' || TrimBlanks(line.substr(1, line.size() - 2)).empty())
                Fail("A section line is \"[name]\"");
            FinishEntry();
            return;
        }
        if (line.front() == '@') {
            ParseDirective(line);
            return;
        }
        const size_t colon = line.find(':');
        const std::string_view tag = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
        if (tag == "key") {
            StartEntry(DecodeText(line.substr(colon + 1)), true);
            return;
        }
        if (!IsLanguageCode(tag))
            Fail("Expected \"<language>/<country>: text\", \"key: name\", \"[section]\", \"@language\" or a # comment");
        const int language = FindLanguage(tag);
        if (language < 0) Fail("Unknown language " + std::string(tag));
        std::string value = DecodeText(line.substr(colon + 1));
        if (language == 0) {
            if (pending_ && pending_->KeyForm && !pending_->Texts[0]) {
                pending_->Texts[0] = std::move(value);
                return;
            }
            StartEntry(std::move(value), false);
            return;
        }
        AddTranslation(language, std::move(value));
    }

    void ParseDirective(std::string_view line) {
        std::vector<std::string_view> words;
        std::string_view rest = line;
        for (int i = 0; i < 3; ++i) {
            rest = TrimBlanks(rest);
            size_t end = 0;
            while (end < rest.size() && !IsBlank(rest[end])) ++end;
            if (end == 0) break;
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        rest = TrimBlanks(rest);
        if (words.empty() || words[0] != "@language") Fail("Unknown directive " + std::string(words.empty() ? line : words[0]));
        int number = -1;
        if (words.size() == 3 && !words[1].empty() && words[1].size() < 4) {
            number = 0;
            for (char c : words[1]) number = IsDigit(c) && number >= 0 ? number * 10 + (c - '0') : -1;
        }
        if (number < 0 || !IsLanguageCode(words[2]) || rest.empty())
            Fail("Expected \"@language <number> <language>/<country> <name>\"");
        if (!entries_.empty() || pending_) Fail("Languages are declared before the first text");
        if (number != static_cast<int>(languages_.size()))
            Fail(Format("Language %d declared where language %d is expected", number, languages_.size()));
        if (FindLanguage(words[2]) >= 0) Fail("Language " + std::string(words[2]) + " declared twice");
        languages_.push_back({std::string(words[2].substr(0, 2)), std::string(words[2].substr(3)), std::string(rest)});
    }

    int FindLanguage(std::string_view code) const {
        const std::string lower = LowerAscii(code);
        for (size_t i = 0; i < languages_.size(); ++i)
            if (LowerAscii(languages_[i].Language + "/" + languages_[i].Country) == lower) return static_cast<int>(i);
        return -1;
    }

    std::string NativeCode() const { return LowerAscii(languages_[0].Language + "/" + languages_[0].Country); }

    std::string DecodeText(std::string_view value) {
        value = TrimBlanks(value);
        if (value.empty()) Fail("Empty text");
        std::string out;
        out.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '\\') {
                out += value[i];
                continue;
            }
            if (++i == value.size()) Fail("Escape \\ at the end of the line");
            switch (value[i]) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 's': out += ' '; break;
                case '\\': out += '\\'; break;
                default: {
                    const size_t n = Utf8SequenceLength(value, i);
                    Fail("Unknown escape \\" + std::string(value.substr(i, n ? n : 1)));
                }
            }
        }
        return out;
    }

    void StartEntry(std::string key, bool keyForm) {
        // Only a "key:" line gets here before any language: an entry needs the native language's slot.
        if (languages_.empty()) Fail("Languages are declared before the first text");
        FinishEntry();
        const auto [it, inserted] = keyLines_.try_emplace(key, lineNo_);
        if (!inserted) Fail(Format("Duplicate text \"%s\", first on line %d", key, it->second));
        pending_ = TEntry{};
        pending_->Key = std::move(key);
        pending_->Texts.resize(languages_.size());
        pending_->Line = lineNo_;
        pending_->KeyForm = keyForm;
    }

    void AddTranslation(int language, std::string value) {
        if (!pending_) Fail("A translation must follow its native text");
        if (pending_->KeyForm && !pending_->Texts[0])
            Fail("The key \"" + pending_->Key + "\" must be followed by its " + NativeCode() + " text");
        std::optional<std::string>& slot = pending_->Texts[static_cast<size_t>(language)];
        const std::string code = LowerAscii(languages_[static_cast<size_t>(language)].Language + "/" + languages_[static_cast<size_t>(language)].Country);
        if (slot) Fail("Second " + code + " text for \"" + pending_->Key + "\"");
        const std::string& native = pending_->Texts[0] ? *pending_->Texts[0] : pending_->Key;
        const std::string want = FormatArguments(native);
        const std::string got = FormatArguments(value);
        if (want != got)
            Fail("The " + code + " text has the format arguments " + ShowFormatArguments(got) +
                 " where the native text has " + ShowFormatArguments(want));
        slot = std::move(value);
    }

    void FinishEntry() {
        if (!pending_) return;
        if (pending_->KeyForm && !pending_->Texts[0])
            Fail("The key \"" + pending_->Key + "\" must be followed by its " + NativeCode() + " text",
                 pending_->Line);
        entries_.push_back(std::move(*pending_));
        pending_.reset();
    }

    std::string source_;
    int lineNo_ = 0;
    std::optional<TEntry> pending_;
    std::unordered_map<std::string, int> keyLines_;
};

}  // namespace

TNlDictionary::TNlDictionary(TComponent* owner) : TComponent(owner) { SetNativeOnly(); }

TNlDictionary::~TNlDictionary() { UninstallTranslator(); }

void TNlDictionary::SetFileName(const std::string& fileName) {
    fileName_ = fileName;
    if (!Loading()) Load();
}

void TNlDictionary::Loaded() { Load(); }

void TNlDictionary::Load() {
    std::error_code error;
    if (fileName_.empty() || !std::filesystem::exists(fileName_, error)) {
        // Without its dictionary the program still runs, in its native language.
        SetNativeOnly();
        return;
    }
    std::ifstream in;
    if (!std::filesystem::is_directory(fileName_, error)) in.open(fileName_, std::ios::binary);
    if (!in.is_open()) throw Exception(fileName_ + ": cannot be read");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw Exception(fileName_ + ": cannot be read");
    LoadFromText(buffer.str(), fileName_);
}

void TNlDictionary::LoadFromText(std::string_view text, const std::string& sourceName) {
    TDictionaryParser parser(sourceName);
    parser.Parse(text);

    std::vector<TLanguage> languages;
    for (auto& l : parser.languages_) languages.push_back({std::move(l.Language), std::move(l.Country), std::move(l.Name)});
    std::unordered_map<std::string, TEntry, THash, std::equal_to<>> entries;
    std::vector<std::string> keys;
    entries.reserve(parser.entries_.size());
    keys.reserve(parser.entries_.size());
    for (auto& e : parser.entries_) {
        keys.push_back(e.Key);
        entries.emplace(std::move(e.Key), TEntry{std::move(e.Texts)});
    }
    languages_ = std::move(languages);
    entries_ = std::move(entries);
    keys_ = std::move(keys);
    if (current_ >= LanguageCount()) SetCurrentLanguage(0);
}

void TNlDictionary::SetNativeOnly() {
    languages_ = {{"en", "gb", "English"}};
    entries_.clear();
    keys_.clear();
    if (current_ != 0) SetCurrentLanguage(0);
}

void TNlDictionary::CheckLanguage(int language) const {
    if (language < 0 || language >= LanguageCount()) throw Exception(Format("List index out of bounds (%d)", language));
}

std::string TNlDictionary::LanguageCode(int language) const {
    CheckLanguage(language);
    const TLanguage& l = languages_[static_cast<size_t>(language)];
    return l.Language + "/" + LowerAscii(l.Country);
}

const std::string& TNlDictionary::LanguageName(int language) const {
    CheckLanguage(language);
    return languages_[static_cast<size_t>(language)].Name;
}

int TNlDictionary::IndexOfLanguageCode(std::string_view code) const {
    const std::string lower = LowerAscii(code);
    for (int i = 0; i < LanguageCount(); ++i)
        if (LowerAscii(LanguageCode(i)) == lower) return i;
    return -1;
}

void TNlDictionary::SetCurrentLanguage(int language) {
    CheckLanguage(language);
    if (language == current_) return;
    current_ = language;
    OnLanguageChange(*this);
}

std::string TNlDictionary::Translate(std::string_view text) const {
    const auto it = entries_.find(text);
    if (it == entries_.end()) return std::string(text);
    const auto& texts = it->second.Texts;
    if (texts[static_cast<size_t>(current_)]) return *texts[static_cast<size_t>(current_)];
    if (texts[0]) return *texts[0];
    return std::string(text);
}

std::optional<std::string> TNlDictionary::Translation(std::string_view key, int language) const {
    CheckLanguage(language);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const auto& texts = it->second.Texts;
    if (texts[static_cast<size_t>(language)]) return texts[static_cast<size_t>(language)];
    if (language == 0) return it->first;
    return std::nullopt;
}

void TNlDictionary::InstallAsTranslator() {
    g_installed = this;
    InstallTranslator([](const std::string& text) { return g_installed ? g_installed->Translate(text) : text; });
}

void TNlDictionary::UninstallTranslator() {
    if (g_installed != this) return;
    g_installed = nullptr;
    InstallTranslator({});
}

bool TNlDictionary::IsInstalledTranslator() const { return g_installed == this; }

}  // namespace velto
