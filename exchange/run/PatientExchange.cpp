// Patient export and import over the exchange run: which patients a choice writes, the record
// types "1", "P", "B", "J", "M", "E", "T" written and read, the keys by which an import finds
// what it already holds (so that a second import changes nothing), and the report of what a
// file lost or an installation could not place.
#include "exchange/run/PatientExchange.h"
#include "exchange/run/FieldCopy.h"

#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"

#include "core/db/Database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace velto {

namespace {

constexpr int kCatalogueJournal = 1;  // the medication catalogue's pseudo-journal, no examination
constexpr const char* kPatientAlias = "PatientAlias";
constexpr const char* kApplicationAlias = "ApplicationAlias";

std::string Tr(const char* text) { return TranslateText(text); }

size_t CharCount(const std::string& text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The first character of a name in lower case ("" for an empty name).
std::string Initial(const std::string& name) {
    if (name.empty()) return std::string();
    size_t n = 1;
    while (n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) ++n;
    std::string first = name.substr(0, n);
    if (n == 1) first[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(first[0])));
    return first;
}


// Posts a new or changed row; an edit that changed nothing is cancelled, so that importing the
// same file again writes nothing.
void Finish(TDataSet& ds, bool dirty) {
    if (ds.State() == TDataSetState::dsInsert || dirty)
        ds.Post();
    else
        ds.Cancel();
}

void CopyNumber(TField& target, const TField& source) {
    if (source.IsNull())
        target.Clear();
    else
        target.SetAsFloat(source.AsFloat());
}

std::string FlexText(const TNlFlexFile& file, const char* name) {
    return TrimRight(file.TypeFieldByName(name).AsString());
}

// Why a write to a database failed, in words that say what to do about it: a full disk, a file
// or folder the user may not write, another program holding the database.
std::string WriteFailure(const Exception& error, const std::string& databaseName) {
    std::string file = databaseName;
    if (TDatabase* db = TDatabase::FindDatabase(databaseName)) file = db->FilePath();
    const auto* engine = dynamic_cast<const EEngineError*>(&error);
    const int code = engine ? (engine->Code() & 0xFF) : 0;
    if (code == SQLITE_FULL) return Format(Tr(SDatabaseDiskFull), file);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Format(Tr(SDatabaseBusy), file, error.Message());
    if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM || code == SQLITE_IOERR) {
        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0)
            return Format(Tr(SDatabaseFolderLocked), file, folder, std::strerror(errno));
        if (::access(file.c_str(), W_OK) != 0) return Format(Tr(SDatabaseFileLocked), file, std::strerror(errno));
    }
    return Format(Tr(SDatabaseWriteFailed), file, error.Message());
}

}  // namespace

// ---- TPatientExport -----------------------------------------------------------------------------

TPatientExport::TPatientExport(TComponent* owner) : TStandardExport(owner) {}

TPatientExport::~TPatientExport() = default;

std::unique_ptr<TPatientExchangeDataModule> TPatientExport::CreateDataModule() {
    return std::make_unique<TPatientExchangeDataModule>(this, TPatientExchangeMode::Export);
}

void TPatientExport::DoCreate() {
    data_ = CreateDataModule();
    data_->DoCreate();
    TStandardExport::DoCreate();
    SetChoice(choice_);
}

void TPatientExport::InitNames() {
    TStandardExport::InitNames();
    category_ = "PATIENT";
    section_ += "Patient";
}

void TPatientExport::SetChoice(TPatientExportChoice choice) {
    choice_ = choice;
    SetFileName(DefaultFileName());
}

std::vector<int> TPatientExport::IdsOf(TPatientExportChoice choice) {
    switch (choice) {
    case TPatientExportChoice::QueryPatients: return QueryPatients;
    case TPatientExportChoice::SelectedPatients: return SelectedPatients;
    case TPatientExportChoice::CurrentPatient:
        return CurrentPatientId > 0 ? std::vector<int>{CurrentPatientId} : std::vector<int>{};
    default: break;
    }
    // The list is taken before anything is written, so clearing marks later cannot change which
    // patients the loop visits.
    std::vector<int> ids;
    TSVTable& p = data_->Patient();
    const TControlsDisabled quiet(p);
    const TKeepPosition keep(p);
    const TField& id = p.FieldByName("Patient id");
    const TField& mark = p.FieldByName("Export");
    for (p.First(); !p.Eof(); p.Next()) {
        if (choice == TPatientExportChoice::MarkedPatients && (mark.IsNull() || !mark.AsBoolean())) continue;
        ids.push_back(static_cast<int>(id.AsInteger()));
    }
    return ids;
}

