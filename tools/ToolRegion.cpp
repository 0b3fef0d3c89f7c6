// veltotool region: the region choice of Placewise without a display. `list` prints the enabled
// regions (a mark before the stored one), `get` the stored default language, `set NAME` makes
// the named region the machine-wide default and prints the language code stored. Failures are
// raised and reported by the dispatcher.
#include "tools/ToolCommand.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "model/central/InstMediatorDM.h"
#include "tools/ToolDatabase.h"

#include <iostream>

namespace velto::tool {

namespace {

constexpr const char* kUsage = "[--model-db PATH] list | get | set NAME";

int Region(const std::vector<std::string>& args) {
    std::string modelDb;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model-db") {
            if (i + 1 >= args.size()) throw EToolUsage("");
            modelDb = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty()) throw EToolUsage("");
    const std::string& verb = rest[0];
    const bool fits = ((verb == "list" || verb == "get") && rest.size() == 1) || (verb == "set" && rest.size() == 2);
    if (!fits) throw EToolUsage("");
    RefuseUnreadableSettings();
    TInstMediatorDataModule mediator(modelDb);
    const std::vector<std::string> names = mediator.RegionNames();
    const int stored = mediator.StoredRegionIndex();
    if (verb == "list") {
        for (size_t i = 0; i < names.size(); ++i)
            std::cout << (static_cast<int>(i) == stored ? "* " : "  ") << names[i] << '\n';
    } else if (verb == "get") {
        std::cout << mediator.Settings().GetDefaultLanguage() << '\n';
    } else {
        int index = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (AnsiSameText(names[i], rest[1])) index = static_cast<int>(i);
        if (index < 0) throw Exception(Format("Unknown region: %s", rest[1]));
        std::cout << mediator.ChooseRegion(index) << '\n';
    }
    return 0;
}

const TToolCommandRegistration kRegistration("region", kUsage, Region);

}  // namespace

}  // namespace velto::tool
