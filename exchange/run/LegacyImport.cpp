// The import of old data over the patient exchange's own cursors on the archive. The old
// tables are read whole first (they are small beside what a practice keeps today), then copied
// patient by patient, each in a transaction of its own.
#include "exchange/run/LegacyImport.h"
#include "exchange/run/FieldCopy.h"

#include "core/base/Formats.h"
#include "core/base/NlGauge.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/db/Database.h"
#include "core/db/Password.h"
#include "core/db/SVTable.h"
#include "core/settings/Aliases.h"
#include "core/settings/NlSettings.h"
#include "exchange/run/ParadoxTable.h"
#include "exchange/run/PatientExchangeDM.h"

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

namespace velto {

namespace {

constexpr const char* kPatientAlias = "PatientAlias";
constexpr const char* kSettings = "Settings";
constexpr const char* kReadOldData = "ReadOldData";
constexpr int kSmokingRisk = 3;
constexpr int kDiabetesRisk = 7;

// An examination value or note that could not be copied, and the patient it belongs to.
constexpr const char* SLegacyNoJournalDate = "An examination of the patient %s has no date and was not copied.";
constexpr const char* SLegacyNoRisk = "A value of the patient %s names no risk factor and was not copied.";

std::string Tr(const char* text) { return TranslateText(text); }

const char* const kTables[] = {"Patient", "Base", "Journal", "Exam", "Doctors"};

// ---- reading ------------------------------------------------------------------------------

TLegacyTable ReadParadoxTable(const std::string& folder, const char* name, bool required,
                              std::vector<std::string>& unreadable) {
    TLegacyTable table;
    table.Name = name;
    const std::string file = FindTableFile(folder, name, ".DB");
    if (file.empty()) {
        if (required) throw EDatabaseError(Format(Tr(SLegacyNoTable), name, folder));
        return table;
    }
    TParadoxTable paradox(file);
    for (const TParadoxField& f : paradox.Fields()) table.FieldNames.push_back(f.Name);
    const int count = paradox.RecordCount();
    TParadoxTable::TFieldProblems problems;
    for (int n = 0; n < count; ++n) {
        try {
            problems.clear();
            std::vector<Variant> row = paradox.Record(n, &problems);
            for (const auto& [field, why] : problems) {
                table.Unreadable[table.Rows.size()].insert(field);
                unreadable.push_back(why);
            }
            table.Rows.push_back(std::move(row));
        } catch (const EParadoxError& e) {
            unreadable.push_back(e.Message());
        }
    }
    return table;
}

bool SqliteTableExists(sqlite3* db, const char* name) {
    TStatement st;
    st.Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    sqlite3_bind_text(st.Get(), 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(st.Get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw EDatabaseError(EngineError(db));
    return rc == SQLITE_ROW;
}

TLegacyTable ReadSqliteTable(sqlite3* db, const char* name, bool required, const std::string& file,
                             std::vector<std::string>& unreadable) {
    TLegacyTable table;
    table.Name = name;
    if (!SqliteTableExists(db, name)) {
        if (required) throw EDatabaseError(Format(Tr(SLegacyNoTable), name, file));
        return table;
    }
    TStatement st;
    st.Prepare(db, "SELECT * FROM " + QuoteIdentifier(name));
    const int columns = sqlite3_column_count(st.Get());
    std::vector<TFieldType> types;
    for (int c = 0; c < columns; ++c) {
        const char* column = sqlite3_column_name(st.Get(), c);
        const char* declared = sqlite3_column_decltype(st.Get(), c);
        int size = 0;
        table.FieldNames.emplace_back(column ? column : "");
        types.push_back(FieldTypeOfDeclaredType(declared ? declared : "", size));
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.Get())) == SQLITE_ROW) {
        std::vector<Variant> row;
        for (int c = 0; c < columns; ++c) {
            const size_t i = static_cast<size_t>(c);
            try {
                if (types[i] == TFieldType::ftUnknown) {
                    const unsigned char* text = sqlite3_column_text(st.Get(), c);
                    row.push_back(text ? Variant(std::string(reinterpret_cast<const char*>(text))) : Variant());
                } else {
                    row.push_back(ColumnFieldValue(st.Get(), c, types[i], table.FieldNames[i], name));
                }
            } catch (const Exception& e) {
                table.Unreadable[table.Rows.size()].insert(i);
                unreadable.push_back(e.Message());
                row.emplace_back();
            }
        }
        table.Rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw EDatabaseError(EngineError(db));
    return table;
}

TLegacyData ReadSqliteData(const std::string& path, bool patientsOnly) {
    TDatabase old;
    old.FileName = path;
    old.SetParamValue("READONLY", "TRUE");
    try {
        old.Open();
    } catch (const EDatabaseError& plain) {
        // A database the earlier program kept encrypted opens with the installation's password;
        // without one, why the file did not open as it is says more.
        std::string password;
        try {
            password = DatabasePassword();
        } catch (const Exception&) {
            throw plain;
        }
        old.SetParamValue("PASSWORD", password);
        old.Open();
    }
    TLegacyData data;
    TLegacyTable* tables[] = {&data.Patient, &data.Base, &data.Journal, &data.Exam, &data.Doctors};
    for (size_t i = 0; i < 5; ++i) {
        if (patientsOnly && i > 0) break;
        *tables[i] = ReadSqliteTable(old.Handle(), kTables[i], i == 0, path, data.Unreadable);
    }
    return data;
}

bool IsTest(const TLegacyTable& patients, size_t row) {
    const Variant test = patients.Value(row, "Test");
    return !test.IsNull() && test.AsBoolean();
}

// ---- copying ------------------------------------------------------------------------------


// Copies a source row into the target's current row: every data field from position `tag` on
// takes the source's field of the same name; a boolean the source does not have becomes false,
// other fields stay as they are, and so do those whose source could not be read. The target's
// auto-increment key is the database's to give. True when a value changed.
bool CopyRow(TDataSet& target, int tag, const TLegacyTable& table, size_t row, const std::vector<Variant>& values) {
    const std::vector<std::string>& names = table.FieldNames;
    const auto unreadable = table.Unreadable.find(row);
    bool dirty = false;
    for (int i = tag; i < target.FieldCount(); ++i) {
        TField& field = target.Fields()[i];
        if (field.IsCalculated() || field.DataType() == TFieldType::ftAutoInc) continue;
        int source = -1;
        for (size_t s = 0; s < names.size() && source < 0; ++s)
            if (AnsiSameText(names[s], field.FieldName)) source = static_cast<int>(s);
        if (source >= 0 && unreadable != table.Unreadable.end() && unreadable->second.count(static_cast<size_t>(source)))
            continue;
        if (source >= 0)
            dirty |= AssignChanged(field, values[static_cast<size_t>(source)]);
        else if (field.DataType() == TFieldType::ftBoolean)
            dirty |= AssignChanged(field, Variant(false));
    }
    return dirty;
}

// Posts a new or changed row; an edit that changed nothing is cancelled, so that a second import
// writes nothing.
void Finish(TDataSet& ds, bool dirty) {
    if (ds.State() == TDataSetState::dsInsert || dirty)
        ds.Post();
    else
        ds.Cancel();
}

// A write the archive refused for a reason of the data (a key, a type, a size) concerns that
// patient only; any other (a full disk, a locked or damaged file) would fail every patient.
bool IsWriteFailure(const Exception& error) {
    const auto* engine = dynamic_cast<const EEngineError*>(&error);
    if (!engine) return false;
    const int code = engine->Code() & 0xFF;
    return code != SQLITE_CONSTRAINT && code != SQLITE_MISMATCH && code != SQLITE_TOOBIG && code != SQLITE_RANGE;
}

std::optional<int64_t> KeyOf(const Variant& value) {
    if (value.IsNull()) return std::nullopt;
    try {
        return value.AsInteger();
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Rows of a table by the value of a link field, in table order.
std::unordered_map<int64_t, std::vector<size_t>> RowsBy(const TLegacyTable& table, const char* field) {
    std::unordered_map<int64_t, std::vector<size_t>> rows;
    const int f = table.FieldIndex(field);
    if (f < 0) return rows;
    for (size_t r = 0; r < table.Rows.size(); ++r)
        if (const auto key = KeyOf(table.Rows[r][static_cast<size_t>(f)])) rows[*key].push_back(r);
    return rows;
}

struct TPatientKey {
    long long Day;
    std::string Sequence;
    friend bool operator<(const TPatientKey& a, const TPatientKey& b) {
        return a.Day != b.Day ? a.Day < b.Day : a.Sequence < b.Sequence;
    }
};

struct TKnownPatient {
    int Id;
    bool Test;
};

}  // namespace

const std::vector<TLegacyAlias>& LegacyAliases() {
    static const std::vector<TLegacyAlias> aliases = {
        {"MERIDAN98", "Meridan 2.0"}, {"MERIDAN", "Meridan 2.0"},  {"Meridan3", "Meridan 3.0"},
        {"Velto", "Meridan 3.0"},     {"SOLVANE98", "Solvane 2.1"}, {"Solvane", "Solvane 2.2"}};
    return aliases;
}

bool ReadOldData(const TNlSettings& settings) { return settings.ReadBool(kSettings, kReadOldData, true, false); }
void SetReadOldData(TNlSettings& settings, bool value) { settings.WriteBool(kSettings, kReadOldData, value, false); }

int TLegacyTable::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < FieldNames.size(); ++i)
        if (AnsiSameText(FieldNames[i], name)) return static_cast<int>(i);
    return -1;
}

Variant TLegacyTable::Value(size_t row, const std::string& name) const {
    const int f = FieldIndex(name);
    return f < 0 ? Variant() : Rows[row][static_cast<size_t>(f)];
}

TLegacyData ReadLegacyData(const std::string& alias, const std::string& path, bool patientsOnly) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_directory(path, ec)) {
        TLegacyData data;
        TLegacyTable* tables[] = {&data.Patient, &data.Base, &data.Journal, &data.Exam, &data.Doctors};
        for (size_t i = 0; i < 5; ++i) {
            if (patientsOnly && i > 0) break;
            *tables[i] = ReadParadoxTable(path, kTables[i], i == 0, data.Unreadable);
        }
        return data;
    }
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        throw EDatabaseError(Format(Tr(SLegacyNotFound), alias, path));
    return ReadSqliteData(path, patientsOnly);
}