int TPatientExport::CountOf(TPatientExportChoice choice) { return static_cast<int>(IdsOf(choice).size()); }

std::string TPatientExport::CountText() {
    const std::vector<int> ids = IdsOf(choice_);
    TSVTable& p = data_->Patient();
    if (ids.size() == 1 && p.Locate("Patient id", Variant(ids[0])))
        return p.FieldByName("First name").AsString() + " " + p.FieldByName("Last name").AsString();
    return IntToStr(static_cast<int>(ids.size()));
}

std::string TPatientExport::DefaultFileName() {
    std::string folder;
    const std::filesystem::path current(fileName_);
    if (current.has_parent_path()) folder = current.parent_path().string() + "/";
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = std::string(home && *home ? home : ".") + "/";
    }
    const std::vector<int> ids = IdsOf(choice_);
    TSVTable& p = data_->Patient();
    std::string name;
    if (ids.size() == 1 && p.Locate("Patient id", Variant(ids[0]))) {
        name = Initial(p.FieldByName("First name").AsString()) + Initial(p.FieldByName("Last name").AsString());
        const TField& birth = p.FieldByName("Birth date");
        if (!birth.IsNull()) name += FormatDateTime("ddmmyy", birth.AsDateTime());
    } else {
        name = "sv" + FormatDateTime("yymmdd", Date());
    }
    return folder + name + ".svx";
}

void TPatientExport::RunExchange() {
    ids_ = IdsOf(choice_);
    written_.clear();
    warnings_.clear();
    TStandardExport::RunExchange();
}

void TPatientExport::BeforeExchange() {
    TStandardExport::BeforeExchange();
    file_->Append();
    TNlFlexFile::SetRecordType(*file_, "1");
    file_->TypeFieldByName("Password").SetAsString("");
    file_->TypeFieldByName("Total count").SetAsFloat(static_cast<double>(ids_.size()));
    file_->Post();
}

std::string TPatientExport::PatientLabel() {
    TSVTable& p = data_->Patient();
    std::string label = Trim(p.FieldByName("First name").AsString() + " " + p.FieldByName("Last name").AsString());
    const TField& birth = p.FieldByName("Birth date");
    if (!birth.IsNull()) label += ", " + FormatDateTime("yyyy-mm-dd", birth.AsDateTime());
    const std::string seq = Trim(p.FieldByName("Sequence id").AsString());
    if (!seq.empty()) label += " " + seq;
    return label;
}

void TPatientExport::PutText(TField& field, const std::string& value, const std::string& what) {
    field.SetAsString(value);
    const std::string stored = file_->StoredText(value);
    if (stored != value) warnings_.push_back(Format(Tr(SCodePageLoss), patientLabel_, what));
    if (CharCount(TrimRight(stored)) > static_cast<size_t>(field.Size()))
        warnings_.push_back(Format(Tr(STextCut), patientLabel_, what, field.Size()));
}

