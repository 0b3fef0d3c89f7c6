// veltotool init: sets up the user's installation as the program's first start does (password
// file, encrypted model and patient databases from the shipped templates) and says what it
// created. An existing database is never replaced.
#include "tools/ToolCommand.h"

#include "core/db/Installation.h"

#include <iostream>

namespace velto::tool {

namespace {

int Init(const std::vector<std::string>& args) {
    if (!args.empty()) throw EToolUsage("");
    const std::vector<std::string> created = InitInstallation();
    for (const std::string& path : created) std::cout << "created " << path << '\n';
    if (created.empty()) std::cout << "nothing to do\n";
    return 0;
}

const TToolCommandRegistration kRegistration("init", "", Init);

}  // namespace

}  // namespace velto::tool
