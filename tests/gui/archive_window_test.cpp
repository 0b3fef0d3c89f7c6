// The archive in the work window on the shipped model, driven as a user drives it: keys typed into
// the identity boxes and Tab between them. The English region's automatic numbers, the Danish
// identity with its invalid-id message and the duplicate question, delete with its question, the
// test patient, the page memory, the close rules, a change of country, a birth date after today
// and names longer than their column refused, and the archive's part of the support snapshot.
#include "GuiTestSupport.h"
#include "core/base/Formats.h"
#include "core/data/BuildDataModule.h"
#include "model/MediatorDM.h"
#include "model/VTWorkJournalDM.h"
#include "model/VTWorkMaterialDM.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/DBEdit.h"
#include "ui/WorkForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

class ArchiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        fixture_->ExecPatients(R"sql(
            INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
            VALUES ('Testesen', 'Tove', '1960-05-05 00:00:00', '0001', 0, 1),
                   ('Hansen', 'Ib', '1950-03-01 00:00:00', '0001', 0, 0);)sql");
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
    }
    void TearDown() override {
        form_.reset();
        material_.reset();
        FormatSettings() = saved_;
    }
    // The window in the user's region (its language and country).
    void Open(const std::string& language = "en/gb") {
        Settings().SetDefaultLanguage(language);
        material_ = CreateDataModule<TVTWorkMaterialDataModule>();
        form_ = std::make_unique<TVTWorkForm>(*material_);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    TDBEdit* Box(const char* name) { return form_->findChild<TDBEdit*>(name); }
    QAction* Action(const char* name) { return form_->findChild<QAction*>(name); }
    TSVTable& Patient() { return material_->JournalData()->Patient(); }
    std::string Field(const char* name) { return Patient().FieldByName(name).DisplayText(); }
    QWidget* Focused() { return QApplication::focusWidget(); }
    // Types into a box that has the focus, from its start.
    void Type(const char* box, const char* text) {
        TDBEdit* edit = Box(box);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void Tab() { QTest::keyClick(Focused(), Qt::Key_Tab); }
    int Archive() {
        QJsonObject state;
        form_->DescribeArchive(state);
        return state["archive"].toInt();
    }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TVTWorkMaterialDataModule> material_;
    std::unique_ptr<TVTWorkForm> form_;
};

}  // namespace

TEST_F(ArchiveWindowTest, EnglishNewPatientsAreNumberedAutomatically) {
    Open("en/gb");
    EXPECT_TRUE(Box("SequenceIdEdit")->isReadOnly()) << "the program numbers them";
    const int before = Archive();
    for (const char* expected : {"0002", "0003"}) {  // Hansen has 0001 on that day
        Action("NewPatientAction")->trigger();
        EXPECT_EQ(form_->findChild<QTabWidget*>("MainPageControl")->currentWidget()->objectName(), "JournalSheet");
        EXPECT_EQ(Focused(), Box("BirthDateEdit"));
        EXPECT_EQ(form_->findChild<QStackedWidget*>("MainNotebook")->currentWidget()->objectName(), "InfoPage");
        QTest::keyClicks(Box("BirthDateEdit"), "01031950");
        EXPECT_EQ(Box("BirthDateEdit")->text(), "01-03-1950");
        Tab();
        EXPECT_EQ(Field("Sequence id"), expected);
        EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse) << "saved on leaving the birth date";
        Type("FirstNameEdit", "Åse");
        Type("LastNameEdit", "Ørum");
        form_->SetPageIndex(0);  // leaving the page posts the names
        EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
        EXPECT_EQ(Field("Last name"), "Ørum");
    }
    EXPECT_EQ(Archive(), before + 2);

    // A two-digit year that lands in the future is a century earlier; four digits stay.
    Action("NewPatientAction")->trigger();
    QTest::keyClicks(Box("BirthDateEdit"), "120545");  // "12-05-45__" as typed
    Tab();
    EXPECT_EQ(Field("Birth date"), "12-05-1945");
    EXPECT_EQ(Field("Sequence id"), "0001") << "the corrected date is numbered and saved";
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
}