void TPatientExport::ProcessRecord() {
    TSVTable& p = data_->Patient();
    if (!p.Locate("Patient id", Variant(ids_[static_cast<size_t>(sourceIndex_)]))) throw ESkipRecord("");
    patientLabel_ = PatientLabel();
    TNlFlexFile& f = *file_;

    f.Append();
    TNlFlexFile::SetRecordType(f, "P");
    CopyDateField(f.TypeFieldByName("Birth date"), p.FieldByName("Birth date"));
    PutText(f.TypeFieldByName("Sequence id"), p.FieldByName("Sequence id").AsString(), "Sequence id");
    PutText(f.TypeFieldByName("First name"), p.FieldByName("First name").AsString(), "First name");
    PutText(f.TypeFieldByName("Last name"), p.FieldByName("Last name").AsString(), "Last name");
    const TField& test = p.FieldByName("Test");
    f.TypeFieldByName("Test").SetAsBoolean(!test.IsNull() && test.AsBoolean());
    f.Post();

    TSVTable& b = data_->Base();
    for (b.First(); !b.Eof(); b.Next()) {
        const std::string name = data_->RiskName(static_cast<int>(b.FieldByName("Risk id").AsInteger()));
        f.Append();
        TNlFlexFile::SetRecordType(f, "B");
        PutText(f.TypeFieldByName("Name"), name, "Name");
        CopyNumber(f.TypeFieldByName("Examination"), b.FieldByName("Examination"));
        f.Post();
    }

    TSVTable& j = data_->Journal();
    TSVTable& e = data_->Exam();
    TSVTable& link = data_->JournalLink();
    for (j.First(); !j.Eof(); j.Next()) {
        if (j.FieldByName("Journal id").AsInteger() == kCatalogueJournal) continue;
        f.Append();
        TNlFlexFile::SetRecordType(f, "J");
        CopyDateField(f.TypeFieldByName("Date"), j.FieldByName("Date"));
        PutText(f.TypeFieldByName("Doctor"), j.FieldByName("Doctor").AsString(), "Doctor");
        f.Post();
        const std::string memo = j.FieldByName("Memo").AsString();
        if (f.StoredText(memo) != memo) warnings_.push_back(Format(Tr(SCodePageLoss), patientLabel_, "Memo"));
        f.WriteLongText("M", "Memo", memo);

        for (e.First(); !e.Eof(); e.Next()) {
            f.Append();
            TNlFlexFile::SetRecordType(f, "E");
            PutText(f.TypeFieldByName("Name"), data_->RiskName(static_cast<int>(e.FieldByName("Risk id").AsInteger())),
                    "Name");
            CopyNumber(f.TypeFieldByName("Examination"), e.FieldByName("Examination"));
            CopyNumber(f.TypeFieldByName("Treatment"), e.FieldByName("Treatment"));
            const TField& transferred = e.FieldByName("Transferred");
            if (transferred.IsNull())
                f.TypeFieldByName("Transferred").Clear();
            else
                f.TypeFieldByName("Transferred").SetAsBoolean(transferred.AsBoolean());
            f.Post();
        }

        TSVTable& group = data_->Group();
        TSVTable& item = data_->Item();
        for (link.First(); !link.Eof(); link.Next()) {
            const bool hasGroup = group.Locate("ID", link.FieldByName("GroupID").Value());
            const bool hasItem = item.Locate("ID", link.FieldByName("ItemID").Value());
            f.Append();
            TNlFlexFile::SetRecordType(f, "T");
            PutText(f.TypeFieldByName("GroupName"), hasGroup ? group.FieldByName("Name").AsString() : "", "GroupName");
            PutText(f.TypeFieldByName("ItemName"), hasItem ? item.FieldByName("Name").AsString() : "", "ItemName");
            if (hasItem)
                CopyNumber(f.TypeFieldByName("Dose"), item.FieldByName("Dose"));
            f.Post();
        }
    }
    written_.push_back(static_cast<int>(p.FieldByName("Patient id").AsInteger()));
}

void TPatientExport::AfterExchange() {
    TStandardExport::AfterExchange();
    if (!file_ || !file_->Active() || written_.size() == ids_.size()) return;
    file_->First();
    file_->Next();
    file_->Edit();
    file_->TypeFieldByName("Total count").SetAsFloat(static_cast<double>(written_.size()));
    file_->Post();
}

void TPatientExport::CompleteRun() {
    TStandardExport::CompleteRun();
    if (!RemoveExportMark || !placed_) return;
    // Only now is the file complete and in place; a failed or stopped run keeps every mark.
    TSVTable& p = data_->Patient();
    for (const int id : written_) {
        if (!p.Locate("Patient id", Variant(id))) continue;
        const TField& mark = p.FieldByName("Export");
        if (mark.IsNull() || !mark.AsBoolean()) continue;
        p.Edit();
        p.FieldByName("Export").SetAsBoolean(false);
        p.Post();
    }
}

void TPatientExport::ShowResult() {
    if (placed_) ReportResult(SubjectCountText(Handled, SSubjectCopied, SSubjectsCopied), warnings_);
}

// ---- TPatientImport -----------------------------------------------------------------------------

TPatientImport::TPatientImport(TComponent* owner) : TStandardImport(owner) {}

TPatientImport::~TPatientImport() = default;

std::unique_ptr<TPatientExchangeDataModule> TPatientImport::CreateDataModule() {
    return std::make_unique<TPatientExchangeDataModule>(this, TPatientExchangeMode::Import);
}

void TPatientImport::DoCreate() {
    data_ = CreateDataModule();
    data_->DoCreate();
    // A write the archive refuses ends the patient and the run with the reason; nobody is asked
    // to skip or merge a row of a patient that is being written whole or not at all.
    for (TSVTable* t : {&data_->Patient(), &data_->Base(), &data_->Journal(), &data_->Exam(), &data_->JournalLink()}) {
        t->OnReconcileError = [](TClientDataSet& ds, const Exception& error, TUpdateKind, TReconcileAction&) {
            throw EImportWriteFailed(WriteFailure(error, static_cast<TSVTable&>(ds).DatabaseName()));
        };
    }
    TStandardImport::DoCreate();
}

