// The exchange run every exchange of the program is built on: the table of exchange formats of a
// category and their field layouts, the file object a format names, the file name remembered in
// the user's settings, the progress gauge with its Stop button, and a fixed sequence of hooks
// that the concrete exchanges fill in (prepare, process record after record, finish, report).
// TStandardImport reads files that carry the program's header line "0"; TStandardExport writes
// them into a file without a name in the target's folder that takes the target's place only when
// complete, so that an export killed half-way leaves nothing of the patients' data behind.
//
// The engine holds no window. A dialog drives it: options in (file name, format, Visible),
// counts and messages out (Position, Total, Handled, Refusal, Messages). While Visible is set,
// questions and message boxes go through the installed prompt as the dialogs show them; every
// message is also kept in Messages so that headless callers can print it.
#pragma once

#include "core/base/Component.h"
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/NlGauge.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/data/DataSource.h"
#include "core/db/SVTable.h"
#include "exchange/NlFlexFile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto {

// The fixed texts of the exchange runs (translated before use).
inline constexpr const char* SExchangeError = "Exchange error: %s\r%d records handled.";
inline constexpr const char* SCannotOpenFile = "Cannot open file %s";
inline constexpr const char* SCannotOpenExportFile = "Cannot open export file: %s";
inline constexpr const char* SCannotOverride = "Cannot override %s";
inline constexpr const char* SOverride = "Override \"%s\"?";
inline constexpr const char* SDiskFull = "Warning: Disk full. Nothing written.";
// An export in a format that does not encrypt: asked every time in a dialog, refused elsewhere
// unless the caller chose it for this export.
inline constexpr const char* SPlainTextQuestion =
    "The format \"%s\" writes the patients' data in plain text: anyone who gets hold of the file can read it. "
    "Export in plain text?";
inline constexpr const char* SPlainTextRefused =
    "The format \"%s\" writes the patients' data in plain text; it is used only when chosen for the export at hand.";
inline constexpr const char* SSubjectsRead = "%d subjects read";
inline constexpr const char* SSubjectsCopied = "%d subjects copied";
inline constexpr const char* SSubjectRead = "%d subject read";
inline constexpr const char* SSubjectCopied = "%d subject copied";
inline constexpr const char* SUnknownClass = "Unknown class: %s";
// The open dialogs' filters of the import dialogs (the base one's, and the patient import's).
inline constexpr const char* SImportFileFilter = "Solvane data filer (*.svx)|*.svx";
inline constexpr const char* SPatientImportFileFilter = "Solvane data files (*.svx)|*.svx";
// Why a file is refused before anything is read from it into the database.
inline constexpr const char* SFileMissing = "The file %s does not exist.";
inline constexpr const char* SNotExchangeFile = "The file %s is not an exchange file of this program.";
inline constexpr const char* SOtherCategory = "The file %s holds data of the kind \"%s\", not \"%s\".";
inline constexpr const char* SOtherPassword =
    "The file %s is scrambled with another installation's database password.";
inline constexpr const char* SCutShort = "The file %s is cut short: its header counts %d lines, the file holds %d.";
inline constexpr const char* SLongerThanHeader =
    "The file %s does not end where its header says: its header counts %d lines, the file holds %d.";
inline constexpr const char* SBadLine = "Line %d of the file %s cannot be read: %s.";
inline constexpr const char* SSealedRefused =
    "The file %s cannot be decrypted: it is encrypted with another installation's database password, or it was "
    "changed or cut short after it was written.";
inline constexpr const char* SSealedVersion = "The file %s is encrypted in a way this program does not know (version %d).";

// The class name of the exchange formats that write the earlier scrambled records instead of an
// encrypted file (a flex file like any other; only the export tells them apart).
inline constexpr const char* kScrambledFlexFileClass = "TNlScrambledFlexFile";

// The translated count line of a run: the singular text (SSubjectRead, SSubjectCopied) for one
// subject, the plural one for any other number.
std::string SubjectCountText(int count, const char* one, const char* many);

// Removes, in that folder, what exports that were killed half-way left there under their
// temporary names: regular files of the current user named "." + the target's file name + "."
// + six letters or digits, where the target's name ends in "." + one of the extensions.
// Nothing else is touched; a folder that cannot be read is passed over. Returns how many went.
int RemoveExportLeftovers(const std::string& folder, const std::vector<std::string>& extensions);

