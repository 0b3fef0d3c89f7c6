// Core files off: the helper every program calls first leaves a zero core size limit (soft and
// hard, so a child cannot raise it) and a process that is not dumpable, and veltotool has both
// while it runs.
#include "core/base/CoreDumps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

TEST(CoreDumps, HelperLeavesNoCoreLimitAndAnUndumpableProcess) {
    // In a child, so that the test process keeps its own settings.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        if (!velto::DisableCoreDumps().empty()) code |= 1;
        rlimit limit{};
        if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) code |= 2;
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) code |= 4;
        const rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
        // Only a privileged process may raise a hard limit again.
        if (geteuid() != 0 && setrlimit(RLIMIT_CORE, &raise) == 0) code |= 8;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failure said, 2: core limit, 4: dumpable, 8: limit raised again";
}

// The line "Max core file size  <soft>  <hard>  bytes" of /proc/<pid>/limits.
std::string CoreLimitLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Max core file size", 0) == 0) return line;
    return {};
}

TEST(CoreDumps, VeltotoolRunsWithoutCoreFiles) {
    // veltotool is held at its first write: its standard output is a pipe that is already full.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        execl(VELTOTOOL_PATH, VELTOTOOL_PATH, "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The child started with no limit, so a zero limit shows that veltotool's main() has set it;
    // it then waits at its first write on the full pipe.
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string soft, hard, line;
    bool undumpable = false;
    for (int i = 0; i < 500; ++i) {
        line = CoreLimitLine(pid);
        std::istringstream fields(line.substr(std::min(line.size(), std::string("Max core file size").size())));
        fields >> soft >> hard;
        // The files of a process that is not dumpable belong to root; that shows only to others.
        struct stat st {};
        undumpable = geteuid() == 0 || (stat(proc.c_str(), &st) == 0 && st.st_uid == 0);
        if (soft == "0" && hard == "0" && undumpable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    close(fds[0]);
    EXPECT_EQ(soft, "0") << line;
    EXPECT_EQ(hard, "0") << line;
    EXPECT_TRUE(undumpable);
}

}  // namespace
