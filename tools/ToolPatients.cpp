// Reading the installation's patient archive for veltotool; see ToolPatients.h.
#include "tools/ToolPatients.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/db/Password.h"
#include "core/db/Query.h"
#include "tools/ToolDatabase.h"

#include <cmath>
#include <vector>

namespace velto::tool {

void OpenInstalledPatients(TDatabase& database) {
    RefuseUnreadableSettings();
    database.FileName.clear();
    database.AliasName = "VeltoPatients";
    database.SetParamValue("PASSWORD", DatabasePassword());
    database.SetParamValue("READONLY", "TRUE");
    database.Open();
}

namespace {

// The patients (their "Patient id") whose identity is the text, or, when none has it and the
// text is a birth date and sequence id ("1958-03-12/0001"), the patients born that day with that
// sequence id: a region without identity rule stores patients without identity.
std::vector<Variant> FindPatients(const std::string& database, const std::string& identity) {
    // Asked of the database, so that finding one patient does not scroll through all of them
    // (each scroll may switch the model between its diabetic and non-diabetic variants).
    std::vector<Variant> found;
    auto collect = [&found](TQuery& query) {
        query.Open();
        for (query.First(); !query.Eof(); query.Next()) found.push_back(query.FieldByName("Patient id").Value());
    };
    TQuery byIdentity;
    byIdentity.DatabaseName = database;
    byIdentity.SetSQL("SELECT \"Patient id\" FROM Patient WHERE \"Identity\" = :IDENTITY");
    byIdentity.ParamByName("IDENTITY").SetAsString(identity);
    collect(byIdentity);
    double day = 0;
    if (!found.empty() || identity.size() < 12 || identity[10] != '/' || !IsoTextToDate(identity.substr(0, 10), day))
        return found;
    TQuery byBirth;
    byBirth.DatabaseName = database;
    // Birth dates may be stored with or without a time of day: the day alone counts.
    byBirth.SetSQL("SELECT \"Patient id\" FROM Patient WHERE date(\"Birth date\") = :BIRTH AND \"Sequence id\" = :SEQUENCE");
    byBirth.ParamByName("BIRTH").SetAsString(identity.substr(0, 10));
    byBirth.ParamByName("SEQUENCE").SetAsString(identity.substr(11));
    collect(byBirth);
    return found;
}

}  // namespace

void LocatePatient(TSVTable& patient, const std::string& identity) {
    const std::vector<Variant> found = FindPatients(patient.DatabaseName(), identity);
    if (found.empty()) throw Exception(Format("Unknown patient: %s", identity));
    if (found.size() > 1) throw Exception(Format("Several patients have the identity %s", identity));
    if (!patient.Locate("Patient id", found.front())) throw Exception(Format("Unknown patient: %s", identity));
}

void LocateExamination(TSVTable& patient, TSVTable& journal, const std::string& identity,
                       std::optional<double> day) {
    TQuery query;
    query.DatabaseName = journal.DatabaseName();
    query.SetSQL("SELECT \"Journal id\", \"Date\" FROM Journal WHERE \"Patient id\" = :PATIENT");
    query.ParamByName("PATIENT").SetValue(patient.FieldByName("Patient id").Value());
    query.Open();
    struct TCandidate {
        double Date;
        int Id;
    };
    std::vector<TCandidate> candidates;
    for (query.First(); !query.Eof(); query.Next()) {
        const int id = static_cast<int>(query.FieldByName("Journal id").AsInteger());
        if (id == kCatalogueJournalId) continue;
        const TField& dateField = query.FieldByName("Date");
        const double date = dateField.IsNull() ? 0 : dateField.AsDateTime();
        if (day && std::floor(date) != *day) continue;
        candidates.push_back({date, id});
    }
    if (candidates.empty()) {
        if (day) throw Exception(Format("Unknown examination: %s", DateToIsoText(*day, false)));
        throw Exception(Format("No examination of patient %s", identity));
    }
    if (day && candidates.size() > 1)
        throw Exception(Format("Several examinations on %s", DateToIsoText(*day, false)));
    const TCandidate* chosen = &candidates.front();
    for (const TCandidate& c : candidates)
        if (c.Date > chosen->Date || (c.Date == chosen->Date && c.Id > chosen->Id)) chosen = &c;
    if (!journal.Locate("Journal id", Variant(chosen->Id)))
        throw Exception(Format("No examination of patient %s", identity));
}

}  // namespace velto::tool