void TPatientImport::InitNames() {
    TStandardImport::InitNames();
    category_ = "PATIENT";
    section_ += "\\Patient";
}

void TPatientImport::ApplyFormat() {
    TStandardImport::ApplyFormat();
    if (retryWithoutKey_ && file_) file_->EncryptionKey.clear();
}

void TPatientImport::CheckFile() {
    retryWithoutKey_ = false;
    totalCount_ = 0;
    try {
        TStandardImport::CheckFile();
    } catch (const EAbort&) {
        // Only a file no format could read is tried again unscrambled; a file that was read and
        // refused (cut short, another kind) keeps its reason.
        if (detected_) throw;
        retryWithoutKey_ = true;
        refusal_.clear();
        TStandardImport::CheckFile();
    }
    RecordCountShown = 0;
    OpenFile();
    const TScopeExit closed([this] {
        if (file_) file_->Close();
    });
    TNlFlexFile& f = *file_;
    f.First();
    f.Next();
    const TField* count = f.Eof() || f.RecordType() != "1" ? nullptr : f.FindTypeField("Total count");
    const TFlexSchemeField* countField = count ? f.Schemes()->SchemeFieldOf(*count) : nullptr;
    double announced = 0;
    if (!countField || !countField->TryParseNumber(f.FieldText("Total count"), announced) || announced < 0 ||
        announced > 2147483647.0)
        Refuse(Format(Tr(SNoPatients), lastChecked_));
    totalCount_ = static_cast<int>(announced);
    f.Next();
    if (f.Eof() || f.RecordType() != "P") Refuse(Format(Tr(SNoPatients), lastChecked_));
    int patients = 0;
    for (; !f.Eof(); f.Next())
        if (f.RecordType() == "P") ++patients;
    if (patients < totalCount_) Refuse(Format(Tr(SPatientsCutShort), lastChecked_, totalCount_, patients));
    if (patients > totalCount_) Refuse(Format(Tr(SMorePatients), lastChecked_, totalCount_, patients));
    RecordCountShown = totalCount_;
}

TPatientImport::TKey TPatientImport::KeyOf(const Variant& birthDate, const std::string& sequence) {
    // A blank sequence id and a missing one are the same key; birth dates count by day.
    const long long day = birthDate.IsNull() ? LLONG_MIN : static_cast<long long>(std::floor(birthDate.AsDateTime()));
    return {day, Trim(sequence)};
}

void TPatientImport::BuildPatientKeys() {
    patientKeys_.clear();
    TSVTable& p = data_->Patient();
    const TControlsDisabled quiet(p);
    const TKeepPosition keep(p);
    for (p.First(); !p.Eof(); p.Next())
        patientKeys_.emplace(KeyOf(p.FieldByName("Birth date").Value(), p.FieldByName("Sequence id").AsString()),
                             static_cast<int>(p.FieldByName("Patient id").AsInteger()));
}

void TPatientImport::RunExchange() {
    PatientsCreated = PatientsChanged = 0;
    UnknownRisks.clear();
    UnknownGroups.clear();
    UnknownItems.clear();
    notes_.clear();
    BuildPatientKeys();
    TStandardImport::RunExchange();
}

void TPatientImport::BeforeExchange() {
    TNlFlexFile& f = *file_;
    f.First();
    f.Next();
    if (!f.Eof() && f.RecordType() == "1") {
        password_ = FlexText(f, "Password");
        double count = 0;
        const TField& total = f.TypeFieldByName("Total count");
        if (const TFlexSchemeField* sf = f.Schemes()->SchemeFieldOf(total);
            sf && sf->TryParseNumber(f.FieldText("Total count"), count))
            totalCount_ = static_cast<int>(count);
    }
    CollectFileKeys();
}

void TPatientImport::CollectFileKeys() {
    fileKeys_.clear();
    TNlFlexFile& f = *file_;
    journalLines_.clear();
    int patient = 0;
    for (f.First(); !f.Eof(); f.Next()) {
        if (f.RecordType() == "J" && patient > 0) ++journalLines_[patient];
        if (f.RecordType() != "P") continue;
        patient = f.RecNo();
        const std::string seq = Trim(f.FieldText("Sequence id"));
        const std::string birth = Trim(f.FieldText("Birth date"));
        if (seq.empty() || birth.empty()) continue;
        fileKeys_[birth + "|" + seq].push_back(f.RecNo());
    }
}

void TPatientImport::Decide(TDataSet& ds, bool found, bool change) {
    if (found && change)
        ds.Edit();
    else if (!found && CreateNew)
        ds.Append();
    else
        throw ESkipRecord("");
}

