// The class registry's table, with the exchange record sets registered before the first use.
#include "exchange/ClassRegistry.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "exchange/NlFlexFile.h"

#include <utility>

namespace velto {

namespace {

struct TClassEntry {
    std::string Name;
    TComponentFactory Factory;
};

std::vector<TClassEntry>& Registry() {
    static std::vector<TClassEntry> registry = [] {
        std::vector<TClassEntry> classes;
        classes.push_back({"TNlFlexFile", [](TComponent* owner) -> std::unique_ptr<TComponent> {
                               return std::make_unique<TNlFlexFile>(owner);
                           }});
        // The same file for the formats that write the earlier scrambled records: the exchange
        // run tells them apart by this name.
        classes.push_back({"TNlScrambledFlexFile", [](TComponent* owner) -> std::unique_ptr<TComponent> {
                               return std::make_unique<TNlFlexFile>(owner);
                           }});
        return classes;
    }();
    return registry;
}

TClassEntry* FindEntry(const std::string& className) {
    for (TClassEntry& e : Registry())
        if (AnsiSameText(e.Name, className)) return &e;
    return nullptr;
}

}  // namespace

void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
    if (TClassEntry* e = FindEntry(className)) {
        e->Factory = std::move(factory);
        return;
    }
    Registry().push_back({className, std::move(factory)});
}

bool IsComponentClassRegistered(const std::string& className) { return FindEntry(className) != nullptr; }

std::vector<std::string> RegisteredComponentClasses() {
    std::vector<std::string> names;
    for (const TClassEntry& e : Registry()) names.push_back(e.Name);
    return names;
}

std::unique_ptr<TComponent> CreateComponentByClassName(const std::string& className, TComponent* owner) {
    TClassEntry* e = FindEntry(className);
    if (!e) throw Exception(Format("Unknown class: %s", className));
    return e->Factory(owner);
}

}  // namespace velto