std::vector<TLegacySource> ProbeLegacyData() {
    std::vector<TLegacySource> found;
    for (const TLegacyAlias& a : LegacyAliases()) {
        try {
            if (!AliasExists(a.Alias)) continue;
            const std::string path = AliasPath(a.Alias);
            const TLegacyData data = ReadLegacyData(a.Alias, path, true);
            for (size_t r = 0; r < data.Patient.Rows.size(); ++r) {
                if (IsTest(data.Patient, r)) continue;
                found.push_back({a.Alias, a.ShownAs, path});
                break;
            }
        } catch (const std::exception&) {
            // An old database that does not open is not offered.
        }
    }
    return found;
}

// ---- the import -----------------------------------------------------------------------------

struct TLegacyImport::TState {
    TPatientExchangeDataModule data{nullptr, TPatientExchangeMode::Import};
    std::unique_ptr<TSVTable> doctors;
    std::map<TPatientKey, TKnownPatient> keys;

    TState() {
        doctors = NewSVTable(&data, "Doctors", kPatientAlias, "Doctors");
        data.DoCreate();
        doctors->Open();
        TSVTable& p = data.Patient();
        const TField& id = p.FieldByName("Patient id");
        const TField& birth = p.FieldByName("Birth date");
        const TField& seq = p.FieldByName("Sequence id");
        const TField& test = p.FieldByName("Test");
        for (p.First(); !p.Eof(); p.Next()) {
            if (birth.IsNull()) continue;
            keys[{static_cast<long long>(std::floor(birth.AsDateTime())), Trim(seq.AsString())}] = {
                static_cast<int>(id.AsInteger()), !test.IsNull() && test.AsBoolean()};
        }
    }
    ~TState() {
        try {
            doctors->Close();
        } catch (const Exception&) {
            // A destructor must not throw; every write went through when it was posted.
        }
    }
    // After a rollback: what the tables hold is what the archive holds.
    void Reread() {
        data.Reread();
        doctors->Cancel();
        if (doctors->ChangeCount() > 0) doctors->CancelUpdates();
        doctors->Refresh();
    }
};