bool TPatientImport::LocateJournal(int patientId, double day) {
    TSVTable& j = data_->Journal();
    const TField& id = j.FieldByName("Journal id");
    const TField& date = j.FieldByName("Date");
    for (j.First(); !j.Eof(); j.Next()) {
        if (id.AsInteger() == kCatalogueJournal || j.FieldByName("Patient id").AsInteger() != patientId) continue;
        // Journal dates match by day: a time of day stored with one does not make it another.
        if (std::isnan(day) ? date.IsNull() : !date.IsNull() && std::floor(date.AsDateTime()) == day) return true;
    }
    return false;
}

void TPatientImport::DefaultInitBase(TDataSet& base, bool diabetic) {
    TSVRiskTable& risks = data_->RiskLookup();
    const TDecimalSeparatorGuard dot('.');
    const int patientId = static_cast<int>(data_->Patient().FieldByName("Patient id").AsInteger());
    // Which factors a model shows is the country's business (the journal module's InitBase);
    // without one, every patient-level factor that is not obsolete gets its default.
    const TField& group = risks.FieldByName("Group");
    const TField& obsolete = risks.FieldByName("Obsolete");
    for (risks.First(); !risks.Eof(); risks.Next()) {
        if (group.AsInteger() != 2 || (!obsolete.IsNull() && obsolete.AsBoolean())) continue;
        const int riskId = risks.RiskId();
        if (base.Locate("Risk id", Variant(riskId))) continue;
        base.Append();
        base.FieldByName("Patient id").SetAsInteger(patientId);
        base.FieldByName("Risk id").SetAsInteger(riskId);
        double value = 0;
        if (riskId == 7 && diabetic)
            base.FieldByName("Examination").SetAsFloat(1);
        else if (TryStrToFloat(Trim(risks.FieldByName("Default").AsString()), value))
            base.FieldByName("Examination").SetAsFloat(value);
        base.Post();
    }
}

void TPatientImport::RefusePatient(const std::string& reason) const {
    throw EPatientRefused(Format(Tr(SPatientRefused), patientLine_, patientLabel_, reason));
}

Variant TPatientImport::LineValue(const char* name) {
    TNlFlexFile& f = *file_;
    const TField& field = f.TypeFieldByName(name);
    const std::string text = f.FieldText(name);
    if (Trim(text).empty()) return Variant();
    const TFlexSchemeField* sf = f.Schemes()->SchemeFieldOf(field);
    const int line = f.RecNo();
    const std::string type = f.RecordType();
    switch (field.DataType()) {
    case TFieldType::ftFloat: {
        double value = 0;
        if (!sf || !sf->TryParseNumber(text, value)) RefusePatient(Format(Tr(SNotNumber), line, type, name, Trim(text)));
        return Variant(value);
    }
    case TFieldType::ftDate: {
        TDateTime value = 0;
        if (!sf || !sf->TryParseDate(text, value)) RefusePatient(Format(Tr(SNotDate), line, type, name, Trim(text)));
        return Variant::DateTime(value);
    }
    case TFieldType::ftBoolean: {
        const std::string t = Trim(text);
        if (t.size() != 1 || std::string_view("TFYNtfyn").find(t[0]) == std::string_view::npos)
            RefusePatient(Format(Tr(SNotLogical), line, type, name, t));
        return Variant(std::string_view("TYty").find(t[0]) != std::string_view::npos);
    }
    default: return Variant(TrimRight(text));
    }
}

void TPatientImport::CheckRange(int riskId, const std::string& riskName, const char* field, const Variant& value) {
    if (value.IsNull()) return;
    const double v = value.AsFloat();
    double min = 0, max = 0;
    const bool hasMin = data_->RiskMin(riskId, min);
    const bool hasMax = data_->RiskMax(riskId, max);
    if ((hasMin && v < min) || (hasMax && v > max))
        RefusePatient(Format(Tr(SOutOfRange), file_->RecNo(), file_->RecordType(), field, FloatToStr(v),
                             hasMin ? FloatToStr(min) : std::string("-"), hasMax ? FloatToStr(max) : std::string("-"),
                             riskName));
}

void TPatientImport::ProcessRecord() {
    TNlFlexFile& f = *file_;
    if (!f.Eof() && f.RecordType() == "1") f.Next();
    if (f.Eof() || f.RecordType() != "P") throw ESkipRecord("");
    ImportPatient();
}


