// The scripted prompt double: answers from the test's script, fails on surprises.
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

namespace velto::test {

namespace {

const char* TypeName(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return "warning";
    case TMsgDlgType::mtError: return "error";
    case TMsgDlgType::mtInformation: return "information";
    case TMsgDlgType::mtConfirmation: return "confirmation";
    case TMsgDlgType::mtCustom: return "custom";
    }
    return "?";
}

class ScriptedGauge : public IGaugeWindow {
public:
    explicit ScriptedGauge(ScriptedPrompt& owner) : owner_(owner) {}
    void Show() override {}
    void Hide() override {}
    void Update(const std::string& text, int percent) override {
        owner_.gaugeTexts_.push_back(text + " [" + std::to_string(percent) + "%]");
    }
    bool Stopped() const override { return owner_.gaugeStopped_; }

private:
    ScriptedPrompt& owner_;
};

}  // namespace

ScriptedPrompt::ScriptedPrompt() { previous_ = InstallPrompt(this); }

ScriptedPrompt::~ScriptedPrompt() {
    InstallPrompt(previous_);
    for (const auto& e : expected_)
        ADD_FAILURE() << "expected question was never asked: " << e.text;
}

ScriptedPrompt& ScriptedPrompt::ExpectDialog(const std::string& message, TModalResult answer) {
    expected_.push_back({Kind::Dialog, message, answer, TReconcileAction::raSkip});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::ExpectMessage(const std::string& message) {
    expected_.push_back({Kind::Message, message, mrOk, TReconcileAction::raSkip});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::ExpectWarning(const std::string& message, TModalResult answer,
                                              bool doNotShow) {
    expected_.push_back({Kind::Warning, message, answer, TReconcileAction::raSkip, doNotShow});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::ExpectReconcile(TReconcileAction action) {
    expected_.push_back({Kind::Reconcile, "<reconcile>", mrNone, action});
    return *this;
}

const ScriptedPrompt::Expectation* ScriptedPrompt::Next(Kind kind, const std::string& what) {
    if (expected_.empty()) {
        ADD_FAILURE() << "unexpected question: " << what;
        return nullptr;
    }
    current_ = expected_.front();
    expected_.pop_front();
    if (current_.kind != kind || (kind != Kind::Reconcile && current_.text != what)) {
        ADD_FAILURE() << "expected \"" << current_.text << "\" but was asked: " << what;
        return nullptr;
    }
    return &current_;
}

TModalResult ScriptedPrompt::MessageDlg(const std::string& message, TMsgDlgType type,
                                        TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
    log_.push_back(std::string("dialog ") + TypeName(type) + ": " + message);
    buttons_.push_back(buttons);
    defaults_.push_back(defaultButton);
    const Expectation* e = Next(Kind::Dialog, message);
    return e ? e->answer : mrCancel;
}

void ScriptedPrompt::ShowMessage(const std::string& message) {
    log_.push_back("message: " + message);
    Next(Kind::Message, message);
}

TModalResult ScriptedPrompt::WarningDlg(const std::string& message, int buttonKind, int captionKind,
                                        bool& doNotShow) {
    log_.push_back("warning " + std::to_string(buttonKind) + "/" + std::to_string(captionKind) + ": " + message);
    const Expectation* e = Next(Kind::Warning, message);
    doNotShow = e ? e->doNotShow : false;
    return e ? e->answer : mrCancel;
}

TReconcileAction ScriptedPrompt::Reconcile(const TReconcileQuestion& question) {
    log_.push_back("reconcile " + question.TableName + ": " + question.Message);
    reconciles_.push_back(question);
    const Expectation* e = Next(Kind::Reconcile, "reconcile " + question.TableName + ": " + question.Message);
    return e ? e->action : TReconcileAction::raCancel;
}

void ScriptedPrompt::ShowBusyWindow(const std::string& message) { log_.push_back("busy: " + message); }
void ScriptedPrompt::HideBusyWindow() { log_.push_back("busy off"); }
void ScriptedPrompt::SetHourglass(bool on) { log_.push_back(on ? "hourglass on" : "hourglass off"); }

std::unique_ptr<IGaugeWindow> ScriptedPrompt::CreateGaugeWindow(const std::string& caption) {
    log_.push_back("gauge: " + caption);
    return std::make_unique<ScriptedGauge>(*this);
}

}  // namespace velto::test