TLegacyImport::TLegacyImport() = default;
TLegacyImport::~TLegacyImport() = default;

bool TLegacyImport::Incomplete() const {
    for (const TLegacyResult& r : results_)
        if (!r.NotCopied.empty()) return true;
    return false;
}

std::vector<std::string> TLegacyImport::Report() const {
    std::vector<std::string> lines;
    for (const TLegacyResult& r : results_) {
        lines.push_back(Format(Tr(SLegacyCounts), r.ShownAs, r.PatientsCopied, r.PatientsNew, r.JournalsNew, r.DoctorsNew));
        if (r.NotCopied.empty()) continue;
        lines.push_back(Format(Tr(SLegacyNotCopied), static_cast<int>(r.NotCopied.size())));
        lines.insert(lines.end(), r.NotCopied.begin(), r.NotCopied.end());
    }
    return lines;
}

void TLegacyImport::Execute(const std::vector<TLegacySource>& sources) {
    results_.clear();
    std::unique_ptr<TNlGauge> gauge;
    if (!OnProgress) gauge = std::make_unique<TNlGauge>(Tr(SLegacyGauge));
    if (gauge) gauge->BeginLevel(Tr(SLegacyProgramLevel), static_cast<int>(sources.size()));
    const TScopeExit closeGauge([&] {
        if (gauge) gauge->EndLevel();
    });
    if (!OnProgress) {
        OnProgress = [&gauge](int position, int count, const std::string& name) {
            if (position == 0)
                gauge->BeginLevel(Tr(SLegacyPatientLevel), count);
            else if (position > count)
                gauge->EndLevel();
            else
                gauge->Step(position, name);
            return gauge->Stopped();
        };
    }
    const TScopeExit forget([&] {
        if (gauge) OnProgress = nullptr;
    });
    try {
        for (size_t i = 0; i < sources.size(); ++i) {
            if (gauge) gauge->Step(static_cast<int>(i) + 1, sources[i].ShownAs);
            results_.push_back(TLegacyResult{sources[i].ShownAs, 0, 0, 0, 0, false, {}});
            TLegacyData data = ReadLegacyData(sources[i].Alias, sources[i].Path);
            ImportSource(sources[i], data);
        }
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        throw ELegacyImportError(Format(Tr(SLegacyFailed), e.Message()));
    } catch (const std::exception& e) {
        throw ELegacyImportError(Format(Tr(SLegacyFailed), std::string(e.what())));
    }
}

