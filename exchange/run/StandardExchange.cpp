// The exchange run: formats and their schemes, the check of a chosen file, the hook sequence of
// a run with its gauge, and the import and export specialisations (header line, format
// detection, the nameless export file that replaces the target only when complete).
#include "exchange/run/StandardExchange.h"

#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "core/db/Password.h"
#include "exchange/ClassRegistry.h"
#include "exchange/run/SealedFile.h"
#include "model/central/MediatorDM.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

constexpr const char* kApplicationAlias = "ApplicationAlias";

std::string Tr(const char* text) { return TranslateText(text); }

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new file in memory (never on a disk) for data that must not be written in the clear, and
// the name it can be opened by; an invalid descriptor when the system has none.
TFileDescriptor MemoryFile(std::string& name) {
    TFileDescriptor fd(::memfd_create("velto-exchange", MFD_CLOEXEC));
    name = fd.Valid() ? "/proc/self/fd/" + std::to_string(fd.Get()) : std::string();
    return fd;
}

// The whole content of the descriptor from its start; false on a read error.
bool ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The bytes of the file's first line (up to its CR LF, at most limit bytes); -1 when the file
// cannot be read.
int FirstLineLength(const std::string& name, size_t limit) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return -1;
    std::string bytes(limit + 2, '\0');
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(got);
    const size_t end = bytes.find("\r\n");
    return static_cast<int>(end == std::string::npos ? got : end);
}

}  // namespace

std::string SubjectCountText(int count, const char* one, const char* many) {
    return Format(Tr(count == 1 ? one : many), count);
}

// ---- TStandardExchange --------------------------------------------------------------------------

TStandardExchange::TStandardExchange(TComponent* owner) : TComponent(owner) {
    exchange_ = NewSVTable(this, "Exchange", kApplicationAlias, "EXCHANGE");
    exchangeSource_ = std::make_unique<TDataSource>(exchange_.get());
    scheme_ = NewSVTable(this, "Scheme", kApplicationAlias, "SCHEME");
    scheme_->SetIndexFieldNames("Scheme;Record type;Field number");
    scheme_->SetMasterFields("Scheme");
    scheme_->SetMasterSource(exchangeSource_.get());
    scheme_->ReadOnly = true;
    exchange_->ReadOnly = true;
    KeyProvider = [] { return DatabasePassword(); };
}

TStandardExchange::~TStandardExchange() {
    FreeExchangeFile();
    ownGauge_.reset();
    for (TDataSet* ds : {static_cast<TDataSet*>(scheme_.get()), static_cast<TDataSet*>(exchange_.get())}) {
        try {
            ds->Close();
        } catch (const Exception&) {
            // Nothing was written to these tables; closing them cannot lose anything.
        }
    }
}

void TStandardExchange::DoCreate() {
    Position = Total = Handled = 0;
    InitNames();
    exchange_->SetFilter("Enabled and Category='" + category_ + "'");
    exchange_->SetFiltered(true);
    exchange_->Open();
    scheme_->Open();
    exchange_->First();
    if (!section_.empty()) FileNameSetting(true);
}

std::vector<std::string> TStandardExchange::FormatNames() {
    std::vector<std::string> names;
    const TKeepPosition keep(*exchange_);
    for (exchange_->First(); !exchange_->Eof(); exchange_->Next())
        names.push_back(exchange_->FieldByName("Format").AsString());
    return names;
}

std::string TStandardExchange::CurrentFormat() const {
    if (!exchange_->Active() || exchange_->IsEmpty()) return std::string();
    return exchange_->FieldByName("Format").AsString();
}

bool TStandardExchange::FormatBool(const char* column) const {
    if (!exchange_->Active() || exchange_->IsEmpty()) return false;
    const TField& f = exchange_->FieldByName(column);
    return !f.IsNull() && f.AsBoolean();
}

void TStandardExchange::Report(TMsgDlgType type, const std::string& text) {
    messages_.push_back({type, text});
    if (!Visible) return;
    if (type == TMsgDlgType::mtError)
        ShowError(text);
    else
        ShowInformation(text);
}

