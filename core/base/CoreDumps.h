// Keeping the process's memory to itself: a core file or a debugger attached by another process
// of the user would read the database password and the names of the patients in use.
#pragma once

#include <string>

namespace velto {

// Turns off core files for this process and every program it starts (a core size limit of zero,
// soft and hard, so that no child can raise it again) and marks the process as not dumpable,
// which also keeps other processes of the user from attaching to it or reading its memory.
// Builds with AddressSanitizer keep the process dumpable where the leak check needs it (see the
// source). Programs call it first in main(), before any secret is read. Raises nothing: returns
// an empty text when both took effect, else what failed and why, for the program to say.
std::string DisableCoreDumps() noexcept;

}  // namespace velto
