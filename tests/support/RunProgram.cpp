// Running a built program from a test; see RunProgram.h.
#include "tests/support/RunProgram.h"

#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velto::test {

TProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
    // Files rather than pipes: a program that writes much cannot block on a full pipe.
    const TTempDir dir("program");
    const std::string outPath = (dir.path() / "out").string(), errPath = (dir.path() / "err").string();
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
        throw std::runtime_error("cannot create the output files in " + dir.path().string());
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    TProgramOutcome outcome{ReadFile(outPath), ReadFile(errPath), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    return outcome;
}

}  // namespace velto::test