void TStandardExchange::ReportResult(const std::string& result, const std::vector<std::string>& details) {
    messages_.push_back({TMsgDlgType::mtInformation, result});
    std::string text = result;
    for (size_t i = 0; i < details.size(); ++i) {
        messages_.push_back({TMsgDlgType::mtWarning, details[i]});
        text += (i == 0 ? "\n\n" : "\n") + details[i];
    }
    if (Visible) ShowInformation(text);
}

void TStandardExchange::Refuse(const std::string& text) {
    refusal_ = text;
    Abort();
}

std::string TStandardExchange::Key() const { return KeyProvider ? KeyProvider() : std::string(); }

void TStandardExchange::SetFileName(const std::string& name) {
    fileName_ = name;
    if (fileName_ == lastChecked_ && !lastChecked_.empty()) return;
    lastChecked_ = fileName_;
    refusal_.clear();
    checkPassed_ = false;
    try {
        CreateExchangeFile();
        CheckFile();
        checkPassed_ = true;
    } catch (const Exception& e) {
        // A dialog shows nothing here; the reason stays readable for whoever wants it.
        if (refusal_.empty() && !dynamic_cast<const EAbort*>(&e)) refusal_ = e.Message();
    }
    FreeExchangeFile();
}

std::string TStandardExchange::GetFileName() const { return fileName_; }

bool TStandardExchange::SelectFormat(const std::string& formatName) {
    return exchange_->Locate("Format", Variant(formatName), loCaseInsensitive);
}

std::string TStandardExchange::GetFileFilter() {
    std::string filter;
    const TKeepPosition keep(*exchange_);
    for (exchange_->First(); !exchange_->Eof(); exchange_->Next()) {
        const std::string ext = exchange_->FieldByName("Extension").AsString();
        if (!filter.empty()) filter += "|";
        filter += exchange_->FieldByName("Format").AsString() + " (*." + ext + ")|*." + ext;
    }
    if (!filter.empty()) filter += "|";
    return filter + Tr("All files (*.*)") + "|*.*";
}

TDateTime TStandardExchange::GetFileDate() const {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(fileName_, ec);
    if (ec) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(time).time_since_epoch())
                             .count();
    // Day numbers count from 30 December 1899, 25569 days before 1 January 1970.
    return 25569.0 + static_cast<double>(seconds) / 86400.0;
}

void TStandardExchange::FreeExchangeFile() {
    if (file_) {
        try {
            file_->Close();
        } catch (const Exception&) {
            // A file that cannot be flushed was reported by the run that wrote it.
        }
    }
    file_ = nullptr;
    fileObject_.reset();
}

void TStandardExchange::CreateExchangeFile() {
    FreeExchangeFile();
    if (!exchange_->Active() || exchange_->IsEmpty()) return;
    const std::string className = exchange_->FieldByName("Class").AsString();
    if (className.empty()) return;
    if (!IsComponentClassRegistered(className)) throw Exception(Format(Tr(SUnknownClass), className));
    fileObject_ = CreateComponentByClassName(className);
    file_ = dynamic_cast<TNlFlexFile*>(fileObject_.get());
    if (file_) {
        file_->Name = "ExchangeFile";
        file_->FileName = openPath_.empty() ? lastChecked_ : openPath_;
        file_->SetSchemeData(scheme_.get());
    }
    ApplyFormat();
}

void TStandardExchange::ApplyFormat() {
    if (!file_) return;
    file_->OEM = FormatBool("OEM");
    file_->DateFormat = exchange_->FieldByName("Date format").AsString();
    if (file_->DateFormat.empty()) file_->DateFormat = "yyyymmdd";
    file_->EncryptionKey = FormatBool("Encrypted") && !SealsFile() ? Key() : std::string();
}

bool TStandardExchange::FormatScrambled() const {
    if (!exchange_->Active() || exchange_->IsEmpty()) return false;
    return exchange_->FieldByName("Class").AsString() == kScrambledFlexFileClass;
}

void TStandardExchange::InitNames() {
    category_.clear();
    section_.clear();
}

void TStandardExchange::FileNameSetting(bool load) {
    if (section_.empty()) return;
    TSVSettings& settings = Settings();
    if (load) {
        const std::string machine = settings.ReadString(section_, "FileName", fileName_, false);
        SetFileName(settings.ReadString(section_, "FileName", machine, true));
    } else {
        settings.WriteString(section_, "FileName", fileName_, true);
    }
}

