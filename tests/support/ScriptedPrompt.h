// A scripted double of the prompt interface for tests: the test lists the questions it
// expects, in order, with their answers; the double records everything asked or told and fails
// the test on a question nobody expected or on expectations left unanswered.
#pragma once

#include "core/base/Prompt.h"

#include <deque>
#include <string>
#include <vector>

namespace velto::test {

class ScriptedPrompt : public IPrompt {
public:
    ScriptedPrompt();            // installs itself
    ~ScriptedPrompt() override;  // uninstalls; fails the test when expectations are left

    // Expects a message dialog with exactly this text and answers it with `answer`.
    ScriptedPrompt& ExpectDialog(const std::string& message, TModalResult answer);
    // Expects a plain message box (ShowMessage) with exactly this text.
    ScriptedPrompt& ExpectMessage(const std::string& message);
    // Expects the warning dialog with this text; answers `answer`, ticking "do not show" as told.
    ScriptedPrompt& ExpectWarning(const std::string& message, TModalResult answer, bool doNotShow = false);
    // Expects a reconcile question and answers it with `action`.
    ScriptedPrompt& ExpectReconcile(TReconcileAction action);

    // Everything asked or told, one line each: "dialog <type>: <text>", "message: <text>",
    // "reconcile <table>: <text>",
    // "warning <buttonKind>/<captionKind>: <text>", "busy: <text>", "busy off", "hourglass on|off",
    // "gauge: <caption>".
    const std::vector<std::string>& Log() const { return log_; }
    const std::vector<TReconcileQuestion>& ReconcileQuestions() const { return reconciles_; }
    // Which button each dialog offered and which was the default, in the order asked.
    const std::vector<TMsgDlgButtons>& DialogButtons() const { return buttons_; }
    const std::vector<TMsgDlgBtn>& DialogDefaults() const { return defaults_; }
    // The last texts the gauge windows showed.
    const std::vector<std::string>& GaugeTexts() const { return gaugeTexts_; }
    // Makes every gauge window report Stopped.
    void PressGaugeStop() { gaugeStopped_ = true; }

    TModalResult MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                            TMsgDlgBtn defaultButton) override;
    void ShowMessage(const std::string& message) override;
    TModalResult WarningDlg(const std::string& message, int buttonKind, int captionKind,
                            bool& doNotShow) override;
    TReconcileAction Reconcile(const TReconcileQuestion& question) override;
    void ShowBusyWindow(const std::string& message) override;
    void HideBusyWindow() override;
    void SetHourglass(bool on) override;
    void ProcessMessages() override {}
    std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string& caption) override;

    bool gaugeStopped_ = false;
    std::vector<std::string> gaugeTexts_;

private:
    enum class Kind { Dialog, Message, Reconcile, Warning };
    struct Expectation {
        Kind kind;
        std::string text;
        TModalResult answer = mrNone;
        TReconcileAction action = TReconcileAction::raSkip;
        bool doNotShow = false;
    };
    const Expectation* Next(Kind kind, const std::string& what);

    std::deque<Expectation> expected_;
    Expectation current_{};
    std::vector<std::string> log_;
    std::vector<TReconcileQuestion> reconciles_;
    std::vector<TMsgDlgButtons> buttons_;
    std::vector<TMsgDlgBtn> defaults_;
    IPrompt* previous_ = nullptr;
};

}  // namespace velto::test