void TPatientImport::ImportPatient() {
    TNlFlexFile& f = *file_;
    patientLine_ = f.RecNo();
    const std::string birthText = Trim(f.FieldText("Birth date"));
    const std::string seq = Trim(f.FieldText("Sequence id"));
    patientLabel_ = Trim(Trim(f.FieldText("First name")) + " " + Trim(f.FieldText("Last name")));
    const std::string key = Trim(birthText + " " + seq);
    if (!key.empty()) patientLabel_ += (patientLabel_.empty() ? "" : ", ") + key;

    // What a refused or failed patient must not leave behind in memory either.
    const std::map<TKey, int> keys = patientKeys_;
    const int created = PatientsCreated, changed = PatientsChanged;
    const auto risks = UnknownRisks;
    const auto groups = UnknownGroups;
    const auto items = UnknownItems;
    const size_t notes = notes_.size();
    TDatabase& patientDb = TDatabase::DatabaseByName(kPatientAlias);
    TDatabase& modelDb = TDatabase::DatabaseByName(kApplicationAlias);
    // A patient skipped before anything was written costs no new reading of the tables.
    const int written = sqlite3_total_changes(patientDb.Handle()) + sqlite3_total_changes(modelDb.Handle());
    const TScopeFail undone([&] {
        patientKeys_ = keys;
        PatientsCreated = created;
        PatientsChanged = changed;
        UnknownRisks = risks;
        UnknownGroups = groups;
        UnknownItems = items;
        notes_.resize(notes);
        if (sqlite3_total_changes(patientDb.Handle()) + sqlite3_total_changes(modelDb.Handle()) != written)
            data_->Reread();
    });
    // The medication links live in the model database, a file of its own, and name journals of
    // the patient database by their keys. They are committed first: a failure or a kill before
    // the patient's own commit then leaves links to journal keys that were never committed, and
    // those keys are reserved (committed beforehand) so that no later journal ever takes them.
    const auto journals = journalLines_.find(patientLine_);
    int64_t reserved = -1;
    std::optional<TTransaction> patients, medication;
    try {
        if (journals != journalLines_.end()) reserved = patientDb.ReserveKeys("Journal", journals->second);
        patients.emplace(patientDb);
        // Another program may have taken keys since; then the reservation is left as it is.
        if (reserved >= 0 && patientDb.KeySequence("Journal") == reserved + journals->second)
            patientDb.SetKeySequence("Journal", reserved);
    } catch (const Exception& e) {
        throw EImportWriteFailed(WriteFailure(e, kPatientAlias));
    }
    try {
        medication.emplace(modelDb);
    } catch (const Exception& e) {
        throw EImportWriteFailed(WriteFailure(e, kApplicationAlias));
    }
    // Another workstation may have changed the archive since the last patient: with the write
    // lock held now, what it wrote is read (a table nobody changed is not read again), so that
    // its patients count for matching and its rows are neither duplicated nor overwritten.
    TSVTable& p = data_->Patient();
    const uint64_t version = p.DataVersion();
    for (TSVTable* t : {&p, &data_->Base(), &data_->Journal(), &data_->Exam(), &data_->JournalLink()}) t->Refresh();
    if (p.DataVersion() != version) BuildPatientKeys();
    ImportPatientLines(patientLine_);
    try {
        medication->Commit();
    } catch (const Exception& e) {
        throw EImportWriteFailed(WriteFailure(e, kApplicationAlias));
    }
    try {
        patients->Commit();
    } catch (const Exception& e) {
        throw EImportWriteFailed(WriteFailure(e, kPatientAlias));
    }
}

