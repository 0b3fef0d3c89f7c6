// TSVSettings: the program's typed settings, confirmations, range warnings, window placement and
// first-run defaults over the generic settings store.
#include "core/settings/SVSettings.h"

#include "core/base/Exceptions.h"
#include "core/base/Translate.h"
#include "core/data/ClientDataSet.h"

namespace velto {

namespace {

const char* const kSettings = "Settings";

struct TBoolSetting {
    const char* Property;
    const char* Value;
    bool UserKey;
    bool Default;
};

const TBoolSetting kBoolSettings[] = {
    {"CanDebug", "Debug", true, false},
    {"IgnoreTestPatient", "Ignore test patient", true, false},
    {"CanExchange", "Can exchange", true, false},
    {"ConfirmPatientDelete", "Confirm patient delete", true, true},
    {"ConfirmDateChange", "Confirm date change", true, true},
    {"ConfirmJournalDelete", "Confirm journal delete", true, true},
    {"ShowToolbar", "Show toolbar", true, false},
    {"ShowLayoutbar", "Show layoutbar", true, false},
    {"ShowStatusBar", "Show statusbar", true, true},
    {"SavePosition", "Save position", true, false},
    {"UseFlatButtons", "Use flat buttons", true, true},
    {"ShowRiskWarning", "Show risk warning", true, true},
    {"ShowAbsoluteWarning", "Show absolute warning", true, true},
    {"ShowRiskNotUsedWarning", "Show risk not used warning", true, true},
};

const TBoolSetting& BoolSetting(const std::string& property) {
    for (const TBoolSetting& s : kBoolSettings)
        if (AnsiSameText(s.Property, property)) return s;
    throw Exception(Format("Property %s does not exist", property));
}

// A bound counts only when its field holds a value.
bool ReadBound(const TDataSet& table, const char* fieldName, double& bound) {
    const TField& field = table.FieldByName(fieldName);
    if (field.IsNull()) return false;
    bound = field.AsFloat();
    return true;
}

}  // namespace

TSVSettings::TSVSettings(TComponent* owner) : TNlSettings(owner) {
    SectionName = "Software";
    ProducerName = "Norlin";
    ProductName = "Velto";
    ProductVersion = "4.0";
}

bool TSVSettings::GetBoolProperty(const std::string& propertyName) const {
    const TBoolSetting& s = BoolSetting(propertyName);
    return ReadBool(kSettings, s.Value, s.Default, s.UserKey);
}

void TSVSettings::SetBoolProperty(const std::string& propertyName, bool value) {
    const TBoolSetting& s = BoolSetting(propertyName);
    WriteBool(kSettings, s.Value, value, s.UserKey);
}

#define VELTO_BOOL_SETTING(NAME)                                                 \
    bool TSVSettings::Get##NAME() const { return GetBoolProperty(#NAME); }      \
    void TSVSettings::Set##NAME(bool value) { SetBoolProperty(#NAME, value); }

VELTO_BOOL_SETTING(CanDebug)
VELTO_BOOL_SETTING(IgnoreTestPatient)
VELTO_BOOL_SETTING(CanExchange)
VELTO_BOOL_SETTING(ConfirmPatientDelete)
VELTO_BOOL_SETTING(ConfirmDateChange)
VELTO_BOOL_SETTING(ConfirmJournalDelete)
VELTO_BOOL_SETTING(ShowToolbar)
VELTO_BOOL_SETTING(ShowLayoutbar)
VELTO_BOOL_SETTING(ShowStatusBar)
VELTO_BOOL_SETTING(SavePosition)
VELTO_BOOL_SETTING(UseFlatButtons)
VELTO_BOOL_SETTING(ShowRiskWarning)
VELTO_BOOL_SETTING(ShowAbsoluteWarning)
VELTO_BOOL_SETTING(ShowRiskNotUsedWarning)
#undef VELTO_BOOL_SETTING

std::string TSVSettings::GetDefaultLanguage() const { return ReadString(kSettings, "Default language", "en/gb", false); }
void TSVSettings::SetDefaultLanguage(const std::string& value) { WriteString(kSettings, "Default language", value, false); }
std::string TSVSettings::GetCustomLogo() const { return ReadString(kSettings, "Custom logo", "", false); }
void TSVSettings::SetCustomLogo(const std::string& value) { WriteString(kSettings, "Custom logo", value, false); }
int TSVSettings::GetLastActivePage() const { return ReadInteger(kSettings, "Last active page", 2, true); }
void TSVSettings::SetLastActivePage(int value) { WriteInteger(kSettings, "Last active page", value, true); }

TModalResult TSVSettings::Confirm(const std::string& propertyName, const std::string& message, int buttonKind) {
    if (!GetBoolProperty(propertyName)) return mrYes;
    bool doNotShow = false;
    TModalResult result = Prompt().WarningDlg(message, buttonKind, 0, doNotShow);
    // Leaving the box unticked switches the question back on as well.
    SetBoolProperty(propertyName, !doNotShow);
    return result;
}

TModalResult TSVSettings::ConfirmPatientDelete(const std::string& patientName) {
    return Confirm("ConfirmPatientDelete",
                   Format(TranslateText("Delete patient %s including all examinations?"), patientName), 0);
}

TModalResult TSVSettings::ConfirmJournalDelete(TDateTime date) {
    return Confirm("ConfirmJournalDelete", Format(TranslateText("Delete examination of %s?"), DateToStr(date)), 0);
}

TModalResult TSVSettings::ConfirmDateChange() {
    return Confirm("ConfirmDateChange", "Change examination date?", 0);
}

TModalResult TSVSettings::CheckRiskRange(int riskId, const IRiskNames* countryModule, double value,
                                         IDisplayConversion* field) {
    if (!RiskTable || !RiskTable->Active()) return mrYes;
    if (!RiskTable->FindKey({Variant(riskId)})) return mrYes;
    double minimum = 0, maximum = 0;
    bool hasMin = ReadBound(*RiskTable, "Min", minimum);
    bool hasMax = ReadBound(*RiskTable, "Max", maximum);
    bool belowMin = hasMin && value < minimum;
    if (!belowMin && !(hasMax && value > maximum)) return mrYes;

    // An unset minimum is never the violated bound, whatever the value.
    bool boundIsMin = hasMin && !(value > minimum);
    double bound = boundIsMin ? minimum : maximum;
    if (field) bound = field->StoreToDisplay(bound);
    std::string name = countryModule ? countryModule->LocaleName(riskId) : std::string();
    std::string message =
        Format(TranslateText(boundIsMin ? SRiskBelowMinimum : SRiskAboveMaximum), name, FloatToStr(bound));
    return Confirm("ShowRiskWarning", message, 0);
}

int TSVSettings::CheckAbsoluteRange(double absoluteRisk) const {
    if (!GeneralTable || !GeneralTable->Active()) return 0;
    double minimum = 0, maximum = 0;
    bool hasMin = ReadBound(*GeneralTable, "Absolute min", minimum);
    bool hasMax = ReadBound(*GeneralTable, "Absolute max", maximum);
    if (!(hasMin && absoluteRisk < minimum) && !(hasMax && absoluteRisk > maximum)) return 0;
    return hasMin && !(absoluteRisk > minimum) ? mrNo : mrYes;
}

void TSVSettings::RestoreFormPosition(const std::string& section, IFormGeometry& form) const {
    if (form.ShiftHeld()) return;
    form.SetLeft(ReadInteger(section, "Left", form.Left(), true));
    form.SetTop(ReadInteger(section, "Top", form.Top(), true));
    form.SetWidth(ReadInteger(section, "Width", form.Width(), true));
    form.SetHeight(ReadInteger(section, "Height", form.Height(), true));
    form.SetWindowState(0);
    form.SetWindowState(ReadInteger(section, "State", form.WindowState(), true));
}

void TSVSettings::SaveFormPosition(const std::string& section, IFormGeometry& form) {
    if (!GetSavePosition()) return;
    // A maximised or minimised window's size is not the one to come back to.
    if (form.WindowState() == 0) {
        WriteInteger(section, "Left", form.Left(), true);
        WriteInteger(section, "Top", form.Top(), true);
        WriteInteger(section, "Width", form.Width(), true);
        WriteInteger(section, "Height", form.Height(), true);
    }
    WriteInteger(section, "State", form.WindowState(), true);
}

void TSVSettings::InitPrintDefaults() {
    if (HasSubKey("", "Print", true)) return;
    const unsigned char include = 0xBE, use = 0xFE;
    WriteValue("Print", "Include", &include, skBytes, 1, true);
    WriteValue("Print", "Use", &use, skBytes, 1, true);
}

std::string TSVSettings::GetCustomVersion() const { return ReadString("", "CustomVersion", "", false); }

bool TSVSettings::IsCustomVersion() const { return !GetCustomVersion().empty(); }

}  // namespace velto
