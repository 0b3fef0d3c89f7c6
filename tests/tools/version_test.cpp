// veltotool --version: the version and build number the build compiled in, the same the About box
// of Velto shows. A build from a git checkout numbers itself by its commits.
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velto {
namespace {

TEST(ToolVersion, PrintsTheVersionAndTheBuildNumber) {
    const auto outcome = test::RunProgram(VELTOTOOL_PATH, {"--version"}, {});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "veltotool " + std::to_string(VELTO_VERSION_MAJOR) + "." + std::to_string(VELTO_VERSION_MINOR) +
                               "." + std::to_string(VELTO_VERSION_PATCH) + " (Build " +
                               std::to_string(VELTO_BUILD_NUMBER) + ")\n");
    if (std::filesystem::exists(VELTO_SOURCE_DIR "/.git")) {
        EXPECT_GT(VELTO_BUILD_NUMBER, 0) << "the commit count";
    }
}

}  // namespace
}  // namespace velto
