// Platform services: the settings and data folders, the alias registry, the database password
// file and the program's own version.
#include "core/base/Exceptions.h"
#include "core/base/FileVersion.h"
#include "core/base/Platform.h"
#include "core/db/Database.h"
#include "core/db/Password.h"
#include "core/settings/Aliases.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// The tests find the machine, user and data folders as subfolders of dir_ and write their own
// alias and password files there.
class PlatformTest : public testing::Test {
protected:
    fs::path PasswordFile() const { return dir_ / "user/password"; }

    // Members are initialised in the order they are declared, and dir_ is taken from paths_, so
    // paths_ has to stay first.
    TPlatformPathsScope paths_{"platform"};
    const fs::path dir_ = paths_.path();
};

// Sets or clears an environment variable for the scope and puts the old value back.
class EnvGuard {
public:
    // The old value is copied because the pointer from getenv may no longer hold it after setenv.
    // A null value removes the variable, which is not the same as setting it to an empty text. An
    // empty old_ remembers that the variable did not exist, so the destructor removes it again.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvGuard() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // guard, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(PlatformPaths, FollowTheXdgVariablesAndTheirFallbacks) {
    {
        // Each variable shows another rule: the trailing slash of /cfg/ is not doubled, the
        // relative data folder is passed over in favour of the one under HOME, and the unset
        // system list falls back to /etc/xdg.
        EnvGuard home("HOME", "/home/ann");
        EnvGuard config("XDG_CONFIG_HOME", "/cfg/");
        EnvGuard data("XDG_DATA_HOME", "relative/share");  // relative values do not count
        EnvGuard dirs("XDG_CONFIG_DIRS", nullptr);
        TPlatformPaths paths = DefaultPlatformPaths();
        EXPECT_EQ(paths.UserConfigDir, "/cfg/Norlin/Velto");
        EXPECT_EQ(paths.MachineConfigDir, "/etc/xdg/Norlin/Velto");
        EXPECT_EQ(paths.UserDataDir, "/home/ann/.local/share/Norlin/Velto");
    }
    {
        EnvGuard home("HOME", "/home/bo");
        EnvGuard config("XDG_CONFIG_HOME", nullptr);
        EnvGuard data("XDG_DATA_HOME", "/srv/data");
        TPlatformPaths paths = DefaultPlatformPaths();
        EXPECT_EQ(paths.UserConfigDir, "/home/bo/.config/Norlin/Velto");
        EXPECT_EQ(paths.UserDataDir, "/srv/data/Norlin/Velto");
    }
    // The machine's settings follow the first system configuration folder.
    for (const auto& [dirs, machine] : std::vector<std::pair<const char*, const char*>>{
             {"/opt/site/xdg/:/etc/xdg", "/opt/site/xdg/Norlin/Velto"},
             {"relative:/etc/other", "/etc/xdg/Norlin/Velto"},
             {"", "/etc/xdg/Norlin/Velto"}}) {
        // Only the first entry of the list counts. If it is relative, the result is /etc/xdg and
        // not the next entry, which is why /etc/other does not appear. An empty list acts like an
        // unset one.
        EnvGuard env("XDG_CONFIG_DIRS", dirs);
        EXPECT_EQ(DefaultPlatformPaths().MachineConfigDir, machine) << dirs;
    }
    EXPECT_EQ(ApplicationPath(), fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

TEST_F(PlatformTest, AliasesComeFromTheMachineThenTheUserThenTheDefaults) {
    // No alias file has been written yet, so these answers are the built-in defaults. Names match
    // in any case, and a name with a backslash is refused, so a subkey cannot pass for an alias.
    EXPECT_TRUE(AliasExists("veltocalc"));
    EXPECT_EQ(AliasPath("VELTOCALC"), (dir_ / "data/VeltoCalc.db").string());
    EXPECT_EQ(AliasPath("VeltoPatients"), (dir_ / "data/VeltoPatients.db").string());
    EXPECT_EQ(AliasNames(), (std::vector<std::string>{"VeltoCalc", "VeltoPatients"}));
    EXPECT_EQ(ConfigNode("\\SYSTEM\\FORMATS\\NUMBER"),
              (std::vector<std::pair<std::string, std::string>>{{"DECIMALSEPARATOR", "."}}));
    EXPECT_FALSE(AliasExists("VeltoExp"));
    EXPECT_EQ(AliasPath("VeltoExp"), "");
    EXPECT_FALSE(AliasExists(""));
    EXPECT_FALSE(AliasExists("VeltoCalc\\Sub"));

    // The two files overlap on purpose: VeltoCalc is in both, OldVelto only in the machine's, and
    // the other two only in the user's. The checks that follow show the new content without any
    // reload call.
    WriteFile(dir_ / "machine/aliases.reg",
              "[Aliases\\VELTOCALC]\n\"PATH\"=\"/opt/velto/calc.db\"\n"
              "[Aliases\\OldVelto]\n\"PATH\"=\"/opt/old\"\n"
              "[SYSTEM\\FORMATS\\NUMBER]\n\"THOUSANDSEPARATOR\"=\",\"\n");
    WriteFile(dir_ / "user/aliases.reg",
              "[Aliases\\VeltoCalc]\n\"PATH\"=\"/home/me/calc.db\"\n"
              "[Aliases\\VeltoPatients]\n\"PATH\"=\"/home/me/patients.db\"\n"
              "[Aliases\\VeltoExp]\n"
              "[System\\Formats\\Number]\n\"DecimalSeparator\"=\",\"\n");
    // The machine's entry wins over the user's, and the user's over the built-in one.
    EXPECT_EQ(AliasPath("veltocalc"), "/opt/velto/calc.db");
    EXPECT_EQ(AliasPath("VeltoPatients"), "/home/me/patients.db");
    EXPECT_EQ(AliasPath("oldvelto"), "/opt/old");
    // An alias may exist without a PATH value. Callers therefore cannot take an empty path as
    // proof that the alias is unknown.
    EXPECT_TRUE(AliasExists("VeltoExp"));
    EXPECT_EQ(AliasPath("VeltoExp"), "");
    // The machine's names come first, then those the user adds. VeltoCalc appears once, in the
    // spelling of the file that won.
    EXPECT_EQ(AliasNames(), (std::vector<std::string>{"VELTOCALC", "OldVelto", "VeltoPatients", "VeltoExp"}));
    // Values of one node are merged across the files, not replaced as a block. The user's comma
    // takes the place of the default dot because value names match in any case.
    EXPECT_EQ(ConfigNode("\\SYSTEM\\FORMATS\\NUMBER"),
              (std::vector<std::pair<std::string, std::string>>{{"THOUSANDSEPARATOR", ","},
                                                                 {"DecimalSeparator", ","}}));

    // A machine file that does not parse is passed over, not half used.
    WriteFile(dir_ / "machine/aliases.reg", "[Aliases\\VeltoCalc]\n\"PATH\"=/opt/unquoted\n");
    EXPECT_EQ(AliasPath("VeltoCalc"), "/home/me/calc.db");
    EXPECT_FALSE(AliasExists("OldVelto"));
}

// An alias file that does not parse is passed over, but never silently: a database that is then
// looked for at the built-in place says which file and line kept it from the one the user named.
TEST_F(PlatformTest, AnAliasFileThatDoesNotParseIsNamedWithItsLine) {
    const std::string file = (dir_ / "user/aliases.reg").string();
    // The third line lacks its closing bracket. The complete alias above it does not rescue the
    // file, and the line number in the final message must point at that header.
    WriteFile(file, "[Aliases\\VeltoPatients]\n\"PATH\"=\"/home/me/p.db\"\n[Aliases\\VeltoCalc\n\"PATH\"=\"/home/me/c.db\"\n");
    const std::string fallback = (dir_ / "data/VeltoCalc.db").string();
    // The lookup itself raises nothing and returns the built-in place. The reason only surfaces
    // once opening the database there fails, as no file exists at that path.
    EXPECT_EQ(AliasPath("VeltoCalc"), fallback);
    TDatabase db;
    db.AliasName = "VeltoCalc";
    std::string message;
    try {
        db.Open();
    } catch (const EDatabaseError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "cannot open database VeltoCalc (" + fallback + "): file not found (The alias file " + file +
                           " cannot be read: line 3 is not understood.)");
}

TEST_F(PlatformTest, ThePasswordFileMustBeAPrivateNonEmptyFileOfTheUser) {
    const std::string file = PasswordFile().string();
    // Turns the outcome into text so that success and refusal fit into one table column. Only
    // EDatabaseError is caught; another kind of exception ends the test as a failure.
    auto refusal = [&]() -> std::string {
        try {
            DatabasePassword();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        return "no error";
    };
    EXPECT_EQ(DatabasePasswordFile(), file);
    EXPECT_EQ(refusal(), "The database password file " + file + " does not exist.");

    const std::string notPrivate = "The database password file " + file + " must be readable by its owner only (chmod 600).";
    const std::string empty = "The database password file " + file + " is empty.";
    // The password is the first line without its trailing blanks, while leading ones belong to it.
    // Any right for group or others is refused, even the bare execute bit in 0610, whereas a
    // read-only 0400 is fine. A first line of blanks counts as empty even if a second line has
    // text.
    struct Case {
        const char* content;
        mode_t mode;
        std::string result;  // the password, or the refusal
    } cases[] = {
        {"s3cRet\n", 0600, "s3cRet"},
        {"s3cRet \t\r\nsecond line\n", 0400, "s3cRet"},
        {" lead", 0600, " lead"},
        {"s3cRet\n", 0640, notPrivate},
        {"s3cRet\n", 0604, notPrivate},
        {"s3cRet\n", 0610, notPrivate},
        {"", 0600, empty},
        {" \r\nsecond line\n", 0600, empty},
    };
    for (const Case& c : cases) {
        // The file is made anew for each row because the 0400 one could not be opened for writing
        // by an ordinary user. The explicit chmod makes the rights independent of the umask.
        fs::remove(file);
        WriteFile(file, c.content);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        std::string result = refusal();
        EXPECT_EQ(result == "no error" ? DatabasePassword() : result, c.result) << c.content << " " << c.mode;
    }

    // Something else in its place: a link to a private file, a folder, a named pipe. Their
    // rights say nothing, so the refusal says what is wrong instead of asking for chmod.
    const std::string notRegular = "The database password file " + file +
                                   " is not a regular file (a link, folder or pipe is not accepted).";
    fs::remove(file);
    // The target is itself a valid private password file, so the link alone can be the reason for
    // the refusal. A check that followed the link would accept it.
    WriteFile(dir_ / "elsewhere", "s3cRet\n");
    ASSERT_EQ(chmod((dir_ / "elsewhere").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "elsewhere", file);
    EXPECT_EQ(refusal(), notRegular);
    fs::remove(file);
    fs::create_directory(file);
    ASSERT_EQ(chmod(file.c_str(), 0700), 0);
    EXPECT_EQ(refusal(), notRegular);
    fs::remove(file);
    // Opening a pipe for reading normally waits for a writer, and there is none here. An
    // implementation that opened it that way before looking at its type would hang this test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(refusal(), notRegular);
    fs::remove(file);

    // Someone else's file (only the administrator can hand a file to another user).
    if (geteuid() == 0) {
        // Content and rights are those of an accepted file, so only the changed owner can cause
        // the refusal.
        WriteFile(file, "s3cRet\n");
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
        EXPECT_EQ(refusal(), "The database password file " + file + " is not owned by the current user.");
    }
}

TEST_F(PlatformTest, CreatingThePasswordMakesAPrivateRandomOneAndKeepsAnExistingOne) {
    std::string password = CreateDatabasePassword();
    ASSERT_EQ(password.size(), 6u);
    // The cast is needed because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
    struct stat st;
    // Both the folder and the file must end up closed to others. The mask drops the file type bits
    // that st_mode also carries.
    ASSERT_EQ(stat((dir_ / "user").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(PasswordFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DatabasePassword(), password);
    // A second call returns the stored password instead of making a new one; a replaced password
    // would no longer match what was handed out before. The single folder entry checked next shows
    // that no temporary file stays behind.
    EXPECT_EQ(CreateDatabasePassword(), password);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "user"), fs::directory_iterator()), 1);

    // Another installation's password, put in place by the administrator, stays.
    fs::remove(PasswordFile());
    WriteFile(PasswordFile(), "Shared\n");
    ASSERT_EQ(chmod(PasswordFile().c_str(), 0600), 0);
    EXPECT_EQ(CreateDatabasePassword(), "Shared");

    // New passwords differ from one another.
    std::set<std::string> seen;
    // The file is removed before each call, as an existing password would simply be returned. Two
    // different values among five are enough, so a rare repeat does not fail the test.
    for (int i = 0; i < 5; ++i) {
        fs::remove(PasswordFile());
        seen.insert(CreateDatabasePassword());
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(FileVersion, OnlyTheRunningProgramHasAVersion) {
    const std::string expectedShort = std::to_string(VELTO_VERSION_MAJOR) + "." + std::to_string(VELTO_VERSION_MINOR);
    const std::string exe = fs::canonical("/proc/self/exe").string();
    // The link under /proc and the real path name the same program, so both must give its version;
    // comparing the texts alone would miss the link.
    for (const std::string& name : {exe, std::string("/proc/self/exe")}) {
        TFileVersion version(name);
        EXPECT_EQ(version.Major(), VELTO_VERSION_MAJOR) << name;
        EXPECT_EQ(version.Minor(), VELTO_VERSION_MINOR);
        EXPECT_EQ(version.Release(), VELTO_VERSION_PATCH);
        EXPECT_EQ(version.Build(), VELTO_BUILD_NUMBER);
        EXPECT_EQ(version.ShortVersion(), expectedShort);
        EXPECT_EQ(version.LongVersion(),
                  "Version " + expectedShort + " (Build " + std::to_string(VELTO_BUILD_NUMBER) + ")");
    }
    EXPECT_EQ(ProgramFileVersion().LongVersion(), TFileVersion(exe).LongVersion());

    // Another program, a missing file and an empty name all give zeros instead of an error, so
    // callers can print the version text without checking first.
    for (const std::string& name : {std::string("/bin/sh"), std::string("/no/such/file"), std::string()}) {
        TFileVersion version(name);
        EXPECT_EQ(version.Major() + version.Minor() + version.Release() + version.Build(), 0) << name;
        EXPECT_EQ(version.ShortVersion(), "0.0");
        EXPECT_EQ(version.LongVersion(), "Version 0.0 (Build 0)");
    }
}
