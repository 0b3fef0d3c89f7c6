// Core files off and the process not dumpable; see CoreDumps.h.
#include "core/base/CoreDumps.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace velto {

std::string DisableCoreDumps() noexcept {
    std::string failed;
    try {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_CORE, &none) != 0)
            failed = std::string("the core file size limit cannot be set to zero: ") + std::strerror(errno);
        // The leak check of AddressSanitizer makes the process dumpable for the moment it needs
        // to itself, so the flag stays on in those builds too.
        if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            if (!failed.empty()) failed += "; ";
            failed += std::string("the process cannot be made undumpable: ") + std::strerror(errno);
        }
    } catch (...) {
        return "core files could not be turned off";
    }
    return failed;
}

}  // namespace velto