void TStandardExchange::CheckFile() {
    if (fileName_.empty()) Abort();
}

std::string TStandardExchange::GetGaugeCaption() const { return std::string(); }

std::unique_ptr<TNlGauge> TStandardExchange::CreateGauge() {
    return std::make_unique<TNlGauge>(Tr(GetGaugeCaption().c_str()));
}

void TStandardExchange::UpdateGauge() {
    if (gauge_) gauge_->Step(Position, IntToStr(Position) + "/" + IntToStr(Total));
}

void TStandardExchange::StepRecord() {
    Prompt().ProcessMessages();
    ++Position;
    UpdateGauge();
}

void TStandardExchange::HandleRecord() {
    if (gauge_ && gauge_->Stopped()) {
        stopped_ = true;
        Abort();
    }
    if (!AcceptRecord()) return;
    try {
        ProcessRecord();
        ++Handled;
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        HandleError(e);
    }
}

void TStandardExchange::HandleError(const Exception& error) {
    if (dynamic_cast<const ESkipRecord*>(&error)) {
        StepRecord();
        return;
    }
    throw Exception(Format(Tr(SExchangeError), error.Message(), Handled));
}

void TStandardExchange::RunExchange() {
    ownGauge_ = CreateGauge();
    gauge_ = ownGauge_.get();
    gauge_->BeginLevel("", Total);
    Position = 0;
    Handled = 0;
    stopped_ = false;
    gauge_->Show();
    auto closeGauge = [this] {
        if (!gauge_) return;
        gauge_->EndLevel();
        gauge_->Hide();
        gauge_ = nullptr;
        ownGauge_.reset();
    };
    const TScopeExit gaugeClosed(closeGauge);
    bool completed = false;
    {
        // Whatever happens in the run, its finishing steps and the result still come; an error
        // of the finishing steps does not hide the run's own.
        const TScopeExit finish([&] {
            AfterExchange();
            if (completed) CompleteRun();
            closeGauge();
            ShowResult();
        });
        BeforeExchange();
        Position = 1;
        DoExchange();
        completed = true;
    }
}

void TStandardExchange::Execute() {
    messages_.clear();
    stopped_ = false;
    const TScopeExit freed([this] { FreeExchangeFile(); });
    CreateExchangeFile();
    if (Visible) FileNameSetting(false);
    try {
        RunExchange();
        AfterRun();
    } catch (const EAbort&) {
        // Stop, or a question answered with No: the run ends without a message.
    }
}

// ---- TStandardImport ----------------------------------------------------------------------------

void TStandardImport::InitNames() {
    TStandardExchange::InitNames();
    section_ = "Import";
}

void TStandardImport::OpenFile() {
    if (!file_) return;
    file_->ReadOnly = true;
    file_->Open();
    if (!file_->Active()) Abort();
}

void TStandardImport::CheckFile() {
    RecordCountShown = 0;
    TStandardExchange::CheckFile();
    if (!IsRegularFile(lastChecked_)) Refuse(Format(Tr(SFileMissing), lastChecked_));
    OpenSealedInput();
    DetectFormat();
    ApplyFormat();
    OpenFile();
    const TScopeExit closed([this] {
        if (file_) file_->Close();
    });
    if (!file_) return;
    if (Internal()) {
        file_->First();
        // The header's own number is read strictly: a count that is not one cannot vouch for
        // the file.
        const TField* count = file_->FindTypeField("Count");
        const TFlexSchemeField* countField = count ? file_->Schemes()->SchemeFieldOf(*count) : nullptr;
        double value = 0;
        const int counted = countField && countField->TryParseNumber(file_->FieldText("Count"), value) && value >= 0 &&
                                    value <= 2147483647.0
                                ? static_cast<int>(value)
                                : -1;
        const int lines = CheckLines();
        if (counted > lines || counted < 0) Refuse(Format(Tr(SCutShort), lastChecked_, counted, lines));
        if (counted != lines) Refuse(Format(Tr(SLongerThanHeader), lastChecked_, counted, lines));
        Total = counted;
    } else {
        CheckLines();
        Total = file_->RecordCount();
    }
    RecordCountShown = Total;
}

