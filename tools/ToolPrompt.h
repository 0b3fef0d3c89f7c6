// The prompt of veltotool: there is no user to ask, so a question about an error is answered by
// stopping with that error (a failed write raises its reason, a Retry/Cancel or Abort question
// gets Cancel or Abort), and every other question gets its default button.
#pragma once

#include "core/base/Prompt.h"

namespace velto::tool {

class THeadlessPrompt : public IPrompt {
public:
    // Cancel (or Abort, or No) for an error or warning that offers it; else the default button.
    TModalResult MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                            TMsgDlgBtn defaultButton) override;
    void ShowMessage(const std::string&) override {}
    TModalResult WarningDlg(const std::string& message, int buttonKind, int captionKind, bool& doNotShow) override;
    // Raises EDatabaseError with the write's error message: a write is never skipped unseen.
    TReconcileAction Reconcile(const TReconcileQuestion& question) override;
    void ShowBusyWindow(const std::string&) override {}
    void HideBusyWindow() override {}
    void SetHourglass(bool) override {}
    void ProcessMessages() override {}
    std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string& caption) override;
};

// Installs the headless prompt for the life of the program.
void InstallHeadlessPrompt();

}  // namespace velto::tool
