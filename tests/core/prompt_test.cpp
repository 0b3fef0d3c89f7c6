// The prompt interface: the default answers headless code gets, and the scripted double.
#include "core/base/Prompt.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

using namespace velto;

// Runs with no scripted prompt in place, so Prompt() is the default one: the button passed as the
// default comes back as its modal result, for example mbIgnore as 5.
TEST(Prompt, DefaultPromptAnswersWithTheDefaultButton) {
    struct Case { TMsgDlgBtn button; TModalResult result; } cases[] = {
        {mbOK, 1}, {mbCancel, 2}, {mbAbort, 3}, {mbIgnore, 5}, {mbYes, 6}, {mbNo, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Prompt().MessageDlg("?", TMsgDlgType::mtConfirmation, mbYesNoCancel | mbOK, c.button), c.result);
    EXPECT_EQ(Prompt().Reconcile({}), TReconcileAction::raSkip);
}

TEST(Prompt, ScriptedPromptAnswersInOrderAndRecords) {
    // Constructing the double is enough to make the global Prompt() answer from it; the questions
    // below go through Prompt(), not through this object.
    test::ScriptedPrompt prompt;
    // One answer is queued per question, in the order the questions will come; the busy window
    // calls further down need none and are just logged.
    prompt.ExpectDialog("Delete patient?", mrNo).ExpectMessage("x = 1").ExpectReconcile(TReconcileAction::raCancel);
    EXPECT_EQ(Prompt().MessageDlg("Delete patient?", TMsgDlgType::mtConfirmation, mbYesNo, mbNo), mrNo);
    Prompt().ShowMessage("x = 1");
    TReconcileQuestion q;
    q.TableName = "Exam";
    q.Message = "Record changed by another user";
    EXPECT_EQ(Prompt().Reconcile(q), TReconcileAction::raCancel);
    Prompt().ShowBusyWindow("Working");
    Prompt().HideBusyWindow();
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{
        "dialog confirmation: Delete patient?", "message: x = 1",
        "reconcile Exam: Record changed by another user", "busy: Working", "busy off"}));
    EXPECT_EQ(prompt.DialogDefaults().at(0), mbNo);
}