void TStandardImport::OpenSealedInput() {
    sealedInput_ = false;
    plainInput_.Reset();
    openPath_.clear();
    std::string bytes;
    {
        const TFileDescriptor fd(::open(lastChecked_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) Refuse(Format(Tr(SCannotOpenFile), lastChecked_));
        char magic[kSealedMagic.size()] = {};
        if (::pread(fd.Get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
            !IsSealed(std::string_view(magic, sizeof magic)))
            return;
        if (!ReadAll(fd.Get(), bytes)) Refuse(Format(Tr(SCannotOpenFile), lastChecked_));
    }
    std::string plain;
    int version = 0;
    switch (Unseal(bytes, Key(), plain, version)) {
    case TUnsealFault::None: break;
    case TUnsealFault::NewerVersion: Refuse(Format(Tr(SSealedVersion), lastChecked_, version));
    case TUnsealFault::Refused: Refuse(Format(Tr(SSealedRefused), lastChecked_));
    }
    const TScopeExit wiped([&plain] { Wipe(plain); });
    std::string name;
    TFileDescriptor memory = MemoryFile(name);
    if (!memory.Valid() || !WriteAll(memory.Get(), plain)) Refuse(Format(Tr(SCannotOpenFile), lastChecked_));
    plainInput_ = std::move(memory);
    openPath_ = name;
    sealedInput_ = true;
}

int TStandardImport::CheckLines() {
    int lines = 0;
    for (file_->First(); !file_->Eof(); file_->Next()) {
        ++lines;
        const std::string fault = file_->LineFault();
        if (!fault.empty()) Refuse(Format(Tr(SBadLine), lines, lastChecked_, fault));
    }
    return lines;
}

TNlFlexFile& TStandardImport::OpenForReading() {
    FreeExchangeFile();
    lastChecked_ = fileName_;
    refusal_.clear();
    TStandardExchange::CheckFile();
    if (!IsRegularFile(lastChecked_)) Refuse(Format(Tr(SFileMissing), lastChecked_));
    OpenSealedInput();
    DetectFormat();
    ApplyFormat();
    OpenFile();
    if (!file_) Abort();
    return *file_;
}

void TStandardImport::DetectFormat() {
    otherCategory_.clear();
    headerLength_ = 0;
    detected_ = false;
    bool found = false;
    // A sealed file is read by the encrypting formats, which do not scramble; a file that is not
    // sealed, by a scrambling format where the category has one (else by the encrypting ones,
    // which read the scrambled files of earlier versions).
    bool scrambling = false;
    for (Exchange().First(); !Exchange().Eof(); Exchange().Next()) scrambling = scrambling || FormatScrambled();
    for (Exchange().First(); !Exchange().Eof() && !found; Exchange().Next()) {
        if (sealedInput_ ? FormatScrambled() : scrambling && FormatEncrypted() && !FormatScrambled()) continue;
        try {
            CreateExchangeFile();
            if (!file_) continue;
            OpenFile();
            const TScopeExit closed([this] { file_->Close(); });
            if (const TFlexScheme* header = file_->Schemes()->FindScheme("0"))
                headerLength_ = std::max(headerLength_, header->RecordLength());
            file_->First();
            CheckHeader();
            found = true;
        } catch (const Exception&) {
            // This format does not read the file; the next one may.
        }
        if (found) break;
    }
    if (found) {
        detected_ = true;
        return;
    }
    if (!defaultFormat_.empty()) {
        SelectFormat(defaultFormat_);
        CreateExchangeFile();
        return;
    }
    if (!otherCategory_.empty()) Refuse(Format(Tr(SOtherCategory), lastChecked_, otherCategory_, category_));
    const int first = FirstLineLength(lastChecked_, 4096);
    if (headerLength_ > 0 && first == headerLength_) Refuse(Format(Tr(SOtherPassword), lastChecked_));
    Refuse(Format(Tr(SNotExchangeFile), lastChecked_));
}

void TStandardImport::CheckHeader() {
    if (!file_ || file_->Eof() || file_->RecordType() != "0") Abort();
    if (const TField* source = file_->FindTypeField("Source")) source_ = source->AsString();
    const TField* id = file_->FindTypeField("File id");
    if (!id || id->AsString() != "SVX") Abort();
    const TField* scheme = file_->FindTypeField("Scheme");
    const std::string category = scheme ? Trim(scheme->AsString()) : std::string();
    if (category != category_) {
        if (!category.empty()) otherCategory_ = category;
        Abort();
    }
}

void TStandardImport::StepRecord() {
    if (file_ && file_->Active()) file_->Next();
    TStandardExchange::StepRecord();
}

void TStandardImport::RunExchange() {
    // The file may have changed since it was chosen: nothing is read into the database from a
    // file that does not pass the check now.
    try {
        CheckFile();
    } catch (const Exception& e) {
        if (refusal_.empty() && !dynamic_cast<const EAbort*>(&e)) refusal_ = e.Message();
        if (!refusal_.empty()) Report(TMsgDlgType::mtError, refusal_);
        Abort();
    }
    try {
        OpenFile();
    } catch (const Exception&) {
        Report(TMsgDlgType::mtError, Format(Tr(SCannotOpenFile), lastChecked_));
        Abort();
    }
    lastErrorLine_ = -1;
    const TScopeExit closed([this] {
        if (file_) file_->Close();
    });
    TStandardExchange::RunExchange();
}

void TStandardImport::DoExchange() {
    if (!file_) return;
    file_->First();
    while (!file_->Eof()) HandleRecord();
}

void TStandardImport::HandleRecord() {
    if (file_ && Internal() && file_->RecordType() == "0") {
        StepRecord();
        return;
    }
    TStandardExchange::HandleRecord();
}

void TStandardImport::HandleError(const Exception& error) {
    const int64_t line = file_ && !file_->Eof() ? file_->GetBookmark().Position : -1;
    try {
        TStandardExchange::HandleError(error);
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        // The same line failing again would fail for ever: it is passed over.
        if (line >= 0 && line == lastErrorLine_) {
            lastErrorLine_ = -1;
            StepRecord();
            return;
        }
        lastErrorLine_ = line;
        Report(TMsgDlgType::mtError, e.Message());
    }
}

void TStandardImport::ShowResult() { ReportResult(SubjectCountText(Handled, SSubjectRead, SSubjectsRead), {}); }

// ---- TStandardExport ----------------------------------------------------------------------------

namespace {

bool IsTempSuffix(std::string_view text) {
    if (text.size() != 6) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The hidden temporary name beside the target: "." + its file name + "." + six letters or
// digits, as mkstemp makes them.
std::string TempNameBeside(const std::filesystem::path& target) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno != EINTR) throw Exception(std::strerror(errno));
        if (n > 0) got += static_cast<size_t>(n);
    }
    std::string suffix;
    for (const unsigned char r : random) suffix += alphabet[r % 62];
    const std::string name = "." + target.filename().string() + "." + suffix;
    return target.has_parent_path() ? (target.parent_path() / name).string() : name;
}

// Makes the folder's entries durable (a new name in it); failures leave the name as it is.
void SyncFolder(const std::filesystem::path& file) {
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const TFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) (void)::fsync(fd.Get());
}

}  // namespace

