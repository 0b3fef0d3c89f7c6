// TSVSettings: the program's settings on top of the generic store. It knows the program's root
// path, the typed settings with their hives and defaults, the confirmations the user may switch
// off with a "do not show" box, the range warnings for risk values and absolute risks, window
// placement, the first-run print defaults and the custom version marker. Every typed setting is
// read from or written to its hive on each access.
#pragma once

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/settings/NlSettings.h"

#include <string>

namespace velto {

class TClientDataSet;
class TDataSet;

// What the country configuration offers the range warning: a risk factor's name in the
// current language.
class IRiskNames {
public:
    virtual ~IRiskNames() = default;
    virtual std::string LocaleName(int riskId) const = 0;
};

// A field that shows values in another unit than it stores them in.
class IDisplayConversion {
public:
    virtual ~IDisplayConversion() = default;
    virtual double StoreToDisplay(double value) = 0;
};

// A window whose placement is remembered. WindowState: 0 normal, 1 minimised, 2 maximised.
class IFormGeometry {
public:
    virtual ~IFormGeometry() = default;
    virtual int Left() const = 0;
    virtual void SetLeft(int value) = 0;
    virtual int Top() const = 0;
    virtual void SetTop(int value) = 0;
    virtual int Width() const = 0;
    virtual void SetWidth(int value) = 0;
    virtual int Height() const = 0;
    virtual void SetHeight(int value) = 0;
    virtual int WindowState() const = 0;
    virtual void SetWindowState(int value) = 0;
    // The Shift key is held down at this moment.
    virtual bool ShiftHeld() const = 0;
};

// The fixed message texts of the range warnings (translated before use).
inline constexpr const char* SRiskAboveMaximum = "%s must be below %s. Change risk value anyway?";
inline constexpr const char* SRiskBelowMinimum = "%s must be above %s. Change risk value anyway?";
inline constexpr const char* SAbsoluteRiskAboveRange =
    "Your absolute risk cannot be calculated with sufficient certainty. Reason: above range of 40%.";
inline constexpr const char* SAbsoluteRiskBelowRange =
    "Your absolute risk cannot be calculated with sufficient certainty. Reason: below range of 5%.";

class TSVSettings : public TNlSettings {
public:
    explicit TSVSettings(TComponent* owner = nullptr);

    // The model's risk factor definitions, searched by key on the index the owner set on
    // "Risk id", and its one-row general table; either may be unset.
    TClientDataSet* RiskTable = nullptr;
    TDataSet* GeneralTable = nullptr;

    // ---- typed settings (section "Settings") ----
    bool GetCanDebug() const;
    void SetCanDebug(bool value);
    bool GetIgnoreTestPatient() const;
    void SetIgnoreTestPatient(bool value);
    bool GetCanExchange() const;
    void SetCanExchange(bool value);
    std::string GetDefaultLanguage() const;  // machine hive
    void SetDefaultLanguage(const std::string& value);
    std::string GetCustomLogo() const;  // machine hive
    void SetCustomLogo(const std::string& value);
    bool GetConfirmPatientDelete() const;
    void SetConfirmPatientDelete(bool value);
    bool GetConfirmDateChange() const;
    void SetConfirmDateChange(bool value);
    bool GetConfirmJournalDelete() const;
    void SetConfirmJournalDelete(bool value);
    bool GetShowToolbar() const;
    void SetShowToolbar(bool value);
    bool GetShowLayoutbar() const;
    void SetShowLayoutbar(bool value);
    bool GetShowStatusBar() const;
    void SetShowStatusBar(bool value);
    bool GetSavePosition() const;
    void SetSavePosition(bool value);
    bool GetUseFlatButtons() const;
    void SetUseFlatButtons(bool value);
    bool GetShowRiskWarning() const;
    void SetShowRiskWarning(bool value);
    bool GetShowAbsoluteWarning() const;
    void SetShowAbsoluteWarning(bool value);
    bool GetShowRiskNotUsedWarning() const;
    void SetShowRiskNotUsedWarning(bool value);
    int GetLastActivePage() const;
    void SetLastActivePage(int value);
    // The patient worked on last, by its key ("Patient id"); 0 when none is remembered.
    int GetLastPatient() const;
    void SetLastPatient(int patientId);

    // A boolean setting by its property name (e.g. "ShowRiskWarning"); raises Exception for a
    // name that is not one.
    bool GetBoolProperty(const std::string& propertyName) const;
    void SetBoolProperty(const std::string& propertyName, bool value);

    // ---- confirmations ----
    // Asks through the warning dialog unless the boolean property is off (then 6 at once);
    // afterwards the property becomes the negation of the "do not show" box.
    TModalResult Confirm(const std::string& propertyName, const std::string& message, int buttonKind);
    TModalResult ConfirmPatientDelete(const std::string& patientName);
    TModalResult ConfirmJournalDelete(TDateTime date);
    TModalResult ConfirmDateChange();

    // ---- range checks ----
    // Warns (and asks whether to go on) when the value lies outside the risk factor's "Min" or
    // "Max"; 6 when inside, when the factor is unknown or the table is not open. The bound is
    // shown in display units when a converting field is given.
    TModalResult CheckRiskRange(int riskId, const IRiskNames* countryModule, double value,
                                IDisplayConversion* field);
    // 0 inside the model's "Absolute min"/"Absolute max", 6 above, 7 below.
    int CheckAbsoluteRange(double absoluteRisk) const;

    // ---- window placement (user hive) ----
    void RestoreFormPosition(const std::string& section, IFormGeometry& form) const;
    void SaveFormPosition(const std::string& section, IFormGeometry& form);

    // Writes the print selection bytes on the first start, when the user hive has no "Print".
    void InitPrintDefaults();
    // "CustomVersion" of the root key in the machine hive; empty when absent.
    std::string GetCustomVersion() const;
    bool IsCustomVersion() const;
};

}  // namespace velto
