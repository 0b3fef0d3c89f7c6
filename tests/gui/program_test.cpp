// The real program on a fresh installation, offscreen: it sets the installation up, opens the
// work window on the shipped test patient and tells its state through the support snapshot; an
// installation it cannot open is reported in an error box; SIGTERM ends it as Exit does.
#include "GuiTestSupport.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts the program with a private installation and stops it when the test is done.
class TRunningProgram {
public:
    TRunningProgram(const fs::path& root, const fs::path& state) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (root / "machine").c_str(), 1);
            ::setenv("VELTO_STATE_FILE", state.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(VELTO_PATH, VELTO_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TRunningProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    // Sends the signal and waits (a while) for the program to end; its wait status, or -1 when it
    // is still running.
    int SignalAndWait(int signal) {
        ::kill(pid_, signal);
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// The snapshot once the program has written one, or an empty object after the time allowed
// (generous: the sanitizer build starts slowly).
QJsonObject WaitForState(const fs::path& state, const char* wanted) {
    for (int i = 0; i < 1200; ++i) {
        QFile file(QString::fromStdString(state.string()));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            if (!wanted || object.contains(wanted)) {
                if (!wanted || !object[wanted].isNull()) return object;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

std::map<std::string, QJsonObject> Widgets(const QJsonObject& state) {
    std::map<std::string, QJsonObject> widgets;
    for (const QJsonValue& v : state["widgets"].toArray()) widgets[v["name"].toString().toStdString()] = v.toObject();
    return widgets;
}

}  // namespace

TEST(Program, FirstStartOpensTheWorkWindowOnTheTestPatient) {
    const velto::test::TTempDir temp("program");
    const fs::path state = temp.path() / "state.json";
    TRunningProgram program(temp.path(), state);
    const QJsonObject snapshot = WaitForState(state, nullptr);
    ASSERT_FALSE(snapshot.isEmpty()) << "no state file";

    EXPECT_EQ(snapshot["program"].toString().toStdString(), "velto");
    EXPECT_EQ(snapshot["window"].toString().toStdString(), "Velto incl. Meridan");
    EXPECT_TRUE(snapshot["dialog"].isNull());
    const auto widgets = Widgets(snapshot);
    EXPECT_EQ(widgets.at("ArchiveSheet")["text"].toString().toStdString(), "Archive");
    EXPECT_EQ(widgets.at("JournalSheet")["text"].toString().toStdString(), "Journal");
    EXPECT_EQ(widgets.count("DebugSheet") && widgets.at("DebugSheet")["visible"].toBool(), false);
    const QJsonArray rows = widgets.at("PatientGrid")["text"].toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toArray()[0].toString().toStdString(), "Patient");
    EXPECT_EQ(rows[0].toArray()[1].toString().toStdString(), "Test");
    // The first start made the installation: a private password file and encrypted databases.
    const fs::path config = temp.path() / "config/Norlin/Velto";
    const fs::path data = temp.path() / "data/Norlin/Velto";
    EXPECT_TRUE(fs::is_regular_file(config / "password"));
    EXPECT_EQ(fs::status(config / "password").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const char* name : {"VeltoCalc.db", "VeltoPatients.db"}) {
        std::string head(16, '\0');
        std::FILE* f = std::fopen((data / name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
        std::fclose(f);
        EXPECT_NE(head, std::string("SQLite format 3\0", 16)) << name << " is not encrypted";
    }
}

TEST(Program, OpensInTheStoredRegionWithItsLanguageFromTheSplashOn) {
    struct Case {
        const char* region;
        const char* splashTitle;
        const char* archive;
        const char* cholesterol;  // the region's unit, as the first examination shows it
    };
    for (const Case& c : {Case{"da/dk", "Evidensbaseret forebyggelse af hjerte-kar-sygdom", "Arkiv",
                               "Total kolesterol (mmol/l)"},
                          // German is no language of the dictionary: English texts, German region.
                          Case{"de/de", "Evidence Based Prevention of Cardiovascular Disease", "Archive",
                               "Total cholesterol (mg/dl)"}}) {
        const velto::test::TTempDir temp("program-region");
        velto::test::WriteFile(temp.path() / "machine/Norlin/Velto/machine.reg",
                               std::string("; Velto settings, version 1\n\n[Software\\Norlin\\Velto\\4.0\\Settings]\n"
                                           "\"Default language\"=\"") + c.region + "\"\n");
        const fs::path state = temp.path() / "state.json";
        TRunningProgram program(temp.path(), state);
        const QJsonObject snapshot = WaitForState(state, "journal");
        ASSERT_FALSE(snapshot.isEmpty()) << c.region;
        const auto widgets = Widgets(snapshot);
        EXPECT_EQ(widgets.at("TitleLabel")["text"].toString().toStdString(), c.splashTitle) << c.region;
        EXPECT_EQ(widgets.at("ArchiveSheet")["text"].toString().toStdString(), c.archive) << c.region;
        EXPECT_EQ(snapshot["journal"]["exam"][1][0].toString().toStdString(), c.cholesterol) << c.region;
    }
}

TEST(Program, AnInstallationThatCannotBeOpenedIsReportedInAnErrorBox) {
    const velto::test::TTempDir temp("program-error");
    // A model database that is not a database at all.
    const fs::path data = temp.path() / "data/Norlin/Velto";
    fs::create_directories(data);
    velto::test::WriteFile(data / "VeltoCalc.db", std::string(4096, 'x'));
    const fs::path state = temp.path() / "state.json";
    TRunningProgram program(temp.path(), state);
    const QJsonObject snapshot = WaitForState(state, "dialog");
    ASSERT_FALSE(snapshot.isEmpty()) << "no error box";
    const QJsonObject dialog = snapshot["dialog"].toObject();
    EXPECT_EQ(dialog["title"].toString().toStdString(), "Error");
    EXPECT_FALSE(dialog["text"].toString().isEmpty());
    EXPECT_EQ(dialog["buttons"].toArray(), QJsonArray({"OK"}));
    EXPECT_TRUE(Widgets(snapshot).count("VTWorkForm") == 0);
}

// The session's end or a service manager asks with SIGTERM: the program closes its window through
// the close path and ends normally instead of being killed by the signal.
TEST(Program, SigtermEndsTheProgramAsExitDoes) {
    const velto::test::TTempDir temp("program-term");
    const fs::path state = temp.path() / "state.json";
    TRunningProgram program(temp.path(), state);
    ASSERT_FALSE(WaitForState(state, nullptr).isEmpty()) << "no state file";
    const int status = program.SignalAndWait(SIGTERM);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
