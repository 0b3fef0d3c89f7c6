// What the patient exchange tests share: an installation with a few patients made by SQL, the
// export and import engines set up as the dialogs set them up (with a fixed key instead of the
// installation's password), the field encodings of the shipped patient format for writing
// expected files by hand, and a dump of an installation's patient data by keys, so that two
// installations (whose ids differ) can be compared.
#pragma once

#include "exchange/run/PatientExchange.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TestFiles.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velto::test {

inline constexpr const char* kKey = "abcdef";
inline constexpr const char* kPlainFormat = "Velto patients, unencrypted";
inline constexpr const char* kScrambledFormat = "Velto patients, scrambled";
inline constexpr const char* kSealedFormat = "Velto patients";

// Two patients with all their base values: Anna Berg (marked for export) with one examination
// with a note, two values and one medication item; Bo Dahl, diabetic, without examinations.
inline const char* const kPatientsSql = R"sql(
INSERT INTO Patient ("Patient id", "Birth date", "Sequence id", "First name", "Last name", "Export", "Test")
VALUES (2, '1950-03-04', 'A1', 'Anna', 'Berg', 1, 0), (3, '1961-12-31', NULL, 'Bo', 'Dahl', 0, 1);
INSERT INTO Base VALUES (2, 5, 2), (2, 6, 0), (2, 7, 0), (2, 8, 168), (2, 9, 0),
    (3, 5, 1), (3, 6, 1), (3, 7, 1), (3, 8, 180), (3, 9, 0);
INSERT INTO Journal ("Journal id", "Patient id", "Date", "Doctor", "Memo")
VALUES (5, 2, '2020-01-02', 'Dr. Holm', 'Line one' || char(13) || char(10) || 'line two');
INSERT INTO Exam VALUES (5, 1, 135.5, 120, 0), (5, 2, 6.2, 5, 1);
)sql";
inline const char* const kMedicationSql = "INSERT INTO ItemLink VALUES (5, 3, 3);";  // ACE inhibitors: Ramipril 5

// ---- fields of the shipped "PATIENT" scheme ----
inline std::string A(const std::string& text, size_t length) {
    std::string field = text.substr(0, length);
    field.resize(length, ' ');
    return field;
}
inline std::string N(const std::string& digits, size_t length) { return std::string(length - digits.size(), ' ') + digits; }
inline std::string Crlf(const std::string& record) { return record + "\r\n"; }
// The header with a date and time of the test's choosing.
inline std::string HeaderLine(int count, const std::string& category = "PATIENT", const std::string& date = "20240102",
                              const std::string& time = "030405") {
    return Crlf("0SVX" + N("101", 5) + A(category, 10) + A("VELTO", 10) + A("***", 10) + date + time +
                N(std::to_string(count), 9));
}
inline std::string CountLine(int patients) { return Crlf("1" + A("", 20) + N(std::to_string(patients), 9)); }
inline std::string PatientLine(const std::string& birth, const std::string& seq, const std::string& first,
                               const std::string& last, char test) {
    return Crlf("P" + birth + A(seq, 4) + A(first, 30) + A(last, 30) + std::string(1, test));
}
inline std::string BaseLine(const std::string& name, const std::string& digits) {
    return Crlf("B" + A(name, 50) + N(digits, 15));
}
inline std::string JournalLine(const std::string& date, const std::string& doctor) {
    return Crlf("J" + date + A(doctor, 50));
}
inline std::string MemoLine(const std::string& part) { return Crlf("M" + A(part + "\\", 80)); }
inline std::string ExamLine(const std::string& name, const std::string& value, const std::string& goal, char transferred) {
    return Crlf("E" + A(name, 50) + N(value, 15) + N(goal, 15) + std::string(1, transferred));
}
inline std::string ItemLine(const std::string& group, const std::string& item, const std::string& dose) {
    return Crlf("T" + A(group, 25) + A(item, 25) + N(dose, 12));
}

