// Setting up a user's installation: the database password file and the user's encrypted model
// and patient databases, made from the unencrypted templates the program ships. The program's
// first start and `veltotool init` both do this; neither ever replaces a file that exists.
#pragma once

#include <string>
#include <vector>

namespace velto {

// Creates targetPath as an encrypted copy (keyed with password) of the unencrypted template
// database at templatePath, in write-ahead mode, creating its folder. An existing target is never touched: that
// raises ECannotCreateDatabase (an EDatabaseError), as does a missing template or any other
// failure. The copy is written under a temporary name
// and renamed into place only when complete, so a failure leaves nothing behind.
void CreateDatabaseFromTemplate(const std::string& templatePath, const std::string& targetPath,
                                const std::string& password);

// Creates what the installation lacks: the password file, then the databases of the aliases
// "VeltoCalc" and "VeltoPatients" from their templates (InstallationDataPath of the alias name
// followed by ".db"), in write-ahead mode. Returns the paths of the files it created, in that
// order (empty when everything was there). Raises EDatabaseError when something cannot be
// created, and before creating anything when a database exists but the password file does not
// (a new password could not open it), or when an alias file cannot be read and an alias comes
// from the built-in defaults (the user's file may have named another place). The whole set-up
// holds an exclusive lock (a lock file beside the user's data folder): another process setting
// up the same installation waits for it and then finds what it made. A lock file that cannot be
// created or locked raises EDatabaseError "The installation cannot be set up: the lock file F
// cannot be used: <reason>".
std::vector<std::string> InitInstallation();

}  // namespace velto
