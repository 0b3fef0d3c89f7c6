// The prompt interface: the one way Qt-free code asks or tells the user something. The Qt
// program installs dialogs at start-up; tests install a scripted double. Without an installed
// prompt, questions are answered by their default button and messages are dropped, so headless
// tools behave predictably.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velto {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
using TMsgDlgButtons = unsigned;  // a set of TMsgDlgBtn bits
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// Modal results keep the platform's numbering, which stored settings and callers rely on.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

// The modal result a button gives.
TModalResult ModalResultOf(TMsgDlgBtn button);

// What the user chooses when a write to the database failed or met a changed row.
enum class TReconcileAction { raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh };

// One field of the record in conflict, as the reconcile dialog shows it.
struct TReconcileField {
    std::string Name;
    std::string ModifiedValue;  // what the user typed
    std::string OriginalValue;  // what the row held when it was read
    std::string ConflictingValue;  // what the database holds now; empty when the row vanished
};

enum class TUpdateKind { ukModify, ukInsert, ukDelete };

struct TReconcileQuestion {
    std::string TableName;
    TUpdateKind UpdateKind = TUpdateKind::ukModify;
    std::string Message;  // the error text
    std::vector<TReconcileField> Fields;
};

// A progress window with a text, a bar (0..100) and a Stop button.
class IGaugeWindow {
public:
    virtual ~IGaugeWindow() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Update(const std::string& text, int percent) = 0;  // repaints at once
    virtual bool Stopped() const = 0;
};

class IPrompt {
public:
    virtual ~IPrompt() = default;

    // A message dialog; returns the modal result of the chosen button.
    virtual TModalResult MessageDlg(const std::string& message, TMsgDlgType type,
                                    TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) = 0;
    // A plain modal message box with an OK button (the expression language's Debug).
    virtual void ShowMessage(const std::string& message) = 0;
    // The warning dialog with a "In the future, do not show this warning" box. buttonKind 0
    // offers Yes (default) and No, 1 only OK; captionKind 0 is "Warning", 1 "Confirmation".
    // Returns the modal result and whether the box was ticked.
    virtual TModalResult WarningDlg(const std::string& message, int buttonKind, int captionKind,
                                    bool& doNotShow) = 0;
    // The reconcile question for a failed or conflicting write.
    virtual TReconcileAction Reconcile(const TReconcileQuestion& question) = 0;

    // Busy indicators: a centred message window, and the hourglass cursor.
    virtual void ShowBusyWindow(const std::string& message) = 0;
    virtual void HideBusyWindow() = 0;
    virtual void SetHourglass(bool on) = 0;
    // Lets pending window messages run once (a no-op without a message loop).
    virtual void ProcessMessages() = 0;

    // Creates a progress gauge window with the given caption.
    virtual std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string& caption) = 0;
};

// The installed prompt; never null (a default that answers with default buttons is installed).
IPrompt& Prompt();
// Installs a prompt (not owned); nullptr restores the default. Returns the previous one.
IPrompt* InstallPrompt(IPrompt* prompt);

// ---- Message boxes and busy indicators over the installed prompt --------------------------

// A confirmation box with Yes and No; No is the default button unless defaultIsYes. True for Yes.
bool ConfirmYesNo(const std::string& message, bool defaultIsYes);
// An information box with an OK button.
void ShowInformation(const std::string& message);
// An error box with an OK button.
void ShowError(const std::string& message);

// The nested busy indicator: the outermost "on" shows the hourglass and, when the message is
// not empty, a message window; only the matching last "off" removes them. An "off" without a
// pending "on" does nothing.
void ShowBusy(bool on, const std::string& message = "");
// The nested hourglass, counted apart from ShowBusy.
void SetBusyCursor(bool on);

}  // namespace velto
