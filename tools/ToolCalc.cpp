// veltotool calc: computes a patient's risk through the real country, journal and calculation
// modules, the way the work window does: a patient database in memory, the region made current,
// a new patient with its defaults and its values, then a new journal with its defaults and its
// values, each value posted as the window posts an edited value, the region's first group button
// (or a chosen group), then one calculation. With --patient it computes a stored examination
// instead: the installation's patient database read only, the installation's region (unless one
// is named), the patient and examination made current as the window makes them when chosen. The
// region's calculation model is used unless another model of the database is named (by its
// "CalcID" or its "Description").
// Model authors use it to try a model, batch jobs and automated checks read its exact output.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/db/Database.h"
#include "model/central/MediatorDM.h"
#include "model/risk/VTExprList.h"
#include "model/country/VTPickList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tools/ToolCommand.h"
#include "tools/ToolDatabase.h"
#include "tools/ToolPatients.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace velto::tool {

namespace {

constexpr const char* kUsage =
    "[--model-db PATH] --region CODE [--model ID|NAME] [--age N] [--years N] [--group N] "
    "NAME=TEXT... [NAME:stored=NUMBER]... [NAME:goal=TEXT]... | "
    "[--model-db PATH] [--region CODE] [--model ID|NAME] [--age N] [--years N] [--group N] --patient ID "
    "[--journal YYYY-MM-DD]";

enum class TValueKind { Text, Stored, Goal };

struct TValueSpec {
    std::string Name;
    TValueKind Kind = TValueKind::Text;
    std::string Value;
};

// "NAME=TEXT", "NAME:stored=NUMBER" or "NAME:goal=TEXT"; false when the argument is none of them.
bool ParseValueSpec(const std::string& arg, TValueSpec& spec) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string left = arg.substr(0, eq);
    spec.Value = arg.substr(eq + 1);
    spec.Kind = TValueKind::Text;
    const size_t colon = left.rfind(':');
    if (colon != std::string::npos) {
        const std::string suffix = left.substr(colon + 1);
        if (suffix == "stored") {
            spec.Kind = TValueKind::Stored;
        } else if (suffix == "goal") {
            spec.Kind = TValueKind::Goal;
        } else {
            return false;
        }
        left.resize(colon);
    }
    if (left.empty()) return false;
    spec.Name = std::move(left);
    return true;
}

