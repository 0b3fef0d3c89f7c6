// The archive's identity rules: century, sequence numbers, identity check, saving with the
// duplicate question, deleting and the closing rule.
#include "model/archive/PatientArchive.h"

#include "core/base/Exceptions.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/base/Translate.h"
#include "model/central/MediatorDM.h"
#include "model/journal/JournalModule.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velto {

namespace {

// The digits of the year in a typed date, read the way StrToDate reads it: parts separated by
// anything that is not a digit, or one run of digits cut by the widths of the format's parts.
// -1 when the text gives no year (the current year is taken then).
int TypedYearDigits(std::string_view typed, const std::string& format) {
    std::vector<std::string> groups;
    std::string run;
    for (const char c : typed) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            run += c;
        } else if (!run.empty()) {
            groups.push_back(run);
            run.clear();
        }
    }
    if (!run.empty()) groups.push_back(run);
    // The order of day, month and year in the format, and the widths of day and month.
    std::string order;
    size_t dayMonthWidth = 0;
    for (size_t i = 0; i < format.size();) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        size_t n = 1;
        while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
        if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos) {
            order += c;
            if (c != 'y') dayMonthWidth += n;
        }
        i += n;
    }
    if (groups.size() == 1) {
        const size_t digits = groups[0].size();
        return digits > dayMonthWidth ? static_cast<int>(digits - dayMonthWidth) : -1;
    }
    const size_t at = order.find('y');
    if (groups.size() < 3 || at == std::string::npos || at >= groups.size()) return -1;
    return static_cast<int>(groups[at].size());
}

}  // namespace

void TPatientArchive::NewPatient() {
    journal_.SetDiabetes(false);
    journal_.Patient().Insert();
}

std::optional<TDateTime> TPatientArchive::CenturyCorrection(std::string_view typed, TDateTime now) {
    TDateTime date = 0;
    if (!TryStrToDate(typed, date) || date <= now) return std::nullopt;
    // A year typed with four digits means what it says, even in the future.
    const int yearDigits = TypedYearDigits(typed, FormatSettings().ShortDateFormat);
    if (yearDigits < 1 || yearDigits > 2) return std::nullopt;
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    TDateTime earlier = 0;
    if (!TryEncodeDate(year - 100, month, day, earlier)) return std::nullopt;
    return earlier;
}

void TPatientArchive::FixBirthCentury(std::string_view typed) {
    try {
        const std::optional<TDateTime> corrected = CenturyCorrection(typed, Now());
        if (!corrected) return;
        TSVTable& patient = journal_.Patient();
        if (patient.State() == TDataSetState::dsBrowse) patient.Edit();
        patient.FieldByName("Birth date").SetAsDateTime(*corrected);
    } catch (const std::exception&) {
        // The field itself refuses what it cannot take when the record is posted.
    }
}

std::string TPatientArchive::NextSequenceId(TDateTime birthDate) {
    int next = 1;
    for (const TJournalModule::TPatientKey& other : journal_.PatientsBornOn(birthDate)) {
        const std::string sequence = Trim(other.SequenceId);
        next = std::max(next, sequence.empty() ? 1 : StrToInt(sequence) + 1);
    }
    if (next > 9999) throw Exception(Format(TranslateText("No free sequence id for the birth date %s."), DateToStr(birthDate)));
    return PadLeft(std::to_string(next), 4, '0');
}

void TPatientArchive::AssignSequenceId() {
    TSVTable& patient = journal_.Patient();
    const std::string next = NextSequenceId(patient.FieldByName("Birth date").AsDateTime());
    if (patient.State() == TDataSetState::dsBrowse) patient.Edit();
    patient.FieldByName("Sequence id").SetAsString(next);
}

void TPatientArchive::CheckPatientId() {
    if (!journal_.ValidateIdentity()) throw Exception(TranslateText("Invalid patient id"));
}

TPatientSaveOutcome TPatientArchive::SavePatient() {
    TSVTable& patient = journal_.Patient();
    if (patient.State() == TDataSetState::dsBrowse) patient.Edit();
    try {
        patient.Post();
        return TPatientSaveOutcome::Saved;
    } catch (const EKeyViolation&) {
        const TModalResult answer = Prompt().MessageDlg(TranslateText("Patient ID already exists.\r\nGo to patient?"),
                                                        TMsgDlgType::mtConfirmation, mbYesNoCancel, mbYes);
        if (answer == mrNo) throw EAbort();
        if (answer != mrYes) {
            patient.Cancel();
            return TPatientSaveOutcome::Discarded;
        }
        const TDateTime birth = patient.FieldByName("Birth date").AsDateTime();
        const std::string sequence = Trim(patient.FieldByName("Sequence id").AsString());
        patient.Cancel();
        for (const TJournalModule::TPatientKey& other : journal_.PatientsBornOn(birth))
            if (Trim(other.SequenceId) == sequence) {
                // Stored by another user since the archive was read: read it again to find it.
                if (!patient.Locate("Patient id", Variant(other.PatientId))) {
                    patient.Refresh();
                    patient.Locate("Patient id", Variant(other.PatientId));
                }
                break;
            }
        return TPatientSaveOutcome::WentToExisting;
    }
}

