// The default prompt used when no user interface is installed: questions get their default
// button, messages go nowhere, and the gauge window is invisible.
#include "core/base/Prompt.h"

namespace velto {

TModalResult ModalResultOf(TMsgDlgBtn button) {
    switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    case mbHelp: return mrNone;
    }
    return mrNone;
}

namespace {

class HiddenGaugeWindow : public IGaugeWindow {
public:
    void Show() override {}
    void Hide() override {}
    void Update(const std::string&, int) override {}
    bool Stopped() const override { return false; }
};

class DefaultPrompt : public IPrompt {
public:
    TModalResult MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons,
                            TMsgDlgBtn defaultButton) override {
        return ModalResultOf(defaultButton);
    }
    void ShowMessage(const std::string&) override {}
    TModalResult WarningDlg(const std::string&, int buttonKind, int, bool& doNotShow) override {
        doNotShow = false;
        return buttonKind == 1 ? mrOk : mrYes;
    }
    // Without a user to ask, a failed write is not applied and stays pending in memory.
    TReconcileAction Reconcile(const TReconcileQuestion&) override { return TReconcileAction::raSkip; }
    void ShowBusyWindow(const std::string&) override {}
    void HideBusyWindow() override {}
    void SetHourglass(bool) override {}
    void ProcessMessages() override {}
    std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string&) override {
        return std::make_unique<HiddenGaugeWindow>();
    }
};

DefaultPrompt defaultPrompt;
IPrompt* installedPrompt = &defaultPrompt;

}  // namespace

IPrompt& Prompt() { return *installedPrompt; }

IPrompt* InstallPrompt(IPrompt* prompt) {
    IPrompt* previous = installedPrompt == &defaultPrompt ? nullptr : installedPrompt;
    installedPrompt = prompt ? prompt : &defaultPrompt;
    return previous;
}

// ---- Message boxes and busy indicators ----------------------------------------------------

bool ConfirmYesNo(const std::string& message, bool defaultIsYes) {
    return Prompt().MessageDlg(message, TMsgDlgType::mtConfirmation, mbYesNo, defaultIsYes ? mbYes : mbNo) ==
           mrYes;
}

void ShowInformation(const std::string& message) {
    Prompt().MessageDlg(message, TMsgDlgType::mtInformation, mbOK, mbOK);
}

void ShowError(const std::string& message) { Prompt().MessageDlg(message, TMsgDlgType::mtError, mbOK, mbOK); }

namespace {

// Main thread only: the nesting depths of the two indicators, and whether ShowBusy's message
// window is up. Saving and restoring the screen cursor is the prompt's business.
int busyCount = 0;
bool busyWindowShown = false;
int busyCursorCount = 0;

}  // namespace

void ShowBusy(bool on, const std::string& message) {
    IPrompt& prompt = Prompt();
    if (on) {
        if (busyCount == 0) {
            if (!busyWindowShown && !message.empty()) {
                prompt.ShowBusyWindow(message);
                busyWindowShown = true;
                // Lets the window paint before the caller's work blocks the message loop.
                prompt.ProcessMessages();
            }
            prompt.SetHourglass(true);
        }
        ++busyCount;
        return;
    }
    if (busyCount == 0) return;
    if (--busyCount == 0) {
        if (busyWindowShown) {
            busyWindowShown = false;
            prompt.HideBusyWindow();
        }
        prompt.SetHourglass(false);
    }
}

void SetBusyCursor(bool on) {
    if (on) {
        if (busyCursorCount++ == 0) Prompt().SetHourglass(true);
        return;
    }
    if (busyCursorCount == 0) return;
    if (--busyCursorCount == 0) Prompt().SetHourglass(false);
}

}  // namespace velto