bool ParseCount(const std::string& text, int& value) {
    int32_t v = 0;
    if (!TryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// ---- the patient database in memory ----------------------------------------------------------
//
// The values typed here are patient data: no file may ever hold them unencrypted, not even when
// the run is killed. The patient database of the run therefore lives in this process only: the
// engine opens it through a file system of its own whose files are byte buffers. Opening the main
// database reads the installation's template into its buffer; everything written after that
// (rows, rollback journals, temporary files) stays in the buffers and goes with the process. The
// file system has no shared memory, so the database keeps its rollback journal (in memory too).

constexpr const char* kMemoryVfsName = "veltotool-calc-memory";

struct TMemoryStore {
    std::map<std::string, std::vector<uint8_t>, std::less<>> Files;
    int Anonymous = 0;
};

TMemoryStore& MemoryStore() {
    static TMemoryStore store;
    return store;
}

// What the engine allocates per open file (szOsFile): plain data only, as the engine copies and
// frees the memory without running constructors or destructors.
struct TMemoryFile {
    sqlite3_file Base;
    std::vector<uint8_t>* Data;
    const std::string* Name;  // the key in the store
    bool DeleteOnClose;
};

std::vector<uint8_t>& FileData(sqlite3_file* file) { return *reinterpret_cast<TMemoryFile*>(file)->Data; }

int MemoryClose(sqlite3_file* file) {
    auto* f = reinterpret_cast<TMemoryFile*>(file);
    if (f->DeleteOnClose) MemoryStore().Files.erase(*f->Name);
    return SQLITE_OK;
}

int MemoryRead(sqlite3_file* file, void* target, int amount, sqlite3_int64 offset) {
    const std::vector<uint8_t>& data = FileData(file);
    const auto count = static_cast<size_t>(amount);
    const auto from = static_cast<size_t>(offset);
    const size_t available = from < data.size() ? std::min(count, data.size() - from) : 0;
    if (available > 0) std::memcpy(target, data.data() + from, available);
    if (available == count) return SQLITE_OK;
    // The engine expects the part past the end zeroed.
    std::memset(static_cast<uint8_t*>(target) + available, 0, count - available);
    return SQLITE_IOERR_SHORT_READ;
}

int MemoryWrite(sqlite3_file* file, const void* source, int amount, sqlite3_int64 offset) {
    std::vector<uint8_t>& data = FileData(file);
    const auto count = static_cast<size_t>(amount);
    const auto at = static_cast<size_t>(offset);
    try {
        if (data.size() < at + count) data.resize(at + count);
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_WRITE;
    }
    std::memcpy(data.data() + at, source, count);
    return SQLITE_OK;
}

int MemoryTruncate(sqlite3_file* file, sqlite3_int64 size) {
    std::vector<uint8_t>& data = FileData(file);
    if (static_cast<size_t>(size) < data.size()) data.resize(static_cast<size_t>(size));
    return SQLITE_OK;
}

int MemorySync(sqlite3_file*, int) { return SQLITE_OK; }

int MemoryFileSize(sqlite3_file* file, sqlite3_int64* size) {
    *size = static_cast<sqlite3_int64>(FileData(file).size());
    return SQLITE_OK;
}

// One connection in one process uses the files: there is nobody to lock out.
int MemoryLock(sqlite3_file*, int) { return SQLITE_OK; }
int MemoryCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int MemoryFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int MemorySectorSize(sqlite3_file*) { return 512; }
int MemoryDeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kMemoryMethods = {
    1,           MemoryClose,       MemoryRead,       MemoryWrite,
    MemoryTruncate, MemorySync,     MemoryFileSize,   MemoryLock,
    MemoryLock,  MemoryCheckReservedLock, MemoryFileControl, MemorySectorSize,
    MemoryDeviceCharacteristics,
    nullptr,     nullptr,           nullptr,          nullptr,  // version 1: no shared memory
    nullptr,     nullptr,                                       // nor memory mapping
};

// Reads a whole file from disk; false when it cannot be read.
bool ReadDiskFile(const char* path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int MemoryOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;  // nothing to close unless the open succeeds
    TMemoryStore& store = MemoryStore();
    const std::string key = name ? std::string(name) : "(temporary " + std::to_string(++store.Anonymous) + ")";
    try {
        auto it = store.Files.find(key);
        if (it == store.Files.end()) {
            std::vector<uint8_t> data;
            // The main database starts as the file of its name; the engine's other files start empty.
            if ((flags & SQLITE_OPEN_MAIN_DB) && name) {
                if (!ReadDiskFile(name, data)) return SQLITE_CANTOPEN;
            } else if (!(flags & SQLITE_OPEN_CREATE)) {
                return SQLITE_CANTOPEN;
            }
            it = store.Files.emplace(key, std::move(data)).first;
        }
        auto* f = reinterpret_cast<TMemoryFile*>(file);
        f->Data = &it->second;
        f->Name = &it->first;
        f->DeleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0 || !name;
        f->Base.pMethods = &kMemoryMethods;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    if (outFlags) *outFlags = flags;
    return SQLITE_OK;
}

int MemoryDelete(sqlite3_vfs*, const char* name, int) {
    MemoryStore().Files.erase(std::string(name));
    return SQLITE_OK;
}

int MemoryAccess(sqlite3_vfs*, const char* name, int, int* result) {
    *result = MemoryStore().Files.count(std::string(name)) ? 1 : 0;
    return SQLITE_OK;
}

int MemoryFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

// Time, randomness and sleeping come from the engine's own file system.
sqlite3_vfs* DiskVfs() { return sqlite3_vfs_find(nullptr); }
void* MemoryDlOpen(sqlite3_vfs*, const char* path) { return DiskVfs()->xDlOpen(DiskVfs(), path); }
void MemoryDlError(sqlite3_vfs*, int size, char* message) { DiskVfs()->xDlError(DiskVfs(), size, message); }
void (*MemoryDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return DiskVfs()->xDlSym(DiskVfs(), handle, symbol);
}
void MemoryDlClose(sqlite3_vfs*, void* handle) { DiskVfs()->xDlClose(DiskVfs(), handle); }
int MemoryRandomness(sqlite3_vfs*, int size, char* out) { return DiskVfs()->xRandomness(DiskVfs(), size, out); }
int MemorySleep(sqlite3_vfs*, int microseconds) { return DiskVfs()->xSleep(DiskVfs(), microseconds); }
int MemoryCurrentTime(sqlite3_vfs*, double* now) { return DiskVfs()->xCurrentTime(DiskVfs(), now); }
int MemoryGetLastError(sqlite3_vfs*, int, char*) { return 0; }

// Registers the file system once; its name is what a database's "VFS" parameter names.
void RegisterMemoryVfs() {
    static sqlite3_vfs vfs = {
        1, static_cast<int>(sizeof(TMemoryFile)), 512, nullptr, kMemoryVfsName, nullptr,
        MemoryOpen, MemoryDelete, MemoryAccess, MemoryFullPathname,
        MemoryDlOpen, MemoryDlError, MemoryDlSym, MemoryDlClose,
        MemoryRandomness, MemorySleep, MemoryCurrentTime, MemoryGetLastError,
        nullptr, nullptr, nullptr, nullptr,  // version 1: no later members
    };
    static const int rc = sqlite3_vfs_register(&vfs, 0);
    if (rc != SQLITE_OK) throw EDatabaseError("Cannot keep the patient database in memory");
}

// Connects the database to a copy of the installation's patient template in memory.
void OpenPatientsInMemory(TDatabase& database) {
    RegisterMemoryVfs();
    database.FileName = InstallationDataPath("VeltoPatients.db");
    database.SetParamValue("PASSWORD", "");
    database.SetParamValue("VFS", kMemoryVfsName);
    database.Open();
}

// The "CalcID" of the model named by its id or, ignoring case, its "Description".
int FindModel(TCalculationModule& calc, const std::string& name) {
    TSVTable& models = calc.CalcModel();
    int32_t id = 0;
    if (TryStrToInt(name, id) && id > 0 && !models.Lookup("CalcID", TVariants{Variant(id)}, "CalcID").IsNull())
        return id;
    for (models.First(); !models.Eof(); models.Next())
        if (AnsiSameText(models.FieldByName("Description").AsString(), name))
            return static_cast<int>(models.FieldByName("CalcID").AsInteger());
    throw Exception(Format("Unknown model: %s", name));
}

// The "Compose id" of the region's first group button, as the work window presses it at
// start; 0 when the region has none.
int FirstGroupCompose(TSVComposeTable& compose) {
    compose.SetSelectType(1);
    const TScopeExit all([&compose] { compose.SetSelectType(-1); });
    compose.First();
    return compose.Eof() ? 0 : static_cast<int>(compose.FieldByName("Compose id").AsInteger());
}

// Whether the risk is measured at each examination (its value is in the examination rows), not
// a value of the patient.
bool IsExaminationRisk(TCalculationModule& calc, int riskId) {
    const Variant group = calc.RisksLookup().Lookup("Risk id", TVariants{Variant(riskId)}, "Group");
    return !group.IsNull() && group.AsInteger() == 1;
}

// Posts one value into the base or examination row of its risk, as the work window posts an
// edited value.
void PostValue(TCountryModule& country, TJournalModule& journal,
               TCalculationModule& calc, const TValueSpec& spec) {
    const int riskId = calc.RiskIdByName(spec.Name);
    if (riskId < 0) throw Exception(Format("Unknown risk: %s", spec.Name));
    // The window offers an enumerated value's texts in a list; a text typed here must be one
    // of them, or the value would silently become 0.
    const TPickItem* pick = country.PickList().FindPick(riskId);
    if (spec.Kind != TValueKind::Stored && pick && pick->RiskType == 2) {
        bool known = false;
        for (const std::string& text : pick->Values) known = known || AnsiSameText(text, spec.Value);
        if (!known) throw Exception(Format("'%s' is not a value of %s", spec.Value, spec.Name));
    }
    const bool examRisk = IsExaminationRisk(calc, riskId);
    if (spec.Kind == TValueKind::Goal && !examRisk)
        throw Exception(Format("%s has no treatment goal", spec.Name));

    TSVTable& table = examRisk ? journal.Exam() : journal.Base();
    // The diabetes flag is hidden from the base rows the user edits; it is edited on its own.
    const bool wasFiltered = table.Filtered();
    if (!examRisk && wasFiltered) table.SetFiltered(false);
    struct TRestoreFilter {
        TSVTable& Table;
        bool Filtered;
        ~TRestoreFilter() { if (Filtered && !Table.Filtered()) Table.SetFiltered(true); }
    } restore{table, !examRisk && wasFiltered};

    if (!table.Locate("Risk id", Variant(riskId)))
        throw Exception(Format("No value of %s in this region's model", spec.Name));
    journal.ApplyGoals = spec.Kind != TValueKind::Goal;
    table.Edit();
    TField& field = table.FieldByName(spec.Kind == TValueKind::Goal ? "Treatment" : "Examination");
    if (spec.Kind == TValueKind::Stored) {
        TDecimalSeparatorGuard dot('.');
        field.SetAsFloat(StrToFloat(spec.Value));
    } else {
        field.SetText(spec.Value);
    }
    // A range question answered No cancels the edit; the value then stays as it was.
    if (table.State() == TDataSetState::dsEdit) table.Post();
}

int RunCalc(const std::vector<std::string>& args) {
    std::string modelDb, region, model;
    std::optional<int> age, years, group;
    std::optional<std::string> patient;
    std::optional<double> journalDay;
    std::vector<TValueSpec> values;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto optionValue = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--model-db") {
            if (!optionValue(modelDb)) throw EToolUsage("--model-db needs a value");
        } else if (arg == "--region") {
            if (!optionValue(region)) throw EToolUsage("--region needs a value");
        } else if (arg == "--model") {
            if (!optionValue(model) || model.empty()) throw EToolUsage("--model needs a value");
        } else if (arg == "--age" || arg == "--years" || arg == "--group") {
            int n = 0;
            if (!optionValue(text) || !ParseCount(text, n)) throw EToolUsage(arg + " needs a whole number");
            // No one is of a negative age, and no horizon runs backwards.
            if (n < 0 && arg != "--group") throw EToolUsage(arg + " needs a whole number of 0 or more");
            (arg == "--age" ? age : arg == "--years" ? years : group) = n;
        } else if (arg == "--patient") {
            if (!optionValue(text) || text.empty()) throw EToolUsage("--patient needs an identity");
            patient = text;
        } else if (arg == "--journal") {
            double day = 0;
            if (!optionValue(text) || !IsoTextToDate(text, day) || text.size() != 10)
                throw EToolUsage("--journal needs a date (YYYY-MM-DD)");
            journalDay = day;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            throw EToolUsage("unknown option " + arg);
        } else {
            TValueSpec spec;
            if (!ParseValueSpec(arg, spec)) throw EToolUsage("not a value: " + arg);
            values.push_back(std::move(spec));
        }
    }
    if (patient && !values.empty()) throw EToolUsage("values cannot be given with --patient");
    if (journalDay && !patient) throw EToolUsage("--journal needs --patient");
    if (region.empty() && !patient) throw EToolUsage("--region is required");

    TMediatorDataModule mediator;
    ConnectAliasOrFile(mediator.Database(), "VeltoCalc", modelDb);
    if (patient) {
        OpenInstalledPatients(mediator.PatientDatabase());
    } else {
        OpenPatientsInMemory(mediator.PatientDatabase());
    }
    mediator.OpenSharedTables(true);
    if (region.empty()) region = mediator.DefaultRegionCode();

    auto material = CreateDataModule<TModuleAssembly>();
    TCountryModule& country = *material->CountryData();
    TJournalModule& journal = *material->JournalData();
    TCalculationModule& calc = *material->CalculateData();

    if (!country.LocateLanguage(region)) throw Exception(Format("Unknown region: %s", region));
    // Numbers are typed with the region's separator, as in the work window.
    if (const char separator = country.CountrySeparator()) FormatSettings().DecimalSeparator = separator;
    if (!model.empty()) calc.ModelChoice = FindModel(calc, model);
    calc.LoadExpressions();
    calc.UpdatePredictionYears();
    if (years) calc.SetPredictionYears(*years);
    if (age) journal.AgeOverride = *age;

    if (patient) {
        LocatePatient(journal.Patient(), *patient);
        LocateExamination(journal.Patient(), journal.Journal(), *patient, journalDay);
    } else {
        // The patient's own values first, then the examination, as the window's user makes them:
        // a diabetic patient's examination is made, and its goals are set, under the diabetic model.
        auto examination = [&](const TValueSpec& spec) {
            return IsExaminationRisk(calc, calc.RiskIdByName(spec.Name));
        };
        journal.Patient().Append();
        journal.Patient().Post();
        for (const TValueSpec& spec : values)
            if (!examination(spec)) PostValue(country, journal, calc, spec);
        journal.Journal().Append();  // a new journal is stored at once, with its defaults
        for (const TValueSpec& spec : values)
            if (examination(spec)) PostValue(country, journal, calc, spec);
    }

    // The group: the one named, or the one the first group button's text gives this patient,
    // determined by the calculation itself as in the work window.
    if (group) {
        calc.GroupCompose = 0;
        calc.SetGroup(*group);
    } else {
        calc.GroupCompose = FirstGroupCompose(country.Compose());
    }
    calc.AutoCalc = true;
    journal.Changed(journal.Exam());

    // A calculation that failed its checks still leaves figures behind; they are no risk, and
    // no figure is printed, only why.
    if (!calc.Current().Calculated) {
        std::cout << "Calculated=no\n";
        std::cout << "Reason=" << calc.NotCalculatedText() << '\n';
        return 0;
    }
    char line[64];
    std::cout << "Calculated=yes\n";
    std::cout << "Group=" << calc.GetGroup() << '\n';
    std::cout << "Years=" << calc.PredictionYears() << '\n';
    std::snprintf(line, sizeof line, "%.6f", calc.Current().ExamRisk);
    std::cout << "ExamRisk=" << line << '\n';
    std::snprintf(line, sizeof line, "%.6f", calc.Current().TreatRisk);
    std::cout << "TreatRisk=" << line << '\n';
    std::cout << "NNT=" << static_cast<long long>(calc.Current().NumberNeededToTreat) << '\n';
    return 0;
}

const TToolCommandRegistration registration("calc", kUsage, RunCalc, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