int RemoveExportLeftovers(const std::string& folder, const std::vector<std::string>& extensions) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // "." + target + "." + six characters, the target's name ending in a known extension.
        if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') continue;
        if (!IsTempSuffix(std::string_view(name).substr(name.size() - 6))) continue;
        const std::string target = name.substr(1, name.size() - 8);
        bool known = false;
        for (const std::string& ext : extensions)
            if (!ext.empty() && target.size() > ext.size() + 1 &&
                target.compare(target.size() - ext.size() - 1, std::string::npos, "." + ext) == 0)
                known = true;
        if (!known) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

void TStandardExport::InitNames() {
    TStandardExchange::InitNames();
    section_ = "Export";
}

void TStandardExport::DoCreate() {
    TStandardExchange::DoCreate();
    TSVSettings& settings = Settings();
    const std::string machine = settings.ReadString(section_, "FileFormat", "", false);
    const std::string remembered = settings.ReadString(section_, "FileFormat", machine, true);
    if (remembered.empty() || !SelectFormat(remembered)) {
        Exchange().First();
        SelectFormat(CurrentFormat());
    }
    // Exports killed under the earlier scheme left the patients' data in hidden files here.
    std::vector<std::string> extensions;
    {
        const TKeepPosition keep(Exchange());
        for (Exchange().First(); !Exchange().Eof(); Exchange().Next())
            extensions.push_back(Exchange().FieldByName("Extension").AsString());
    }
    std::string folder = std::filesystem::path(fileName_).parent_path().string();
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = home && *home ? home : ".";
    }
    RemoveExportLeftovers(folder, extensions);
}

