// The prompt interface of the core answered by real dialogs: message boxes with the platform's
// button sets and modal results, the warning dialog, the reconcile dialog, the busy window and
// hourglass, and the gauge window. The programs install one for their whole run.
#pragma once

#include "core/base/Prompt.h"

#include <QPointer>
#include <QWidget>

namespace velto::gui {

class TQtPrompt : public IPrompt {
public:
    // Installs itself as the process prompt; the destructor puts the previous one back.
    TQtPrompt();
    ~TQtPrompt() override;
    TQtPrompt(const TQtPrompt&) = delete;
    TQtPrompt& operator=(const TQtPrompt&) = delete;

    TModalResult MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                            TMsgDlgBtn defaultButton) override;
    void ShowMessage(const std::string& message) override;
    TModalResult WarningDlg(const std::string& message, int buttonKind, int captionKind, bool& doNotShow) override;
    TReconcileAction Reconcile(const TReconcileQuestion& question) override;
    void ShowBusyWindow(const std::string& message) override;
    void HideBusyWindow() override;
    void SetHourglass(bool on) override;
    void ProcessMessages() override;
    std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string& caption) override;

private:
    IPrompt* previous_;
    QPointer<QWidget> busyWindow_;
    int hourglass_ = 0;
};

// The window title a message box of the type has ("Warning", "Error", "Information", "Confirm",
// or the application's name), translated.
QString MessageCaption(TMsgDlgType type);

}  // namespace velto::gui