void TPatientImport::ImportPatientLines(int line) {
    TNlFlexFile& f = *file_;
    TSVTable& p = data_->Patient();

    const Variant birth = LineValue("Birth date");
    const std::string seq = Trim(LineValue("Sequence id").AsString());
    if (birth.IsNull()) RefusePatient(Format(Tr(SNoBirthDate), line));
    if (std::floor(birth.AsDateTime()) > std::floor(Date()))
        RefusePatient(Format(Tr(SFutureBirth), line, Trim(f.FieldText("Birth date"))));
    // The archive tells patients apart by birth date and sequence id; without an id, or with one
    // the file gives twice, the file does not say who is meant.
    if (seq.empty()) RefusePatient(Format(Tr(SNoSequenceId), line));
    const auto same = fileKeys_.find(Trim(f.FieldText("Birth date")) + "|" + seq);
    if (same != fileKeys_.end() && same->second.size() > 1) {
        std::string lines;
        for (const int l : same->second) lines += (lines.empty() ? "" : ", ") + IntToStr(l);
        RefusePatient(Format(Tr(SRepeatedKey), line, static_cast<int>(same->second.size()), lines));
    }
    const std::string first = TrimRight(LineValue("First name").AsString());
    const std::string last = TrimRight(LineValue("Last name").AsString());
    const Variant test = LineValue("Test");

    const TKey key = KeyOf(birth, seq);
    const auto known = patientKeys_.find(key);
    const bool found = known != patientKeys_.end() && p.Locate("Patient id", Variant(known->second));
    Decide(p, found, ChangeExisting);
    bool dirty = false;
    if (!found) {
        p.FieldByName("Birth date").SetAsVariant(Variant::DateTime(std::floor(birth.AsDateTime())));
        p.FieldByName("Sequence id").SetAsString(seq);
        if (OnInsertPatient) OnInsertPatient(p);
        // Which patient is the installation's test patient is its own choice: only a new
        // patient takes the file's flag.
        dirty |= AssignChanged(p.FieldByName("Test"), Variant(!test.IsNull() && test.AsBoolean()));
    } else {
        const std::string before = Trim(p.FieldByName("First name").AsString() + " " + p.FieldByName("Last name").AsString());
        const std::string after = Trim(first + " " + last);
        if (before != after)
            notes_.push_back(Format(Tr(SNameChanged), line, FormatDateTime("yyyy-mm-dd", birth.AsDateTime()) + " " + seq,
                                    before, after));
    }
    dirty |= AssignChanged(p.FieldByName("First name"), Variant(first));
    dirty |= AssignChanged(p.FieldByName("Last name"), Variant(last));
    Finish(p, dirty);
    const int patientId = static_cast<int>(p.FieldByName("Patient id").AsInteger());
    patientKeys_[key] = patientId;
    if (!p.Locate("Patient id", Variant(patientId))) throw ESkipRecord("");
    if (!found) ++PatientsCreated;
    bool changed = dirty && found;
    std::string previousType = "P";
    StepRecord();

    TSVTable& b = data_->Base();
    baseInitialised_ = false;
    const TScopeExit flagReset([this] { baseInitialised_ = false; });
    if (b.IsEmpty()) {
        baseInitialised_ = true;
        const bool diabetic = source_.compare(0, 7, "MERIDAN") == 0;
        if (InitBase)
            InitBase(b, diabetic);
        else
            DefaultInitBase(b, diabetic);
    }
    while (!f.Eof() && f.RecordType() == "B") {
        const std::string name = TrimRight(LineValue("Name").AsString());
        const Variant value = LineValue("Examination");
        const int riskId = data_->RiskIdByName(name);
        if (riskId < 0) {
            ++UnknownRisks[name];
        } else {
            CheckRange(riskId, name, "Examination", value);
            const bool has = b.Locate("Risk id", Variant(riskId));
            Decide(b, has, ChangeExisting || baseInitialised_);
            if (!has) {
                b.FieldByName("Patient id").SetAsInteger(patientId);
                b.FieldByName("Risk id").SetAsInteger(riskId);
            }
            const bool valueChanged = AssignChanged(b.FieldByName("Examination"), value);
            changed |= found && (valueChanged || !has);
            Finish(b, valueChanged);
        }
        previousType = "B";
        StepRecord();
    }
    baseInitialised_ = false;

    TSVTable& j = data_->Journal();
    TSVTable& e = data_->Exam();
    TSVTable& link = data_->JournalLink();
    while (!f.Eof() && f.RecordType() == "J") {
        const Variant date = LineValue("Date");
        if (date.IsNull()) RefusePatient(Format(Tr(SNoJournalDate), f.RecNo()));
        const std::string doctor = TrimRight(LineValue("Doctor").AsString());
        const double day = std::floor(date.AsDateTime());
        const bool has = LocateJournal(patientId, day);
        Decide(j, has, ChangeExisting);
        bool journalDirty = false;
        if (!has) {
            j.FieldByName("Patient id").SetAsInteger(patientId);
            j.FieldByName("Date").SetAsDateTime(day);
        }
        journalDirty |= AssignChanged(j.FieldByName("Doctor"), Variant(doctor));
        f.Next();
        previousType = "J";
        if (!f.Eof() && f.RecordType() == "M") {
            journalDirty |= AssignChanged(j.FieldByName("Memo"), Variant(f.ReadLongText("Memo")));
            previousType = "M";
        }
        changed |= found && (journalDirty || !has);
        Finish(j, journalDirty);
        const int journalId = static_cast<int>(j.FieldByName("Journal id").AsInteger());
        if (!j.Locate("Journal id", Variant(journalId))) throw ESkipRecord("");
        ++Position;
        UpdateGauge();

        while (!f.Eof() && f.RecordType() == "E") {
            const std::string name = TrimRight(LineValue("Name").AsString());
            const Variant value = LineValue("Examination");
            const Variant goal = LineValue("Treatment");
            const Variant transferred = LineValue("Transferred");
            const int riskId = data_->RiskIdByName(name);
            if (riskId < 0) {
                ++UnknownRisks[name];
            } else {
                CheckRange(riskId, name, "Examination", value);
                CheckRange(riskId, name, "Treatment", goal);
                const bool hasValue = e.Locate("Risk id", Variant(riskId));
                Decide(e, hasValue, ChangeExisting);
                if (!hasValue) {
                    e.FieldByName("Journal id").SetAsInteger(journalId);
                    e.FieldByName("Risk id").SetAsInteger(riskId);
                }
                bool valueDirty = AssignChanged(e.FieldByName("Examination"), value);
                valueDirty |= AssignChanged(e.FieldByName("Treatment"), goal);
                valueDirty |= AssignChanged(e.FieldByName("Transferred"), transferred);
                changed |= found && (valueDirty || !hasValue);
                Finish(e, valueDirty);
            }
            previousType = "E";
            StepRecord();
        }
        while (!f.Eof() && f.RecordType() == "T") {
            const std::string groupName = TrimRight(LineValue("GroupName").AsString());
            const std::string itemName = TrimRight(LineValue("ItemName").AsString());
            const Variant doseValue = LineValue("Dose");
            const double dose = doseValue.IsNull() ? 0.0 : doseValue.AsFloat();
            const int groupId = data_->GroupIdByName(groupName);
            const int itemId = data_->ItemIdByNameDose(itemName, dose);
            if (groupId < 0) {
                ++UnknownGroups[groupName];
            } else if (itemId < 0) {
                ++UnknownItems[itemName + " (" + FloatToStr(dose) + " mg)"];
            } else {
                const bool hasLink =
                    link.Locate("GroupID;ItemID", TVariants{Variant(groupId), Variant(itemId)});
                Decide(link, hasLink, ChangeExisting);
                if (!hasLink) {
                    link.FieldByName("JournalID").SetAsInteger(journalId);
                    link.FieldByName("GroupID").SetAsInteger(groupId);
                    link.FieldByName("ItemID").SetAsInteger(itemId);
                    changed |= found;
                }
                Finish(link, false);
            }
            previousType = "T";
            StepRecord();
        }
    }
    // Whatever follows a patient's lines starts the next patient: a line out of its place (a
    // value before its examination, a record type the format does not know) would otherwise
    // take the rest of this patient with it unseen.
    if (!f.Eof() && f.RecordType() != "P") RefusePatient(Format(Tr(SOutOfOrder), f.RecNo(), f.RecordType(), previousType));
    if (changed) ++PatientsChanged;
}

