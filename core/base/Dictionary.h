// TNlDictionary: the user-interface dictionary. It reads the dictionary file (format described in
// data/Dictionary.md): numbered languages with their codes, language 0 being the native one, and
// for every native text its translations. It keeps one language current, tells its owner when
// that changes (to every listener), and translates a text into the current language, falling back to the text itself.
// Installed as the process translator it serves TranslateText.
#pragma once

#include "core/base/Component.h"
#include "core/base/Signal.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velto {

class TNlDictionary : public TComponent {
public:
    explicit TNlDictionary(TComponent* owner = nullptr);
    ~TNlDictionary() override;

    // Setting the file name loads the file at once (after loading when the component is being
    // loaded). A missing file or an empty name leaves only the native language "en/gb".
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName);
    // Reads the file named by FileName again. A malformed file raises "<file>:<line>: <reason>"
    // and leaves the dictionary as it was.
    void Load();
    // Reads dictionary text; sourceName stands for the file in error messages.
    void LoadFromText(std::string_view text, const std::string& sourceName);

    int LanguageCount() const { return static_cast<int>(languages_.size()); }
    // "da/dk": the language's ISO 639 code, "/", its ISO 3166 country code in lower case.
    std::string LanguageCode(int language) const;
    // The language's own name as the file gives it ("Dansk").
    const std::string& LanguageName(int language) const;
    // Number of the language with that code (ignoring case), or -1.
    int IndexOfLanguageCode(std::string_view code) const;

    int CurrentLanguage() const { return current_; }
    // Raises "List index out of bounds (%d)" for a number that names no language; a change of
    // language raises OnLanguageChange, setting the current one again does nothing.
    void SetCurrentLanguage(int language);
    TSignal<TNlDictionary&> OnLanguageChange;

    // The text in the current language: its translation, else the native text of its entry,
    // else the text itself.
    std::string Translate(std::string_view text) const;
    // The entry's text in that language, or none when the file gives it none.
    std::optional<std::string> Translation(std::string_view key, int language) const;
    // The keys in file order.
    const std::vector<std::string>& Keys() const { return keys_; }

    // Makes this dictionary the one TranslateText asks, until UninstallTranslator or destruction.
    void InstallAsTranslator();
    void UninstallTranslator();
    bool IsInstalledTranslator() const;

protected:
    void Loaded() override;

private:
    struct TLanguage {
        std::string Language;  // ISO 639, as written in the file
        std::string Country;   // ISO 3166, as written in the file
        std::string Name;
    };
    // texts[i] is the entry's text in language i; an empty slot has no text for that language.
    struct TEntry {
        std::vector<std::optional<std::string>> Texts;
    };
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    void CheckLanguage(int language) const;
    void SetNativeOnly();

    std::string fileName_;
    std::vector<TLanguage> languages_;
    std::unordered_map<std::string, TEntry, THash, std::equal_to<>> entries_;
    std::vector<std::string> keys_;
    int current_ = 0;
};

}  // namespace velto
