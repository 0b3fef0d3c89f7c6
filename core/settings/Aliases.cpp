// The alias registry over alias files in the hive syntax: the machine's file, then the user's,
// then built-in defaults that keep both databases in the user's data folder.
#include "core/settings/Aliases.h"

#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/settings/RegFile.h"

namespace velto {

namespace {

const char* const kAliases = "Aliases";

// The sources in the order they are asked; a file that is missing or does not parse adds nothing
// (the reason of one that does not parse goes to `problems` and, once, to the user). The
// built-in defaults come last.
std::vector<TRegTree> Sources(std::vector<std::string>* problems = nullptr) {
    const TPlatformPaths& paths = PlatformPaths();
    std::vector<TRegTree> sources;
    for (const std::string& file : {paths.MachineConfigDir + "/aliases.reg", paths.UserConfigDir + "/aliases.reg"}) {
        TRegTree tree;
        std::string why;
        if (TRegFile(file).Load(tree, &why)) {
            sources.push_back(std::move(tree));
            continue;
        }
        const std::string problem = Format("The alias file %s cannot be read: %s.", file, why);
        ReportUnreadableFile(file, problem);
        if (problems) problems->push_back(problem);
    }
    TRegTree defaults;
    for (const char* name : {"VeltoCalc", "VeltoPatients"})
        defaults.SetValue(std::string(kAliases) + "\\" + name,
                          TRegValue{"PATH", TRegValueType::rtText, 0, paths.UserDataDir + "/" + name + ".db"});
    defaults.SetValue("SYSTEM\\FORMATS\\NUMBER", TRegValue{"DECIMALSEPARATOR", TRegValueType::rtText, 0, "."});
    sources.push_back(std::move(defaults));
    return sources;
}

// An alias name is one key name: nothing that would reach another key.
bool ValidAliasName(const std::string& alias) {
    return !alias.empty() && alias.find('\\') == std::string::npos;
}

}  // namespace

bool AliasExists(const std::string& alias) {
    if (!ValidAliasName(alias)) return false;
    for (const TRegTree& source : Sources())
        if (source.KeyExists(std::string(kAliases) + "\\" + alias)) return true;
    return false;
}

std::string AliasPath(const std::string& alias) {
    if (!ValidAliasName(alias)) return "";
    std::string key = std::string(kAliases) + "\\" + alias;
    for (const TRegTree& source : Sources()) {
        if (!source.KeyExists(key)) continue;
        const TRegValue* path = source.FindValue(key, "PATH");
        return path && path->Type == TRegValueType::rtText ? path->Text : std::string();
    }
    return "";
}

std::vector<std::string> AliasFileProblems() {
    std::vector<std::string> problems;
    Sources(&problems);
    return problems;
}

bool AliasIsBuiltIn(const std::string& alias) {
    if (!ValidAliasName(alias)) return false;
    const std::vector<TRegTree> sources = Sources();
    for (size_t i = 0; i + 1 < sources.size(); ++i)
        if (sources[i].KeyExists(std::string(kAliases) + "\\" + alias)) return false;
    return sources.back().KeyExists(std::string(kAliases) + "\\" + alias);
}

std::vector<std::string> AliasNames() {
    std::vector<std::string> names;
    for (const TRegTree& source : Sources())
        for (const std::string& name : source.SubKeyNames(kAliases)) {
            bool known = false;
            for (const std::string& n : names) known = known || AnsiSameText(n, name);
            if (!known) names.push_back(name);
        }
    return names;
}

std::vector<std::pair<std::string, std::string>> ConfigNode(const std::string& node) {
    // Each value comes from the first source that names it, so a file that sets one value of a
    // node keeps the defaults of the others.
    std::vector<std::pair<std::string, std::string>> values;
    for (const TRegTree& source : Sources()) {
        const TRegKey* key = source.FindKey(node);
        if (!key) continue;
        for (const TRegValue& value : key->Values) {
            if (value.Type != TRegValueType::rtText) continue;
            bool known = false;
            for (const auto& v : values) known = known || AnsiSameText(v.first, value.Name);
            if (!known) values.emplace_back(value.Name, value.Text);
        }
    }
    return values;
}

}  // namespace velto