TEST_F(ArchiveWindowTest, ABirthDateAfterTodayAndOverlongNamesAreRefusedAndKept) {
    Open("en/gb");
    const int before = Archive();
    Action("NewPatientAction")->trigger();
    const std::string tomorrow = FormatDateTime("dd-mm-yyyy", Date() + 1);
    QTest::keyClicks(Box("BirthDateEdit"), FormatDateTime("ddmmyyyy", Date() + 1).c_str());
    prompt_.ExpectDialog("The birth date " + tomorrow + " is in the future.", mrOk);
    Tab();
    EXPECT_EQ(Focused(), Box("BirthDateEdit")) << "back to correct it";
    EXPECT_EQ(Box("BirthDateEdit")->text().toStdString(), tomorrow);
    EXPECT_EQ(Archive(), before) << "nothing stored";
    Type("BirthDateEdit", "01031950");
    Tab();
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Archive(), before + 1);

    const std::string longName(31, 'x');
    Type("LastNameEdit", longName.c_str());
    prompt_.ExpectDialog("Last name: '" + longName + "' is longer than 30 characters.", mrOk);
    QTest::keyClick(Box("LastNameEdit"), Qt::Key_Return);
    EXPECT_EQ(Box("LastNameEdit")->text().toStdString(), longName) << "kept to correct";
    EXPECT_EQ(Field("Last name"), "");
    Type("LastNameEdit", std::string(30, 'x').c_str());
    QTest::keyClick(Box("LastNameEdit"), Qt::Key_Return);
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Field("Last name"), std::string(30, 'x'));
}

TEST_F(ArchiveWindowTest, DanishIdentityRuleAndTheDuplicateQuestion) {
    Open("da/dk");
    TDBEdit* sequence = Box("SequenceIdEdit");
    EXPECT_TRUE(sequence->isReadOnly()) << "the test patient's";
    ASSERT_TRUE(Patient().Locate("Last name", Variant("Hansen")));
    EXPECT_FALSE(sequence->isReadOnly());
    EXPECT_EQ(sequence->focusPolicy(), Qt::StrongFocus);
    const int before = Archive();

    Action("NewPatientAction")->trigger();
    QTest::keyClicks(Box("BirthDateEdit"), "010350");
    Tab();  // to the id box: nothing is checked yet
    EXPECT_EQ(Focused(), sequence);
    EXPECT_EQ(Patient().State(), TDataSetState::dsInsert);
    QTest::keyClicks(sequence, "12a4");
    EXPECT_EQ(sequence->text(), "12A4") << "capitals";
    prompt_.ExpectDialog("Ugyldigt patient-id", mrOk);
    Tab();
    EXPECT_EQ(Focused(), sequence) << "back to the box that was left";
    EXPECT_EQ(Patient().State(), TDataSetState::dsInsert);
    Type("SequenceIdEdit", "1234");
    Tab();
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Archive(), before + 1);

    // The same birth date and id again: the question's three answers.
    const std::string question = "Patient-id findes allerede.\r\nGå til patienten?";
    auto duplicate = [&](TModalResult answer) {
        Action("NewPatientAction")->trigger();
        Type("LastNameEdit", "Kopi");
        Type("BirthDateEdit", "010350");
        Type("SequenceIdEdit", "1234");
        prompt_.ExpectDialog(question, answer);
        Tab();
    };
    duplicate(mrNo);  // stays for correction
    EXPECT_EQ(Patient().State(), TDataSetState::dsInsert);
    EXPECT_EQ(Focused(), sequence);
    Type("SequenceIdEdit", "1235");
    Tab();
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Archive(), before + 2);
    duplicate(mrCancel);  // the new record goes
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Archive(), before + 2);
    duplicate(mrYes);  // to the existing patient
    EXPECT_EQ(Archive(), before + 2);
    EXPECT_EQ(Field("Sequence id"), "1234");
    EXPECT_NE(Field("Last name"), "Kopi");
}

