// The archive's search on a real patient database: name patterns with ".." (and "%" and "_"
// kept) that ignore case for every letter (æøå too), results ordered by name ignoring case, names
// that look like SQL are only text, birth dates by the country's format (two-digit years in both
// centuries, or the one where the day exists; dates stored with or without a time of day),
// conditions combined, and no statement at all without a condition.
#include "core/db/Query.h"
#include "model/archive/PatientSearch.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;

namespace {

std::vector<std::string> Found(const TPatientSearchInput& input, const std::string& format) {
    const TPatientSearchStatement s = BuildPatientSearch(input, format);
    if (s.Sql.empty()) return {"(no search)"};
    TQuery q;
    q.DatabaseName = "PatientAlias";
    q.SetSQL(s.Sql);
    for (const auto& [name, value] : s.Params) q.ParamByName(name).SetValue(value);
    q.Open();
    std::vector<std::string> names;
    for (; !q.Eof(); q.Next()) names.push_back(q.FieldByName("Last name").AsString() + " " + q.FieldByName("First name").AsString());
    return names;
}

}  // namespace

TEST(PatientSearch, DotsBecomeAnyText) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"..", "%"}, {"....", "%%"}, {"...", "%."}, {"Han..", "Han%"}, {"a.b", "a.b"}, {"", ""}})
        EXPECT_EQ(DotsToPercent(in), out) << in;
}

TEST(PatientSearch, StatementsOnARealArchive) {
    auto fixture = velto::test::TModelFixture::Shipped();
    fixture->ExecPatients(R"(INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test") VALUES
        ('Hansen', 'Ib', '1903-02-01', '0001', 0, 0),
        ('Hansen', 'Bo', '2003-02-01 00:00:00', '0001', 1, 0),
        ('O''Brien', 'Ann', '1950-03-01', '0001', 0, 0),
        ('Jensen', 'x'' OR 1=1 --', '1960-01-01', '0001', 0, 0),
        ('Ha_s%n', 'Odd', '1970-01-01', '0001', 0, 0),
        ('Sørensen', 'Per', '1980-01-01', '0001', 0, 0),
        ('hansen', 'Eva', '1985-01-01', '0001', 0, 0),
        ('Østergård', 'Åse', '2000-02-29', '0001', 0, 0))");
    struct Case {
        TPatientSearchInput input;
        const char* format;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {{"..", "", "", false},
         "dd-mm-yy",
         {"Ha_s%n Odd", "Hansen Bo", "hansen Eva", "Hansen Ib", "Jensen x' OR 1=1 --", "O'Brien Ann", "Sørensen Per",
          "Østergård Åse"}},
        {{"Han..", "", "", false}, "dd-mm-yy", {"Hansen Bo", "hansen Eva", "Hansen Ib"}},
        {{"øster..", "", "", false}, "dd-mm-yy", {"Østergård Åse"}},
        {{"..GÅRD", "", "", false}, "dd-mm-yy", {"Østergård Åse"}},
        {{"", "åSE", "", false}, "dd-mm-yy", {"Østergård Åse"}},
        {{"SØR..", "", "", false}, "dd-mm-yy", {"Sørensen Per"}},
        {{"O'Brien", "", "", false}, "dd-mm-yy", {"O'Brien Ann"}},
        {{"x' OR 1=1 --", "", "", false}, "dd-mm-yy", {}},
        {{"", "x' OR 1=1 --", "", false}, "dd-mm-yy", {"Jensen x' OR 1=1 --"}},
        {{"Ha_s..", "", "", false}, "dd-mm-yy", {"Ha_s%n Odd", "Hansen Bo", "hansen Eva", "Hansen Ib"}},  // "_" as in LIKE
        {{"", "", "010203", false}, "dd-mm-yy", {"Hansen Bo", "Hansen Ib"}},    // 1903 and 2003
        {{"", "", "290200", false}, "dd-mm-yy", {"Østergård Åse"}},             // 2000 only: 1900 had no 29th
        {{"", "", "01022003", false}, "dd-mm-yyyy", {"Hansen Bo"}},
        {{"", "", "02012003", false}, "mm-dd-yyyy", {"Hansen Bo"}},
        {{"Hansen", "", "010203", true}, "dd-mm-yy", {"Hansen Bo"}},
        {{"", "", "01020", false}, "dd-mm-yy", {"(no search)"}},               // too few digits
        {{"", "", "320203", false}, "dd-mm-yy", {"(no search)"}},              // no such day
        {{"", "", "", false}, "dd-mm-yy", {"(no search)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(c.input, c.format), c.found) << c.input.LastName << "|" << c.input.FirstName << "|" << c.input.BirthDigits;
}
