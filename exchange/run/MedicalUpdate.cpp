// The medical-record update file: the lines of one patient, the question about an existing file,
// the file placed whole, and the two logs appended entry by entry.
#include "exchange/run/MedicalUpdate.h"

#include "core/base/FileVersion.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace velto {

namespace {

std::string Tr(const char* text) { return TranslateText(text); }

constexpr int kCatalogueJournal = 1;  // the medication catalogue's pseudo-journal, no examination
constexpr const char* kCodePage = "WINDOWS-1252";
constexpr const char* kDayFormat = "dd.mm.yyyy";

// A note's line breaks, whatever their kind, become single spaces: the file holds one line per
// value, and a bare line feed would start a line the other system reads as a key.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

TMedicalUpdate::TMedicalUpdate(TComponent* owner) : TStandardExchange(owner) {}

TMedicalUpdate::~TMedicalUpdate() = default;

void TMedicalUpdate::DoCreate() {
    data_ = std::make_unique<TPatientExchangeDataModule>(this, TPatientExchangeMode::Export);
    data_->DoCreate();
    TStandardExchange::DoCreate();
}

void TMedicalUpdate::InitNames() {
    TStandardExchange::InitNames();
    section_ = "DosInterface";
}

std::string TMedicalUpdate::KeptName(const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path path(target);
    fs::path kept = path;
    kept.replace_extension(".ex1");
    if (kept != path) return kept.string();
    // The target is itself the name an older file would be kept under: the next free one.
    for (int n = 2;; ++n) {
        kept.replace_extension(".ex" + std::to_string(n));
        std::error_code ec;
        if (!fs::exists(kept, ec)) return kept.string();
    }
}

std::string TMedicalUpdate::FileBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += Utf8ToCodePage(line, kCodePage) + "\r\n";
    return bytes;
}

void TMedicalUpdate::Add(const std::string& name, const std::string& value) {
    if (!value.empty()) lines_.push_back(name + "=" + value);
}

std::string TMedicalUpdate::RiskValue(TSVTable& table, int riskId) const {
    if (!table.Locate("Risk id", Variant(riskId))) return std::string();
    const TField& value = table.FieldByName("Examination");
    return value.IsNull() ? std::string() : FloatToStr(value.AsFloat());
}

std::string TMedicalUpdate::LogStamp() const {
    const TDateTime now = Now();
    return "[" + FormatDateTime(kDayFormat, now) + " " + TimeToStr(now) + "] ";
}

void TMedicalUpdate::AppendLog(const char* name, const std::string& text) {
    const std::string folder = LogFolder.empty() ? PlatformPaths().UserDataDir : LogFolder;
    ForceFolders(folder, 0700);
    const std::string path = (std::filesystem::path(folder) / name).string();
    // One write per entry on a file opened for appending: a crash loses at most the entry being
    // written, and two runs at once never overwrite each other's entries.
    const TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.Valid() || !WriteAll(fd.Get(), text + "\n")) {
        Report(TMsgDlgType::mtWarning, Format(Tr(SCannotOpenFile), path));
        return;
    }
    // A log made by an earlier version may be readable by others; it names patients.
    (void)::fchmod(fd.Get(), 0600);
}

void TMedicalUpdate::Begin(const std::string& message) {
    openEntry_ = LogStamp() + message;
    entryOpen_ = true;
}

void TMedicalUpdate::Succeeded() {
    if (!entryOpen_) return;
    AppendLog(kUpdateLogName, openEntry_ + "\t\t[OK]");
    entryOpen_ = false;
}

void TMedicalUpdate::Failed(const std::string& message) {
    failed_ = true;
    failures_.push_back(message);
    const std::string entry = (entryOpen_ ? openEntry_ : LogStamp() + message) + "\t\t[FAILED]";
    entryOpen_ = false;
    AppendLog(kUpdateLogName, entry);
    AppendLog(kUpdateErrorLogName, entry);
    AppendLog(kUpdateErrorLogName, message);
}

