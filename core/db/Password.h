// The installation's database password: the one secret that keys both databases and the
// encrypted exchange files. It lives in a file only its owner can read and is never logged,
// shown or written anywhere else.
#pragma once

#include <string>

namespace velto {

// The password file's path (in the user's settings folder).
std::string DatabasePasswordFile();
// Reads the password; raises EDatabaseError with a clear message when the file is missing,
// not a regular file (a link, folder or pipe), not owned by the user, readable by group or
// others, or empty.
std::string DatabasePassword();
// Creates the password file with a new random password of six characters (mode 0600), unless
// one exists; returns the password in force.
std::string CreateDatabasePassword();

}  // namespace velto
