// The default prompt used when no user interface is installed: questions get their default
// button, messages go nowhere, and the gauge window is invisible.
#include "core/Prompt.h"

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

}  // namespace velto