// The file the export of kPatientsSql + kMedicationSql writes (header date and time as given).
inline std::string ExpectedExport(const std::string& date = "20240102", const std::string& time = "030405") {
    return HeaderLine(19, "PATIENT", date, time) + CountLine(2) + PatientLine("19500304", "A1", "Anna", "Berg", 'F') +
           BaseLine("Sex", "2000000") + BaseLine("Family", "0") + BaseLine("Diabetes", "0") +
           BaseLine("Height", "168000000") + BaseLine("HeartDisease", "0") + JournalLine("20200102", "Dr. Holm") +
           MemoLine("Line one\x01\x02line two") + ExamLine("SBP", "135500000", "120000000", 'F') +
           ExamLine("Cholesterol", "6200000", "5000000", 'T') + ItemLine("ACE inhibitors", "Ramipril", "50000") +
           PatientLine("19611231", "", "Bo", "Dahl", 'T') + BaseLine("Sex", "1000000") + BaseLine("Family", "1000000") +
           BaseLine("Diabetes", "1000000") + BaseLine("Height", "180000000") + BaseLine("HeartDisease", "0");
}

// The lines of a file, each without its CR LF.
inline std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The header's date and time (14 bytes from the 40th) replaced, so a file written today compares
// with a fixture.
inline std::string WithHeaderTime(std::string bytes, const std::string& dateTime = "20240102030405") {
    if (bytes.size() >= 53) bytes.replace(39, 14, dateTime);
    return bytes;
}

// An installation: the shipped model and a patient archive with the rows of patientSql.
inline std::unique_ptr<TModelFixture> Installation(const std::string& patientSql = "", const std::string& modelSql = "") {
    auto fixture = TModelFixture::Shipped(modelSql);
    if (!patientSql.empty()) fixture->ExecPatients(patientSql);
    return fixture;
}

template <class T>
std::unique_ptr<T> MakeRun(const std::string& key = kKey) {
    auto run = std::make_unique<T>();
    run->KeyProvider = [key] { return key; };
    run->DoCreate();
    return run;
}

// The installation's patient data by keys, one line per row, in a fixed order.
inline std::string DumpArchive(TModelFixture& fixture) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture.PatientFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the patient file");
    std::string text;
    auto query = [&](const std::string& sql) {
        char* error = nullptr;
        auto add = [](void* out, int n, char** values, char**) {
            auto& s = *static_cast<std::string*>(out);
            for (int i = 0; i < n; ++i) s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
            return 0;
        };
        if (sqlite3_exec(db, sql.c_str(), add, &text, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    };
    query("ATTACH DATABASE '" + fixture.ModelFile() + "' AS m");
    const std::string key = "date(p.\"Birth date\"), coalesce(p.\"Sequence id\", '')";
    query("SELECT " + key + ", p.\"First name\", p.\"Last name\", p.\"Test\" FROM Patient p ORDER BY 1, 2");
    query("SELECT " + key + ", b.\"Risk id\", b.Examination FROM Base b JOIN Patient p USING (\"Patient id\") ORDER BY 1, 2, 3");
    query("SELECT " + key + ", date(j.Date), j.Doctor, hex(j.Memo) FROM Journal j JOIN Patient p USING (\"Patient id\") "
          "ORDER BY 1, 2, 3");
    query("SELECT " + key + ", date(j.Date), e.\"Risk id\", e.Examination, e.Treatment, e.Transferred FROM Exam e "
          "JOIN Journal j USING (\"Journal id\") JOIN Patient p USING (\"Patient id\") ORDER BY 1, 2, 3, 4");
    query("SELECT " + key + ", date(j.Date), l.GroupID, l.ItemID FROM m.ItemLink l JOIN Journal j "
          "ON j.\"Journal id\" = l.JournalID JOIN Patient p USING (\"Patient id\") ORDER BY 1, 2, 3, 4, 5");
    sqlite3_close(db);
    return text;
}

}  // namespace velto::test