bool TStandardExport::SelectFormat(const std::string& formatName) {
    if (!TStandardExchange::SelectFormat(formatName)) return false;
    const std::string ext = Exchange().FieldByName("Extension").AsString();
    if (!ext.empty() && !fileName_.empty()) {
        std::filesystem::path name(fileName_);
        name.replace_extension("." + ext);
        SetFileName(name.string());
    }
    return true;
}

void TStandardExport::StepRecord() {
    ++sourceIndex_;
    TStandardExchange::StepRecord();
}

void TStandardExport::RunExchange() {
    target_ = lastChecked_;
    placed_ = false;
    temp_.clear();
    unnamed_.Reset();
    plainOutput_.Reset();
    auto removeTemp = [this] {
        plainOutput_.Reset();
        // A file without a name goes with its descriptor.
        if (!temp_.empty() && !unnamed_.Valid()) ::unlink(temp_.c_str());
        unnamed_.Reset();
        temp_.clear();
    };
    const std::string cannotOpen = Format(Tr(SCannotOpenExportFile), target_);
    // Plain text is never the silent default: a remembered choice of it is confirmed each time.
    if (file_ && !FormatEncrypted() && !PlainTextAccepted) {
        if (!Visible) throw Exception(Format(Tr(SPlainTextRefused), CurrentFormat()));
        if (!ConfirmYesNo(Format(Tr(SPlainTextQuestion), CurrentFormat()), false)) Abort();
    }
    try {
        if (!file_) throw Exception(Format(Tr(SCannotOverride), target_));
        struct stat st {};
        const bool exists = ::stat(target_.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) throw Exception(Format(Tr(SCannotOverride), target_));
        if (exists && Visible && !ConfirmYesNo(Format(Tr(SOverride), target_), true)) Abort();
        // The new file is written in the target's folder and put in its place when complete, so
        // the old one is never emptied before the new one exists. It has no name until then: a
        // run that is killed leaves nothing of the patients' data.
        const std::filesystem::path target(target_);
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
        TFileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.Valid()) {
            // The flex file opens it again by this name; the name is also how it is linked.
            const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.Get());
            if (::access(byDescriptor.c_str(), R_OK | W_OK) == 0) {
                temp_ = byDescriptor;
            } else {
                fd.Reset();
            }
        }
        if (!fd.Valid()) {
            // A file system without O_TMPFILE (or no /proc): a hidden temporary file beside it.
            std::string pattern =
                (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
            if (!target.has_parent_path()) pattern = "." + target.filename().string() + ".XXXXXX";
            fd.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
            if (!fd.Valid()) throw Exception(Format(Tr(SCannotOverride), target_));
            temp_ = pattern;
        }
        // A replaced file keeps who may read it; a new one is private (it holds patient data).
        if (exists) (void)::fchmod(fd.Get(), st.st_mode & 07777);
        if (temp_.rfind("/proc/self/fd/", 0) == 0) unnamed_ = std::move(fd);
        file_->FileName = temp_;
        if (SealsFile()) {
            // The lines go into memory; only their sealed form reaches the disk.
            std::string name;
            plainOutput_ = MemoryFile(name);
            if (!plainOutput_.Valid()) throw Exception(Format(Tr(SCannotOverride), target_));
            file_->FileName = name;
        }
        file_->ReadOnly = false;
        file_->Open();
        if (!file_->Active()) Abort();
        // The open file keeps its name for messages only: they name the file the user chose.
        file_->FileName = target_;
    } catch (const Exception&) {
        removeTemp();
        throw Exception(cannotOpen);
    }
    const TScopeExit cleaned([this, removeTemp] {
        if (file_) file_->Close();
        if (!placed_) removeTemp();
    });
    sourceIndex_ = 0;
    {
        SetBusyCursor(true);
        const TScopeExit idle([] { SetBusyCursor(false); });
        Total = SourceCount();
    }
    TStandardExchange::RunExchange();
}

