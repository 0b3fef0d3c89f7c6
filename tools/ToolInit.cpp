// veltotool init: sets up the user's installation as the program's first start does (password
// file, encrypted model and patient databases from the shipped templates) and says what it
// created. An existing database is never replaced.
#include "tools/ToolCommand.h"

#include "core/base/Exceptions.h"
#include "core/db/Installation.h"

#include <iostream>

namespace velto::tool {

namespace {

int Init(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: veltotool init\n";
        return kUsageError;
    }
    try {
        const std::vector<std::string> created = InitInstallation();
        for (const std::string& path : created) std::cout << "created " << path << '\n';
        if (created.empty()) std::cout << "nothing to do\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "veltotool init: " << e.what() << '\n';
        return 1;
    }
}

const TToolCommandRegistration kRegistration("init", "", Init);

}  // namespace

}  // namespace velto::tool
