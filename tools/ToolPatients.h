// The installation's patient archive as veltotool reads it: opened for reading only (a tool that
// reports on patients never changes them, even by a stray post), shown in the installation's
// region as the work window shows it, and a patient or examination found by what the user can
// see of it (the identity, the date) rather than by the archive's internal keys.
#pragma once

#include "core/db/Database.h"
#include "core/db/SVTable.h"
#include "model/central/MediatorDM.h"

#include <optional>
#include <string>

namespace velto::tool {

// Connects the patient database of the installation (alias "VeltoPatients", the installation's
// password) read-only. Raises what RefuseUnreadableSettings raises, and the connection's
// EDatabaseError when it does not open.
void OpenInstalledPatients(TDatabase& database);

// Moves `patient` (the journal module's patient table) to the patient whose "Identity" is
// exactly `identity`, or, when no patient has that identity and it is written as birth date and
// sequence id ("1958-03-12/0001"), to the patient born that day with that "Sequence id" (a
// region without identity rule keeps no identity). Raises Exception "Unknown patient:
// <identity>" when none is found and "Several patients have the identity <identity>" when more
// than one is.
void LocatePatient(TSVTable& patient, const std::string& identity);

// Moves `journal` (the journal module's journal table, detail of `patient`) to the current
// patient's examination on that day, or to its latest one (latest date, then latest made) when
// `day` is empty. The medication catalogue's pseudo-journal is never an examination. Raises
// Exception "No examination of patient <identity>" when the patient has none, "Unknown
// examination: <YYYY-MM-DD>" when none is on that day and "Several examinations on <YYYY-MM-DD>"
// when more than one is.
void LocateExamination(TSVTable& patient, TSVTable& journal, const std::string& identity,
                       std::optional<double> day);

// The "Journal id" of the catalogue's pseudo-journal, which every patient database holds.
constexpr int kCatalogueJournalId = 1;

}  // namespace velto::tool