void TLegacyImport::ImportSource(const TLegacySource&, TLegacyData& old) {
    TLegacyResult& result = results_.back();
    result.NotCopied = old.Unreadable;
    TState state;
    TDatabase& db = TDatabase::DatabaseByName(kPatientAlias);

    // An old database that never stored a smoking value of 2 codes a smoker as 1.
    bool newCoding = false;
    for (size_t r = 0; r < old.Exam.Rows.size() && !newCoding; ++r) {
        const auto risk = KeyOf(old.Exam.Value(r, "Risk id"));
        const Variant value = old.Exam.Value(r, "Examination");
        newCoding = risk && *risk == kSmokingRisk && !value.IsNull() && value.AsFloat() == 2;
    }
    result.OldSmokingCoding = !newCoding;

    const auto bases = RowsBy(old.Base, "Patient id");
    const auto journals = RowsBy(old.Journal, "Patient id");
    const auto exams = RowsBy(old.Exam, "Journal id");
    static const std::vector<size_t> none;
    const auto rowsOf = [](const std::unordered_map<int64_t, std::vector<size_t>>& map, const Variant& key) -> const std::vector<size_t>& {
        const auto k = KeyOf(key);
        if (!k) return none;
        const auto it = map.find(*k);
        return it == map.end() ? none : it->second;
    };

    std::vector<size_t> patients;
    std::map<TPatientKey, int> oldKeys;  // how often each key occurs among the old patients
    for (size_t r = 0; r < old.Patient.Rows.size(); ++r) {
        if (IsTest(old.Patient, r)) continue;
        patients.push_back(r);
        const Variant birth = old.Patient.Value(r, "Birth date");
        if (!birth.IsNull())
            ++oldKeys[{static_cast<long long>(std::floor(birth.AsDateTime())),
                       Trim(old.Patient.Value(r, "Sequence id").AsString())}];
    }

    const int count = static_cast<int>(patients.size());
    TSVTable& p = state.data.Patient();
    TSVTable& b = state.data.Base();
    TSVTable& j = state.data.Journal();
    TSVTable& e = state.data.Exam();
    if (OnProgress && OnProgress(0, count, "")) throw EAbort();
    for (int n = 0; n < count; ++n) {
        const size_t row = patients[static_cast<size_t>(n)];
        const Variant birth = old.Patient.Value(row, "Birth date");
        const std::string seq = Trim(old.Patient.Value(row, "Sequence id").AsString());
        const std::string name =
            Trim(old.Patient.Value(row, "First name").AsString() + " " + old.Patient.Value(row, "Last name").AsString());
        if (OnProgress && OnProgress(n + 1, count, name)) throw EAbort();
        std::string label = name;
        if (!birth.IsNull()) label += " (" + FormatDateTime("yyyy-mm-dd", birth.AsDateTime()) + (seq.empty() ? "" : " " + seq) + ")";
        if (birth.IsNull()) {
            result.NotCopied.push_back(Format(Tr(SLegacyNoBirthDate), label));
            continue;
        }
        const TPatientKey key{static_cast<long long>(std::floor(birth.AsDateTime())), seq};
        // Two old patients with one key would be copied into one another.
        if (oldKeys[key] > 1) {
            result.NotCopied.push_back(Format(Tr(SLegacySameKey), label));
            continue;
        }
        const auto known = state.keys.find(key);
        if (known != state.keys.end() && known->second.Test) {
            result.NotCopied.push_back(Format(Tr(SLegacyTestKey), label));
            continue;
        }

        std::vector<std::string> notes;
        int journalsNew = 0;
        bool changed = false;
        bool created = false;
        int patientId = 0;
        try {
            TTransaction transaction(db);
            const bool found = known != state.keys.end() && p.Locate("Patient id", Variant(known->second.Id));
            if (found)
                p.Edit();
            else
                p.Append();
            bool dirty = CopyRow(p, 1, old.Patient, row, old.Patient.Rows[row]);
            dirty |= AssignChanged(p.FieldByName("Birth date"), Variant::DateTime(static_cast<double>(key.Day)));
            dirty |= AssignChanged(p.FieldByName("Sequence id"), seq.empty() ? Variant() : Variant(seq));
            Finish(p, dirty);
            changed = dirty;
            created = !found;
            patientId = static_cast<int>(p.FieldByName("Patient id").AsInteger());
            if (!p.Locate("Patient id", Variant(patientId))) throw EDatabaseError(Format(Tr(SLegacyPatientRefused), label, "?"));
            const Variant oldId = old.Patient.Value(row, "Patient id");

            bool first = true, firstIsDiabetes = false;
            for (const size_t br : rowsOf(bases, oldId)) {
                const auto risk = KeyOf(old.Base.Value(br, "Risk id"));
                if (first) firstIsDiabetes = risk && *risk == kDiabetesRisk;
                first = false;
                if (!risk) {
                    notes.push_back(Format(Tr(SLegacyNoRisk), label));
                    continue;
                }
                const bool has = b.Locate("Risk id", Variant(*risk));
                if (has) {
                    b.Edit();
                } else {
                    b.Append();
                    b.FieldByName("Patient id").SetAsInteger(patientId);
                }
                const bool d = CopyRow(b, 1, old.Base, br, old.Base.Rows[br]);
                Finish(b, d);
                changed |= d || !has;
            }
            // The older programs knew only diabetic patients unless they said otherwise.
            if (!firstIsDiabetes && !b.Locate("Risk id", Variant(kDiabetesRisk))) {
                b.Append();
                b.FieldByName("Patient id").SetAsInteger(patientId);
                b.FieldByName("Risk id").SetAsInteger(kDiabetesRisk);
                b.FieldByName("Examination").SetAsFloat(1);
                b.Post();
                changed = true;
            }

            // Examinations go by date; several on one day are matched in their order.
            std::map<long long, size_t> ofDay;
            for (const size_t jr : rowsOf(journals, oldId)) {
                const Variant date = old.Journal.Value(jr, "Date");
                if (date.IsNull()) {
                    notes.push_back(Format(Tr(SLegacyNoJournalDate), label));
                    continue;
                }
                const auto day = static_cast<long long>(std::floor(date.AsDateTime()));
                const size_t nth = ofDay[day]++;
                std::vector<int> sameDay;
                const TField& jd = j.FieldByName("Date");
                const TField& jid = j.FieldByName("Journal id");
                for (j.First(); !j.Eof(); j.Next())
                    if (!jd.IsNull() && static_cast<long long>(std::floor(jd.AsDateTime())) == day)
                        sameDay.push_back(static_cast<int>(jid.AsInteger()));
                const bool has = nth < sameDay.size() && j.Locate("Journal id", Variant(sameDay[nth]));
                if (has) {
                    j.Edit();
                } else {
                    j.Append();
                    j.FieldByName("Patient id").SetAsInteger(patientId);
                }
                const bool d = CopyRow(j, 2, old.Journal, jr, old.Journal.Rows[jr]);
                Finish(j, d);
                changed |= d || !has;
                if (!has) ++journalsNew;
                const int journalId = static_cast<int>(j.FieldByName("Journal id").AsInteger());
                if (!j.Locate("Journal id", Variant(journalId))) throw EDatabaseError(Format(Tr(SLegacyPatientRefused), label, "?"));

                for (const size_t er : rowsOf(exams, old.Journal.Value(jr, "Journal id"))) {
                    const auto risk = KeyOf(old.Exam.Value(er, "Risk id"));
                    if (!risk) {
                        notes.push_back(Format(Tr(SLegacyNoRisk), label));
                        continue;
                    }
                    std::vector<Variant> values = old.Exam.Rows[er];
                    if (!newCoding && *risk == kSmokingRisk) {
                        for (const char* field : {"Examination", "Treatment"}) {
                            const int f = old.Exam.FieldIndex(field);
                            if (f < 0) continue;
                            Variant& v = values[static_cast<size_t>(f)];
                            if (!v.IsNull() && v.AsFloat() == 1) v = Variant(2.0);
                        }
                    }
                    const bool hasValue = e.Locate("Risk id", Variant(*risk));
                    if (hasValue) {
                        e.Edit();
                    } else {
                        e.Append();
                        e.FieldByName("Journal id").SetAsInteger(journalId);
                    }
                    const bool dv = CopyRow(e, 1, old.Exam, er, values);
                    Finish(e, dv);
                    changed |= dv || !hasValue;
                }
            }
            transaction.Commit();
        } catch (const EAbort&) {
            state.Reread();
            throw;
        } catch (const Exception& error) {
            state.data.CancelAll();
            state.Reread();
            if (IsWriteFailure(error)) throw;
            result.NotCopied.push_back(Format(Tr(SLegacyPatientRefused), label, error.Message()));
            continue;
        }
        state.keys[key] = {patientId, false};
        result.NotCopied.insert(result.NotCopied.end(), notes.begin(), notes.end());
        result.JournalsNew += journalsNew;
        if (created) ++result.PatientsNew;
        if (changed || created) ++result.PatientsCopied;
    }
    if (OnProgress) OnProgress(count + 1, count, "");

    TSVTable& d = *state.doctors;
    for (size_t r = 0; r < old.Doctors.Rows.size(); ++r) {
        const std::string name = TrimRight(old.Doctors.Value(r, "Name").AsString());
        if (Trim(name).empty()) continue;
        try {
            TTransaction transaction(db);
            const bool has = d.Locate("Name", Variant(name));
            if (has)
                d.Edit();
            else
                d.Append();
            const bool dirty = CopyRow(d, 0, old.Doctors, r, old.Doctors.Rows[r]);
            Finish(d, dirty);
            transaction.Commit();
            if (!has) ++result.DoctorsNew;
        } catch (const Exception& error) {
            state.Reread();
            if (IsWriteFailure(error)) throw;
            result.NotCopied.push_back(Format(Tr(SLegacyDoctorRefused), name, error.Message()));
        }
    }
}

}  // namespace velto
