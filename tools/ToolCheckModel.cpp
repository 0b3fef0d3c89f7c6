// veltotool check-model: runs the model check (model/ModelCheck.h) on a model database and
// prints what it finds.
//
// Output: one line per problem, "<table> row <key>, column <column>: <what>" (or the table
// alone when the problem is a missing row), in a fixed order; then "model OK" or the number of
// problems. Exit status 1 when there is a problem, 2 on a usage error.
#include "model/risk/ModelCheck.h"
#include "tools/ToolCommand.h"
#include "tools/ToolDatabase.h"

#include <iostream>

namespace velto::tool {

namespace {

constexpr const char* kUsage = "[--model-db PATH]";

int RunCheckModel(const std::vector<std::string>& args) {
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model-db") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EToolUsage("--model-db needs a PATH");
            path = args[++i];
        } else {
            throw EToolUsage("unexpected argument " + args[i]);
        }
    }
    const std::unique_ptr<TDatabase> database = OpenModelDatabase(path);
    const std::vector<std::string> problems = CheckModel("ApplicationAlias");
    for (const std::string& line : problems) std::cout << line << '\n';
    if (problems.empty())
        std::cout << "model OK\n";
    else
        std::cout << problems.size() << (problems.size() == 1 ? " problem\n" : " problems\n");
    return problems.empty() ? 0 : 1;
}

const TToolCommandRegistration registration("check-model", kUsage, RunCheckModel);

}  // namespace

}  // namespace velto::tool