void TStandardExport::BeforeExchange() {
    if (!file_ || !Internal()) return;
    file_->Append();
    TNlFlexFile::SetRecordType(*file_, "0");
    file_->TypeFieldByName("File id").SetAsString("SVX");
    file_->TypeFieldByName("Version").SetAsFloat(1.01);
    file_->TypeFieldByName("Scheme").SetAsString(category_);
    file_->TypeFieldByName("Source").SetAsString("VELTO");
    file_->TypeFieldByName("Producer").SetAsString("***");
    file_->TypeFieldByName("Date").SetAsDateTime(Date());
    file_->TypeFieldByName("Time").SetAsString(FormatDateTime("hhnnss", Now()));
    file_->Post();
}

void TStandardExport::DoExchange() {
    for (sourceIndex_ = 0; sourceIndex_ < SourceCount();) {
        HandleRecord();
        StepRecord();
    }
}

void TStandardExport::HandleError(const Exception& error) {
    if (dynamic_cast<const ESkipRecord*>(&error)) return;
    TStandardExchange::HandleError(error);
}

void TStandardExport::AfterExchange() {
    if (!file_ || !file_->Active() || !Internal()) return;
    const int lines = file_->RecNo();
    file_->First();
    try {
        file_->Edit();
        file_->TypeFieldByName("Count").SetAsFloat(lines);
        file_->Post();
    } catch (const Exception&) {
        throw Exception(Tr(SDiskFull));
    }
}

void TStandardExport::CompleteRun() {
    if (!file_) return;
    file_->Close();
    if (plainOutput_.Valid()) {
        std::string plain;
        const TScopeExit wiped([&plain] { Wipe(plain); });
        if (!ReadAll(plainOutput_.Get(), plain)) throw Exception(Format(Tr(SCannotOverride), target_));
        const std::string sealed = Seal(plain, Key());
        const TFileDescriptor named(unnamed_.Valid() ? -1 : ::open(temp_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        const int fd = unnamed_.Valid() ? unnamed_.Get() : named.Get();
        if (fd < 0 || !WriteAll(fd, sealed)) {
            if (errno == ENOSPC) throw EDatabaseError(Format(Tr(SFlexDiskFull), target_));
            throw Exception(Format(Tr(SCannotOverride), target_));
        }
        plainOutput_.Reset();
    }
    if (unnamed_.Valid()) {
        if (::fsync(unnamed_.Get()) != 0) throw Exception(Format(Tr(SCannotOverride), target_));
        // A name of its own first, then over the target: rename replaces it in one step, which
        // linking onto an existing name cannot.
        std::string named;
        for (int attempt = 0; named.empty(); ++attempt) {
            std::string candidate = TempNameBeside(target_);
            if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = std::move(candidate);
            } else if (errno != EEXIST || attempt > 100) {
                throw Exception(Format(Tr(SCannotOverride), target_));
            }
        }
        if (::rename(named.c_str(), target_.c_str()) != 0) {
            ::unlink(named.c_str());
            throw Exception(Format(Tr(SCannotOverride), target_));
        }
        unnamed_.Reset();
    } else {
        const TFileDescriptor fd(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid() || ::fsync(fd.Get()) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0)
            throw Exception(Format(Tr(SCannotOverride), target_));
    }
    SyncFolder(target_);
    temp_.clear();
    placed_ = true;
}

void TStandardExport::ShowResult() {
    if (placed_) ReportResult(SubjectCountText(Handled, SSubjectCopied, SSubjectsCopied), {});
}

void TStandardExport::AfterRun() { Settings().WriteString(section_, "FileFormat", CurrentFormat(), true); }

void TStandardExport::CopyDateField(TField& target, const TField& source) {
    if (source.IsNull()) {
        target.Clear();
        return;
    }
    // The file holds days; a time of day in the database is not part of the date.
    const double day = std::floor(source.AsDateTime());
    target.SetAsDateTime(day);
    if (target.IsNull() || target.AsDateTime() != day) target.SetAsVariant(source.Value());
}

}  // namespace velto
