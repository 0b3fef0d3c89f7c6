// The archive's search: the statement over the patient table that the typed search inputs make,
// with every typed value as a bound parameter (a name such as O'Brien, or one that looks like
// SQL, is only ever text). Two dots in a name box stand for any text ("Han.." finds Hansen).
#pragma once

#include "core/base/Variant.h"

#include <string>
#include <utility>
#include <vector>

namespace velto {

struct TPatientSearchInput {
    std::string LastName;
    std::string FirstName;
    std::string BirthDigits;  // the birth-date box's digits, without separators
    bool ExportOnly = false;
};

struct TPatientSearchStatement {
    std::string Sql;                                    // empty: no condition, no search
    std::vector<std::pair<std::string, Variant>> Params;  // name (without ':') and value
};

// Every ".." becomes "%", scanned from the left ("...." gives "%%", "..." gives "%.").
std::string DotsToPercent(const std::string& text);

// The statement for the inputs and the country's birth-date format ("dd-mm-yy", "dd-mm-yyyy"):
// the columns "Patient ID", "Last name", "First name", "Birth date" and "Export" of the patients
// matching every input given, ordered by last and first name ignoring case. A last or first name
// is a LIKE pattern that ignores case for every letter (the connection's fold_case); the birth
// date takes the month at the format's first "m" and the day at its first "d" (the format's "-"
// left out), and with more than 7 digits the four-digit year at its first "y", with 6 or 7 the
// two-digit year in 19yy or 20yy (in the one of them where it is a date, for a 29th of February);
// 5 digits or fewer, or digits that make no date, add no condition.
TPatientSearchStatement BuildPatientSearch(const TPatientSearchInput& input, const std::string& birthDateFormat);

}  // namespace velto