// One message of a run: an error box or an information box of the dialog.
struct TExchangeMessage {
    TMsgDlgType Type = TMsgDlgType::mtInformation;
    std::string Text;
};

class TStandardExchange : public TComponent {
public:
    explicit TStandardExchange(TComponent* owner = nullptr);
    // Frees the file object and the gauge; closes the format tables.
    ~TStandardExchange() override;

    // The construction steps that need the overrides (InitNames and the remembered file name):
    // call once after constructing. Opens the format tables of the model database (raises the
    // table layer's errors when they cannot be read).
    virtual void DoCreate();

    // ---- options ----
    // A dialog shows the run: questions and message boxes go through the prompt, the file name
    // is saved at the run. Off, nothing is asked (an existing export file is replaced).
    bool Visible = false;
    // The key of encrypted formats; the installation's database password unless replaced.
    std::function<std::string()> KeyProvider;
    // The caller chose a format without encryption for this run (veltotool's --plain-text);
    // otherwise an export in such a format asks every time (Visible) or is refused.
    bool PlainTextAccepted = false;

    // ---- state and results ----
    const std::string& Category() const { return category_; }
    const std::string& Section() const { return section_; }
    int Position = 0;  // progress steps taken
    int Total = 0;     // expected steps
    int Handled = 0;   // records processed without error
    // The current name passed CheckFile (a dialog's OK button is enabled exactly then).
    bool CheckPassed() const { return checkPassed_; }
    // Why the last check failed, when the engine can tell; empty for a silent failure.
    const std::string& Refusal() const { return refusal_; }
    // The messages of the last run, in order (errors, warnings, the result).
    const std::vector<TExchangeMessage>& Messages() const { return messages_; }
    // True when the last run ended because Stop was pressed.
    bool Stopped() const { return stopped_; }

    TSVTable& Exchange() { return *exchange_; }
    TSVTable& Scheme() { return *scheme_; }
    // The exchange file object while a check or run has one; nullptr otherwise.
    TComponent* FileObject() const { return fileObject_.get(); }
    TNlFlexFile* File() const { return file_; }
    // The names of the formats of the category, in table order.
    std::vector<std::string> FormatNames();
    // "Format" of the current format row ("" without one).
    std::string CurrentFormat() const;
    // The current format encrypts what it writes (sealed or, in a scrambled format, scrambled).
    bool FormatEncrypted() const { return FormatBool("Encrypted"); }
    // The current format writes the earlier scrambled records (kScrambledFlexFileClass).
    bool FormatScrambled() const;

    // ---- the hooks, in their slot order ----
    // Takes the name as the combo box text; a name that differs from the one checked last is
    // checked (CreateExchangeFile, CheckFile) and CheckPassed says how that went.
    virtual void SetFileName(const std::string& name);
    virtual std::string GetFileName() const;
    // Moves to the format of that name (ignoring case); false when the category has none.
    virtual bool SelectFormat(const std::string& formatName);
    // "Name (*.ext)|*.ext" per format, joined by "|", then "All files (*.*)|*.*".
    virtual std::string GetFileFilter();
    // The file's modification time; 0 when it is absent.
    virtual TDateTime GetFileDate() const;
    // A new file object of the current format's class ("Unknown class: %s" when not
    // registered; none for an empty class), on the last checked name, then ApplyFormat.
    virtual void CreateExchangeFile();
    // Code page, date format and key of the current format onto the flex file. The key is asked
    // for only when the format is encrypted and its records are scrambled (not when the whole
    // file is sealed, see SealsFile).
    virtual void ApplyFormat();
    // Sets the category and the settings section; empty in the base.
    virtual void InitNames();
    // Loads or saves the remembered file name ("FileName" of the section): it holds patients'
    // initials and birth dates, so it is the user's; the machine's value is only the default.
    virtual void FileNameSetting(bool load);
    // An empty name aborts silently.
    virtual void CheckFile();
    virtual std::string GetGaugeCaption() const;
    virtual std::unique_ptr<TNlGauge> CreateGauge();
    virtual void UpdateGauge();
    // Lets the prompt process messages, counts a step and updates the gauge.
    virtual void StepRecord();
    virtual void BeforeExchange() {}
    virtual void DoExchange() {}
    virtual void AfterExchange() {}
    virtual void ShowResult() {}
    virtual bool AcceptRecord() { return true; }
    // Stop pressed: the run aborts silently. Otherwise ProcessRecord, counted in Handled when it
    // succeeds; an error goes to HandleError.
    virtual void HandleRecord();
    virtual void ProcessRecord() {}
    // ESkipRecord costs one StepRecord; any other error is raised again as
    // "Exchange error: %s\r%d records handled.".
    virtual void HandleError(const Exception& error);
    // Gauge level, BeforeExchange, DoExchange and, whatever happens, AfterExchange, the gauge
    // closed and ShowResult.
    virtual void RunExchange();
    virtual void AfterRun() {}