void TMedicalUpdate::CheckFile() {
    TStandardExchange::CheckFile();
    struct stat st {};
    if (::stat(fileName_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Refuse(Format(Tr(SCannotOverride), fileName_));
}

void TMedicalUpdate::RunExchange() {
    const std::string target = lastChecked_;
    keptAs_.clear();
    failures_.clear();
    failed_ = false;
    placed_ = false;
    PatientsExported = PatientsFailed = JournalsExported = JournalsFailed = 0;
    std::string note;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw Exception(Format(Tr(SCannotOverride), target));
        const std::string kept = KeptName(target);
        const TModalResult answer =
            Visible ? Prompt().MessageDlg(Format(Tr(SUpdateFileExists), kept), TMsgDlgType::mtConfirmation,
                                          mbYes | mbAbort | mbIgnore, TMsgDlgBtn::mbYes)
                    : ExistingAnswer;
        if (answer == mrIgnore) {
            note = Tr(SUpdateOverwritten);
        } else if (answer == mrYes) {
            // One rename replaces an older kept file: there is never a moment without either.
            if (::rename(target.c_str(), kept.c_str()) != 0) throw Exception(Format(Tr(SCannotOverride), kept));
            keptAs_ = kept;
            note = Tr(SUpdateRenamed);
        } else {
            Abort();
        }
    }
    AppendLog(kUpdateLogName, LogStamp() + Format(Tr(SUpdateStarted), target));
    AppendLog(kUpdateLogName, LogStamp() + note);

    Total = 1;
    try {
        TStandardExchange::RunExchange();
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        Failed(e.Message());
    }
    const std::string patients = Format(Tr(SUpdatePatients), PatientsExported, PatientsFailed);
    const std::string journals = Format(Tr(SUpdateJournals), JournalsExported, JournalsFailed);
    AppendLog(kUpdateLogName, LogStamp() + patients);
    AppendLog(kUpdateLogName, LogStamp() + journals);
    // An empty line closes each run's block.
    AppendLog(kUpdateLogName, LogStamp() + Tr(failed_ ? SUpdateWithErrors : SUpdateSucceeded) + "\n");

    // Whatever failed is said: a file that was not written, or a patient or examination left out.
    std::string result = patients + "\r\n" + journals;
    if (!placed_ || failed_) {
        for (const std::string& failure : failures_) result += "\r\n" + failure;
        Report(TMsgDlgType::mtError, result);
    } else {
        ReportResult(result, {});
    }
}

void TMedicalUpdate::BeforeExchange() {
    lines_.clear();
    journalsOfPatient_ = 0;
    Add("DATO", FormatDateTime(kDayFormat, Date()));
    Add("VER", "1.0");
    Add("SOLVER", ProgramFileVersion().ShortVersion());
    lines_.emplace_back();
}

void TMedicalUpdate::DoExchange() {
    TSVTable& p = data_->Patient();
    if (!p.Locate("Patient id", Variant(PatientId))) throw Exception(Format("No patient has the id %d.", PatientId));
    const std::string first = p.FieldByName("First name").AsString();
    const std::string last = p.FieldByName("Last name").AsString();

    // A step's lines go into the file only when the whole step succeeded.
    auto step = [this](const std::string& entry, int& done, int& failedCount, const auto& body) {
        Begin(entry);
        const size_t before = lines_.size();
        try {
            body();
            ++done;
            Succeeded();
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            lines_.resize(before);
            ++failedCount;
            Failed(e.Message());
        }
    };

    step(Format(Tr(SUpdatingPatient), first, last), PatientsExported, PatientsFailed, [&] {
        const TField& birth = p.FieldByName("Birth date");
        if (!birth.IsNull())
            Add("CPRNR", FormatDateTime("ddmmyy", birth.AsDateTime()) + Trim(p.FieldByName("Sequence id").AsString()));
        Add("FORNAVN", first);
        Add("EFTERNAVN", last);
        TSVTable& base = data_->Base();
        Add("H\u00D8JDE", RiskValue(base, 8));
        Add("DIABETES", RiskValue(base, 7));
        Add("TIDLHJSYG", RiskValue(base, 9));
        Add("FAMDISP", RiskValue(base, 6));
    });

    TSVTable& j = data_->Journal();
    TSVTable& e = data_->Exam();
    for (j.First(); !j.Eof(); j.Next()) {
        if (j.FieldByName("Journal id").AsInteger() == kCatalogueJournal) continue;
        ++journalsOfPatient_;
        const TField& date = j.FieldByName("Date");
        const std::string day = date.IsNull() ? std::string() : FormatDateTime(kDayFormat, date.AsDateTime());
        step(Format(Tr(SUpdatingJournal), day), JournalsExported, JournalsFailed, [&] {
            Add("DATOUS", day);
            Add("US", j.FieldByName("Doctor").AsString());
            Add("BLODTRYK", RiskValue(e, 1));
            Add("KOLESTEROL", RiskValue(e, 2));
            Add("RYGNING", RiskValue(e, 3));
            Add("V\u00C6GT", RiskValue(e, 4));
            Add("HDL", RiskValue(e, 19));
            Add("KOMM", OneLine(j.FieldByName("Memo").AsString()));
        });
        StepRecord();
    }
}

void TMedicalUpdate::AfterExchange() {
    Add("ANTALPT", "1");
    Add("ANTALUS", IntToStr(journalsOfPatient_));
}

void TMedicalUpdate::ShowResult() {
    // The result is reported by RunExchange, after the run's own errors are known.
}

void TMedicalUpdate::CompleteRun() {
    namespace fs = std::filesystem;
    const std::string target = lastChecked_;
    const fs::path path(target);
    std::string pattern = ((path.has_parent_path() ? path.parent_path() : fs::path(".")) /
                           ("." + path.filename().string() + ".XXXXXX"))
                              .string();
    const std::string cannot = Format(Tr(SCannotOverride), target);
    const TFileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.Valid()) throw Exception(cannot);
    bool renamed = false;
    const TScopeExit cleaned([&] {
        if (!renamed) ::unlink(pattern.c_str());
    });
    // A replaced file keeps who may read it; a new one is private (it holds patient data).
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd.Get(), st.st_mode & 07777);
    if (!WriteAll(fd.Get(), FileBytes(lines_)) || ::fsync(fd.Get()) != 0) throw Exception(Format(Tr(SDiskFull)));
    if (::rename(pattern.c_str(), target.c_str()) != 0) throw Exception(cannot);
    renamed = true;
    placed_ = true;
    const TFileDescriptor dir(::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) (void)::fsync(dir.Get());
}

}  // namespace velto