void TPatientArchive::SaveUnattended(bool autoNumber) {
    TSVTable& patient = journal_.Patient();
    if (patient.FieldByName("Birth date").IsNull()) throw Exception(TranslateText("Date of birth missing."));
    if (autoNumber && Trim(patient.FieldByName("Sequence id").AsString()).empty())
        AssignSequenceId();
    else
        CheckPatientId();
    if (patient.State() == TDataSetState::dsBrowse) patient.Edit();
    patient.Post();
}

std::string TPatientArchive::KeepTypedPatient(const std::string& folder, const std::string& reason,
                                              const std::vector<std::pair<std::string, std::string>>& typed) {
    ForceFolders(folder, 0700);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string text = "Reason=" + reason + "\n";
    for (const auto& [name, value] : typed) text += name + "=" + value + "\n";
    for (int n = 0;; ++n) {
        // A number of fixed width, so that the names sort as the files were written.
        const std::string path = folder + "/unsaved-patient-" + stamp + "-" + PadLeft(std::to_string(n + 1), 3, '0') + ".txt";
        // Never over a file kept before: each one is somebody's typing.
        TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file.Valid() && errno == EEXIST) continue;
        const auto fail = [&path] { return Exception(Format("Cannot create file \"%s\". %s", path, std::strerror(errno))); };
        if (!file.Valid()) throw fail();
        for (size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(file.Get(), text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw fail();
            done += static_cast<size_t>(written);
        }
        if (::fsync(file.Get()) != 0) throw fail();
        return path;
    }
}

std::vector<std::string> TPatientArchive::KeptPatientFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("unsaved-patient-", 0) == 0 && entry.path().extension() == ".txt")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());  // the time stamp in the name
    return files;
}

bool TPatientArchive::DeletePatient() {
    TSVTable& patient = journal_.Patient();
    if (patient.IsEmpty() && patient.State() != TDataSetState::dsInsert) return false;
    if (Settings().ConfirmPatientDelete(patient.FieldByName("FullName").AsString()) != mrYes) return false;
    if (patient.State() == TDataSetState::dsInsert) {
        // A patient that was never stored has nothing else to take with it.
        patient.Cancel();
        return true;
    }
    if (patient.State() == TDataSetState::dsEdit) patient.Post();
    patient.Delete();
    return true;
}

bool TPatientArchive::IsTestPatient() {
    TSVTable& patient = journal_.Patient();
    if (!patient.Active() || (patient.IsEmpty() && patient.State() != TDataSetState::dsInsert)) return false;
    const TField& test = patient.FieldByName("Test");
    return !test.IsNull() && test.AsBoolean() && !Settings().GetIgnoreTestPatient();
}

int TPatientArchive::Count() {
    TSVTable& patient = journal_.Patient();
    if (!patient.Active()) return 0;
    return patient.RecordCount();
}

TArchiveCloseCheck TPatientArchive::CheckClose() {
    TSVTable& patient = journal_.Patient();
    if (!patient.Active()) return TArchiveCloseCheck::MayClose;
    const TDataSetState state = patient.State();
    if (patient.IsEmpty() && state != TDataSetState::dsInsert) return TArchiveCloseCheck::MayClose;
    if (!patient.FieldByName("Birth date").IsNull()) return TArchiveCloseCheck::MayClose;
    if (state == TDataSetState::dsInsert || state == TDataSetState::dsEdit) {
        const char* question = state == TDataSetState::dsInsert
                                   ? "Date of birth missing.\r\nDiscard the new patient?"
                                   : "Date of birth missing.\r\nDiscard the changes to this patient?";
        if (Prompt().MessageDlg(TranslateText(question), TMsgDlgType::mtWarning, mbYesNo, mbNo) != mrYes)
            return TArchiveCloseCheck::Stay;
        patient.Cancel();
        return TArchiveCloseCheck::MayClose;
    }
    Prompt().MessageDlg(TranslateText("Date of birth missing."), TMsgDlgType::mtWarning, mbOK, mbOK);
    return TArchiveCloseCheck::Stay;
}

}  // namespace velto