    // The OK button: the file object, the file name saved (when Visible), RunExchange and
    // AfterRun; the file object is freed whatever happens. A stop ends it silently (Stopped);
    // other errors are raised to the caller.
    void Execute();

protected:
    // Keeps the message and shows it through the prompt while Visible.
    void Report(TMsgDlgType type, const std::string& text);
    // Keeps the result (information) and its details (warnings) and, while Visible, shows them
    // together in one information box.
    void ReportResult(const std::string& result, const std::vector<std::string>& details);
    // Remembers why the check fails and aborts it silently.
    [[noreturn]] void Refuse(const std::string& text);
    // Run after AfterExchange when DoExchange completed, before ShowResult; nothing here.
    virtual void CompleteRun() {}
    void FreeExchangeFile();
    std::string Key() const;
    // The file is sealed as a whole (see SealedFile.h), so its lines are not scrambled.
    virtual bool SealsFile() const { return false; }
    std::string openPath_;  // where the flex file reads or writes, when not the chosen name
    bool FormatBool(const char* column) const;

    std::string category_;
    std::string section_;
    std::string fileName_;     // the combo box text
    std::string lastChecked_;  // the name checked last
    bool checkPassed_ = false;
    bool stopped_ = false;
    std::string refusal_;
    std::vector<TExchangeMessage> messages_;
    TNlGauge* gauge_ = nullptr;
    std::unique_ptr<TNlGauge> ownGauge_;
    std::unique_ptr<TComponent> fileObject_;
    TNlFlexFile* file_ = nullptr;

private:
    std::unique_ptr<TSVTable> exchange_, scheme_;
    std::unique_ptr<TDataSource> exchangeSource_;
};

class TStandardImport : public TStandardExchange {
public:
    using TStandardExchange::TStandardExchange;

    // The header's "Source" of the file checked or read last.
    const std::string& Source() const { return source_; }
    // What the dialog's count label shows after a check ("0" after a failed one).
    int RecordCountShown = 0;

    void InitNames() override;
    // The base check; the file must exist; DetectFormat; ApplyFormat; Total from the header's
    // "Count" (internal formats, which must match the lines the file holds) or the record
    // count. A refused file leaves Refusal saying why.
    void CheckFile() override;
    std::string GetGaugeCaption() const override { return "Importing"; }
    // The file moves to its next line first.
    void StepRecord() override;
    // The first format of the category whose header passes CheckHeader becomes current.
    virtual void DetectFormat();
    // The current line is a header "0" with "File id" "SVX" and the category as "Scheme".
    virtual void CheckHeader();
    // The file object of the first format that reads the current name, opened for reading (for
    // looking into a file that a check may still refuse); the silent abort when none reads it.
    TNlFlexFile& OpenForReading();
    // The file is sealed, or the format found reads it with a key.
    bool FileEncrypted() const { return file_ && (sealedInput_ || !file_->EncryptionKey.empty()); }
    // The file checked or read last is sealed (opened with the key into memory).
    bool FileSealed() const { return sealedInput_; }
    // The table that receives the imported subjects; none here.
    virtual TDataSet* TargetDataSet() { return nullptr; }
    // Checks the file again (a refused file is reported and the run ends before anything is
    // read), opens it, runs the base sequence and closes the file whatever happens.
    void RunExchange() override;
    // From the first line to the end of the file: HandleRecord.
    void DoExchange() override;
    // A header line only costs a step.
    void HandleRecord() override;
    // The base handling; its error is reported and the import goes on from the line where it
    // happened; a line that fails a second time in a row is passed over.
    void HandleError(const Exception& error) override;
    void ShowResult() override;

protected:
    // Opens the exchange file for reading (the flex file read-only).
    void OpenFile();
    // Counts the lines of the open file; a line that is longer than any record of the format or
    // holds no text of its code page refuses the file, naming the line.
    int CheckLines();
    bool Internal() const { return FormatBool("Internal"); }
    bool SealsFile() const override { return sealedInput_; }
    // A sealed file is opened with the key into a file in memory that the flex file then reads;
    // a file that does not open is refused (SSealedRefused, SSealedVersion). Any other file is
    // read where it is.
    void OpenSealedInput();
    bool sealedInput_ = false;
    TFileDescriptor plainInput_;