TEST_F(ArchiveWindowTest, DeleteAsksAndTheTestPatientIsKept) {
    Settings().SetCanDebug(true);
    Open();
    ASSERT_TRUE(Patient().Locate("Last name", Variant("Testesen")));
    EXPECT_FALSE(Action("DeletePatientAction")->isEnabled());
    EXPECT_FALSE(form_->findChild<QLabel*>("TestPatientLabel")->isHidden());
    EXPECT_TRUE(Box("BirthDateEdit")->isReadOnly());
    form_->findChild<QCheckBox*>("IgnoreTestPatientCheck")->setChecked(true);
    EXPECT_TRUE(Action("DeletePatientAction")->isEnabled());
    EXPECT_FALSE(Box("BirthDateEdit")->isReadOnly());
    form_->findChild<QCheckBox*>("IgnoreTestPatientCheck")->setChecked(false);

    ASSERT_TRUE(Patient().Locate("Last name", Variant("Hansen")));
    EXPECT_TRUE(Action("DeletePatientAction")->isEnabled());
    const int before = Archive();
    prompt_.ExpectWarning("Delete patient Ib Hansen including all examinations?", mrNo);
    Action("DeletePatientAction")->trigger();
    EXPECT_EQ(Archive(), before);
    prompt_.ExpectWarning("Delete patient Ib Hansen including all examinations?", mrYes);
    Action("DeletePatientAction")->trigger();
    EXPECT_EQ(Archive(), before - 1);
    EXPECT_FALSE(Patient().Locate("Last name", Variant("Hansen")));
}

TEST_F(ArchiveWindowTest, CloseRules) {
    Open();
    ASSERT_TRUE(Patient().Locate("Last name", Variant("Hansen")));
    // A birth date cleared in its box: the question, No keeps the window.
    Box("BirthDateEdit")->setFocus();
    Box("BirthDateEdit")->selectAll();
    QTest::keyClick(Box("BirthDateEdit"), Qt::Key_Backspace);
    prompt_.ExpectDialog("Date of birth missing.\r\nDiscard the changes to this patient?", mrNo);
    EXPECT_FALSE(form_->close());
    prompt_.ExpectDialog("Date of birth missing.\r\nDiscard the changes to this patient?", mrYes);
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(Field("Birth date"), "01-03-1950");

    // An abandoned new patient may be discarded.
    form_->show();
    const int before = Archive();
    Action("NewPatientAction")->trigger();
    Type("LastNameEdit", "Halv");
    prompt_.ExpectDialog("Date of birth missing.\r\nDiscard the new patient?", mrYes);
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(Archive(), before);

    // Typed names are posted on closing.
    form_->show();
    ASSERT_TRUE(Patient().Locate("Last name", Variant("Hansen")));
    Type("FirstNameEdit", "Ib Erik");
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(Patient().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Field("First name"), "Ib Erik");
}

TEST_F(ArchiveWindowTest, ACountryChangeBringsItsDateFormatAndIdBox) {
    Open("en/gb");
    ASSERT_TRUE(Patient().Locate("Last name", Variant("Hansen")));
    EXPECT_EQ(Box("BirthDateEdit")->text(), "01-03-1950");
    Settings().SetDefaultLanguage("da/dk");
    form_->ApplySettings();
    EXPECT_EQ(Box("BirthDateEdit")->text(), "01-03-50");
    EXPECT_FALSE(Box("SequenceIdEdit")->isReadOnly());

    QJsonObject state;
    form_->DescribeArchive(state);
    const QJsonObject patient = state["patient"].toObject();
    EXPECT_EQ(patient["Last name"].toString(), "Hansen");
    EXPECT_EQ(patient["Birth date"].toString(), "01-03-50");
    EXPECT_EQ(patient["Sequence id"].toString(), "0001");
    EXPECT_FALSE(patient["Age"].toString().isEmpty());
    EXPECT_FALSE(patient["Test"].toBool());
    EXPECT_EQ(state["archive"].toInt(), 2);
}
