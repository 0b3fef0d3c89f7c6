// The archive's search statement.
#include "model/archive/PatientSearch.h"

#include "core/base/Formats.h"
#include "core/db/Database.h"

namespace velto {

std::string DotsToPercent(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') {
            out += '%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// The number of `count` digits at position `at` of digits, or -1 when they are not there.
int DigitsAt(const std::string& digits, size_t at, size_t count) {
    if (at == std::string::npos || at + count > digits.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

// The day as the database writes dates; empty for a day the calendar does not have.
std::string IsoDate(int year, int month, int day) {
    TDateTime date;
    return TryEncodeDate(year, month, day, date) ? DateToIsoText(date, false) : std::string();
}

}  // namespace

TPatientSearchStatement BuildPatientSearch(const TPatientSearchInput& input, const std::string& birthDateFormat) {
    TPatientSearchStatement out;
    std::vector<std::string> conditions;
    if (!input.LastName.empty()) {
        conditions.push_back("fold_case(\"Last name\") LIKE fold_case(:LastName)");
        out.Params.emplace_back("LastName", Variant(DotsToPercent(input.LastName)));
    }
    if (!input.FirstName.empty()) {
        conditions.push_back("fold_case(\"First name\") LIKE fold_case(:FirstName)");
        out.Params.emplace_back("FirstName", Variant(DotsToPercent(input.FirstName)));
    }
    const std::string& digits = input.BirthDigits;
    if (digits.size() >= 6) {
        std::string format;
        for (char c : birthDateFormat)
            if (c != '-') format += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const int month = DigitsAt(digits, format.find('m'), 2);
        const int day = DigitsAt(digits, format.find('d'), 2);
        // Birth dates may be stored with or without a time of day: compare the day alone.
        if (digits.size() > 7) {
            const std::string date = IsoDate(DigitsAt(digits, format.find('y'), 4), month, day);
            if (!date.empty()) {
                conditions.push_back("date(\"Birth date\") = :Birth");
                out.Params.emplace_back("Birth", Variant(date));
            }
        } else {
            const int year = DigitsAt(digits, format.find('y'), 2);
            const std::string d19 = year < 0 ? "" : IsoDate(1900 + year, month, day);
            const std::string d20 = year < 0 ? "" : IsoDate(2000 + year, month, day);
            // The 29th of February is a day of one of the two centuries only (2000, not 1900).
            if (!d19.empty() && !d20.empty()) {
                conditions.push_back("(date(\"Birth date\") = :Birth19 OR date(\"Birth date\") = :Birth20)");
                out.Params.emplace_back("Birth19", Variant(d19));
                out.Params.emplace_back("Birth20", Variant(d20));
            } else if (!d19.empty() || !d20.empty()) {
                conditions.push_back("date(\"Birth date\") = :Birth");
                out.Params.emplace_back("Birth", Variant(d19.empty() ? d20 : d19));
            }
        }
    }
    if (input.ExportOnly) conditions.push_back("\"Export\" = 1");
    if (conditions.empty()) return out;
    out.Sql = "SELECT \"Patient ID\", \"Last name\", \"First name\", \"Birth date\", \"Export\" FROM \"Patient\" WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) out.Sql += (i ? " AND " : "") + conditions[i];
    out.Sql += " ORDER BY fold_case(\"Last name\"), fold_case(\"First name\"), \"Birth date\", \"Patient ID\"";
    return out;
}

}  // namespace velto