    std::string source_;
    std::string defaultFormat_;
    bool detected_ = false;  // DetectFormat found a format in the last check

private:
    std::string otherCategory_;  // the "Scheme" of a header that passed all but the category
    int headerLength_ = 0;       // the header's record length in the formats tried
    int64_t lastErrorLine_ = -1;
};

class TStandardExport : public TStandardExchange {
public:
    using TStandardExchange::TStandardExchange;

    // The base steps, then the remembered format ("FileFormat" of the user's section, the
    // machine's as default) or the first of the category; then RemoveExportLeftovers in the
    // folder of the file name (the home folder for a name without one).
    void DoCreate() override;
    void InitNames() override;
    // The base selection; then the file name takes the format's extension.
    bool SelectFormat(const std::string& formatName) override;
    std::string GetGaugeCaption() const override { return "Exporting"; }
    void StepRecord() override;
    // A format without encryption, unless PlainTextAccepted, is asked about first (when Visible,
    // SPlainTextQuestion, No by default: No ends the run silently) or refused with the error
    // SPlainTextRefused. Asks before replacing an existing file (when Visible), writes into a new file without a
    // name in the target's folder (O_TMPFILE; where the file system has none, a hidden
    // temporary file beside the target) and runs the base sequence; the new file replaces the
    // target only when the run completed and is dropped otherwise, so an old file stays as it
    // was and a killed run leaves nothing. "Cannot open export file: %s" when the new file
    // cannot be made or opened.
    void RunExchange() override;
    // In an internal format, the header line (its "Count" follows in AfterExchange).
    void BeforeExchange() override;
    // From the first source record to the last: HandleRecord, StepRecord.
    void DoExchange() override;
    // A skipped record costs nothing more: the loop steps past it already (a second step would
    // leave the next record out of the file).
    void HandleError(const Exception& error) override;
    // The header's "Count" := the lines written ("Warning: Disk full. Nothing written." when it
    // cannot be stored).
    void AfterExchange() override;
    void ShowResult() override;
    // Saves the format's name ("FileFormat", user's settings).
    void AfterRun() override;

    // The records to export and where the loop stands: SourceCount records, the current one
    // being SourceIndex (0-based).
    virtual int SourceCount() = 0;
    int SourceIndex() const { return sourceIndex_; }
    // The target was replaced by the complete file in the last run.
    bool FilePlaced() const { return placed_; }

    // target := source's date; a target that reads back another date gets the raw value.
    static void CopyDateField(TField& target, const TField& source);

protected:
    bool Internal() const { return FormatBool("Internal"); }
    // An encrypted format that does not scramble seals the whole file: the lines are written
    // into memory and sealed into the file when complete.
    bool SealsFile() const override { return FormatEncrypted() && !FormatScrambled(); }
    TFileDescriptor plainOutput_;  // the lines of a file to be sealed
    // Closes the complete file and makes it durable, gives it a temporary name beside the
    // target and renames it over the target.
    void CompleteRun() override;

    int sourceIndex_ = 0;
    bool placed_ = false;
    std::string target_;  // the name the user chose
    std::string temp_;    // the name the file being written is opened by
    TFileDescriptor unnamed_;  // the file being written while it has no name (O_TMPFILE)
};

}  // namespace velto
