// Killing the program in the middle of its writes: a child process posts records through the
// table layer as fast as it can and tells the parent the key of each post the table layer
// acknowledged; the parent kills it with SIGKILL at a random moment, then checks that the
// database still passes the engine's integrity check with its key and holds every acknowledged
// post. VELTO_CRASH_KILLS sets the number of kills (two dozen by default, fewer under the
// sanitizers, so that the test stays within seconds); VELTO_CRASH_SEED repeats a run. The
// figures are printed at the end.
#include "core/db/Database.h"
#include "core/db/SVTable.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

const char* const kPassword = "cr4sh!";

const char* const kSchema =
    "CREATE TABLE \"Journal\" (\"Journal id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Patient id\" INTEGER, "
    "\"Note\" TEXT);";

// The text a post with this patient number writes, so that the parent can tell a whole row.
std::string NoteOf(int64_t patient) { return "note of patient " + std::to_string(patient) + std::string(40, '.'); }

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The child: opens the database like the program does and posts until it is killed. Each
// acknowledged post sends its key and patient number down the pipe (one write each, so the
// parent never reads half of one); a key of 0 first says that the table is open. Never returns.
[[noreturn]] void PostUntilKilled(const std::string& path, int ackFd, int64_t firstPatient) {
    try {
        auto db = OpenTestDatabase("PatientAlias", path, kPassword);
        TSVTable journal;
        journal.SetDatabaseName("PatientAlias");
        journal.SetTableName("Journal");
        journal.Open();
        int64_t ready[2] = {0, 0};
        if (write(ackFd, ready, sizeof ready) != sizeof ready) _exit(3);
        for (int64_t patient = firstPatient;; ++patient) {
            journal.Append();
            journal.FieldByName("Patient id").SetAsInteger(patient);
            journal.FieldByName("Note").SetAsString(NoteOf(patient));
            journal.Post();
            const int64_t ack[2] = {journal.FieldByName("Journal id").AsInteger(), patient};
            if (write(ackFd, ack, sizeof ack) != sizeof ack) _exit(3);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
    }
    _exit(2);
}

// The rows of the journal (key -> patient number and note) read with the key, after the
// integrity check; `integrity` receives the check's first answer.
std::map<int64_t, std::pair<int64_t, std::string>> ReadJournal(const std::string& path, std::string& integrity) {
    TConnection db;
    db.OpenOrRaise(path, SQLITE_OPEN_READWRITE);
    if (sqlite3_key(db.Get(), kPassword, static_cast<int>(std::char_traits<char>::length(kPassword))) != SQLITE_OK)
        throw EDatabaseError(db.Error());
    TStatement check;
    check.Prepare(db.Get(), "PRAGMA integrity_check");
    integrity = sqlite3_step(check.Get()) == SQLITE_ROW
                    ? reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0))
                    : db.Error();
    check.Finalize();
    std::map<int64_t, std::pair<int64_t, std::string>> rows;
    TStatement select;
    select.Prepare(db.Get(), "SELECT \"Journal id\", \"Patient id\", \"Note\" FROM \"Journal\"");
    while (sqlite3_step(select.Get()) == SQLITE_ROW) {
        const unsigned char* note = sqlite3_column_text(select.Get(), 2);
        rows[sqlite3_column_int64(select.Get(), 0)] = {sqlite3_column_int64(select.Get(), 1),
                                                       note ? reinterpret_cast<const char*>(note) : ""};
    }
    return rows;
}

}  // namespace

TEST(Crash, EveryAcknowledgedPostSurvivesSigkill) {
    // Each round derives the key twice (child and check), which the sanitizers slow down a lot.
#if defined(__SANITIZE_ADDRESS__)
    const unsigned defaultKills = 8;
#else
    const unsigned defaultKills = 24;
#endif
    const unsigned kills = EnvNumber("VELTO_CRASH_KILLS", defaultKills);
    const unsigned seed = EnvNumber("VELTO_CRASH_SEED", std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE("VELTO_CRASH_SEED=" + std::to_string(seed));

    TTempDir dir("crash");
    const std::string path = (dir.path() / "patients.db").string();
    TDatabase::CreateDatabaseFile(path, kPassword, kSchema);

    std::map<int64_t, int64_t> acknowledged;  // key -> patient number
    int64_t nextPatient = 1;
    size_t lost = 0, checked = 0;
    for (unsigned round = 0; round < kills; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            PostUntilKilled(path, fds[1], nextPatient);
        }
        close(fds[1]);

        // Mostly in the middle of the posts; now and then while the database is being opened.
        const bool duringOpen = random() % 5 == 0;
        int64_t ack[2];
        if (!duringOpen) {
            ASSERT_EQ(read(fds[0], ack, sizeof ack), static_cast<ssize_t>(sizeof ack)) << "round " << round;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (duringOpen ? 60000 : 20000)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself, round " << round;
        ssize_t n;
        while ((n = read(fds[0], ack, sizeof ack)) == static_cast<ssize_t>(sizeof ack))
            if (ack[0] != 0) {
                acknowledged[ack[0]] = ack[1];
                nextPatient = std::max(nextPatient, ack[1] + 1);
            }
        close(fds[0]);
        ASSERT_EQ(n, 0) << "half an acknowledgement, round " << round;

        std::string integrity;
        const auto rows = ReadJournal(path, integrity);
        ASSERT_EQ(integrity, "ok") << "round " << round;
        for (const auto& [key, patient] : acknowledged) {
            const auto row = rows.find(key);
            if (row == rows.end() || row->second != std::make_pair(patient, NoteOf(patient))) ++lost;
        }
        checked += acknowledged.size();
        // A post that was written but not yet acknowledged may be there too; its number is
        // never used again.
        for (const auto& [key, row] : rows) nextPatient = std::max(nextPatient, row.first + 1);
        ASSERT_EQ(lost, 0u) << "round " << round;
    }
    std::printf("crash test: %u kills, %zu acknowledged posts, %zu post checks, %zu lost\n", kills,
                acknowledged.size(), checked, lost);
    EXPECT_GT(acknowledged.size(), 0u);
}
