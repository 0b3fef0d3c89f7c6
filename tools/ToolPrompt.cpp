// The headless prompt of veltotool: errors stop the command with their reason instead of being
// answered away by a default button.
#include "tools/ToolPrompt.h"

#include "core/base/Exceptions.h"

namespace velto::tool {

namespace {

class TSilentGauge : public IGaugeWindow {
public:
    void Show() override {}
    void Hide() override {}
    void Update(const std::string&, int) override {}
    bool Stopped() const override { return false; }
};

}  // namespace

TModalResult THeadlessPrompt::MessageDlg(const std::string&, TMsgDlgType type, TMsgDlgButtons buttons,
                                         TMsgDlgBtn defaultButton) {
    if (type == TMsgDlgType::mtError || type == TMsgDlgType::mtWarning) {
        if (buttons & mbCancel) return mrCancel;
        if (buttons & mbAbort) return mrAbort;
    }
    return ModalResultOf(defaultButton);
}

TModalResult THeadlessPrompt::WarningDlg(const std::string&, int buttonKind, int, bool& doNotShow) {
    doNotShow = false;
    return buttonKind == 1 ? mrOk : mrYes;
}

TReconcileAction THeadlessPrompt::Reconcile(const TReconcileQuestion& question) {
    throw EDatabaseError(question.Message);
}

std::unique_ptr<IGaugeWindow> THeadlessPrompt::CreateGaugeWindow(const std::string&) {
    return std::make_unique<TSilentGauge>();
}

void InstallHeadlessPrompt() {
    static THeadlessPrompt prompt;
    InstallPrompt(&prompt);
}

}  // namespace velto::tool