void TPatientImport::HandleError(const Exception& error) {
    data_->CancelAll();
    TNlFlexFile* f = file_;
    if (dynamic_cast<const EPatientRefused*>(&error) || dynamic_cast<const ESkipRecord*>(&error)) {
        // The rest of the patient goes with it: the import goes on at the next patient.
        if (f && !f->Eof() && f->RecNo() == patientLine_ && f->RecordType() == "P") f->Next();
        while (f && !f->Eof() && f->RecordType() != "P") f->Next();
        if (dynamic_cast<const ESkipRecord*>(&error)) {
            TStandardExchange::StepRecord();
            return;
        }
        TStandardImport::HandleError(error);
        return;
    }
    // A write that failed (a full disk, a database that may not be written or that another
    // program holds): the next patient would fail the same way. The run ends here, and says
    // what it wrote and what not.
    Report(TMsgDlgType::mtError, Format(Tr(SExchangeError), error.Message(), Handled));
    Report(TMsgDlgType::mtError,
           Format(Tr(Handled == 1 ? SImportStoppedOne : SImportStopped), patientLine_, Handled));
    Abort();
}

void TPatientImport::ShowResult() {
    std::vector<std::string> details = notes_;
    for (const auto& [name, count] : UnknownRisks) details.push_back(Format(Tr(SUnknownRisk), name, count));
    for (const auto& [name, count] : UnknownGroups) details.push_back(Format(Tr(SUnknownGroup), name, count));
    for (const auto& [name, count] : UnknownItems) details.push_back(Format(Tr(SUnknownItem), name, count));
    ReportResult(SubjectCountText(Handled, SSubjectRead, SSubjectsRead), details);
}

}  // namespace velto
