// The archive in the work window on the shipped model, driven as a user drives it: keys typed into
// the identity boxes and Tab between them. The English region's automatic numbers, the Danish
// identity with its invalid-id message and the duplicate question, delete with its question, the
// test patient, the page memory, the close rules, a change of country, a birth date after today
// and names longer than their column refused, and the archive's part of the support snapshot.
// Every way out of a new patient's panel runs the checks of Tab; the list and the search ignore
// case for every letter; the export from the list writes the patient chosen there; the end of the
// session (SIGTERM) saves what was typed or keeps it in a file.
#include "GuiTestSupport.h"
#include "core/base/FileVersion.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/data/BuildDataModule.h"
#include "core/db/Password.h"
#include "core/db/Query.h"
#include "gui/ApplicationIcon.h"
#include "gui/QuitSignals.h"
#include "model/central/MediatorDM.h"
#include "model/archive/PatientArchive.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/dialogs/CompleteExportForm.h"
#include "ui/dialogs/PatientUpdateForm.h"
#include "ui/controls/DBEdit.h"
#include "ui/dialogs/ExchangeForms.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/work/WorkWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
        material_ = CreateDataModule<TModuleAssembly>();
        form_ = std::make_unique<TWorkWindow>(*material_);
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
    QTabWidget* Pages() { return form_->findChild<QTabWidget*>("MainPageControl"); }
    TNlDBGrid* Grid(const char* name) { return form_->findChild<TNlDBGrid*>(name); }
    // The cells of a grid's column, top to bottom.
    std::vector<std::string> Column(const char* grid, int column) {
        std::vector<std::string> cells;
        const QAbstractItemModel* model = Grid(grid)->model();
        for (int r = 0; r < model->rowCount(); ++r) cells.push_back(model->index(r, column).data().toString().toStdString());
        return cells;
    }
    // Stored patients with this last name, as the database has them.
    int Stored(const std::string& lastName) {
        TQuery q;
        q.DatabaseName = "PatientAlias";
        q.SetSQL("SELECT COUNT(*) FROM \"Patient\" WHERE \"Last name\" = :Name");
        q.ParamByName("Name").SetValue(Variant(lastName));
        q.Open();
        return static_cast<int>(q.Fields()[0].AsInteger());
    }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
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

// Leaving a new patient's panel by any way (the Archive tab, a new patient from the tool bar, the
// export, the settings, closing) runs the checks of Tab: the refused id is told and never stored, a patient
// without a birth date goes only when the user says so, and one that passes is stored.
TEST_F(ArchiveWindowTest, EveryWayOutOfANewPatientRunsTheChecks) {
    Open("da/dk");
    struct Way {
        const char* name;
        std::function<void()> take;
        bool closes = false;
        bool opensDialog = false;  // when the checks pass
    };
    const std::vector<Way> ways = {
        {"Archive tab",
         [&] {
             QTabBar* bar = Pages()->tabBar();
             QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
         }},
        {"New patient", [&] { Action("NewPatientAction")->trigger(); }},
        {"Patient export", [&] { Action("PatientExportAction")->trigger(); }, false, true},
        {"Settings", [&] { Action("FunctionsSettingsMenu")->trigger(); }, false, true},
        {"Close", [&] { form_->close(); }, true},
    };
    int id = 1000;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const int before = Archive();
        const std::string name = std::string("Ny") + std::to_string(++id);
        Action("NewPatientAction")->trigger();
        Type("LastNameEdit", name.c_str());
        Type("BirthDateEdit", "010350");
        Type("SequenceIdEdit", "12a4");
        prompt_.ExpectDialog("Ugyldigt patient-id", mrOk);
        way.take();
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(Pages()->currentWidget()->objectName(), "JournalSheet");
        EXPECT_EQ(Patient().State(), TDataSetState::dsInsert);
        EXPECT_EQ(form_->focusWidget(), Box("SequenceIdEdit")) << "the window's focus, also while it is not active";
        EXPECT_EQ(Stored(name), 0);

        Type("SequenceIdEdit", std::to_string(id).c_str());
        if (way.opensDialog) velto::test::WhenModal([](QWidget& dialog) { static_cast<QDialog&>(dialog).accept(); });
        way.take();
        EXPECT_EQ(Stored(name), 1);
        EXPECT_EQ(Archive(), before + 1);
        if (way.closes) form_->show();

        // Without a birth date: No stays with the patient as typed, Yes drops it.
        Action("NewPatientAction")->trigger();
        Type("LastNameEdit", "Uden");
        const std::string question = "Fødselsdato mangler.\r\nKassér den nye patient?";
        prompt_.ExpectDialog(question, mrNo);
        way.take();
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(Patient().State(), TDataSetState::dsInsert);
        EXPECT_EQ(form_->focusWidget(), Box("BirthDateEdit"));
        EXPECT_EQ(Box("LastNameEdit")->text(), "Uden");
        prompt_.ExpectDialog(question, mrYes);
        if (way.opensDialog) velto::test::WhenModal([](QWidget& dialog) { static_cast<QDialog&>(dialog).accept(); });
        way.take();
        EXPECT_EQ(Stored("Uden"), 0);
        EXPECT_EQ(Archive(), before + 1);
        if (way.closes) form_->show();
        form_->SetPageIndex(2);
    }
}

// "hansen" sorts before "Sørensen", typing "j" finds Jones and "øster" Østergård (the typed text
// shown), and the search finds "øster.." and "..GÅRD"; a birth date of six digits that is a day
// of one century only (29-02-00) finds the patient born then.
TEST_F(ArchiveWindowTest, TheListAndTheSearchIgnoreCase) {
    fixture_->ExecPatients(R"sql(
        INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
        VALUES ('hansen', 'Eva', '1985-01-01 00:00:00', '0001', 0, 0),
               ('Sørensen', 'Per', '1980-01-01 00:00:00', '0001', 0, 0),
               ('Jones', 'Ann', '1970-01-01 00:00:00', '0001', 0, 0),
               ('Østergård', 'Åse', '2000-02-29 00:00:00', '0001', 0, 0);)sql");
    Open();
    form_->SetPageIndex(0);
    EXPECT_EQ(Column("PatientGrid", 0),
              (std::vector<std::string>{"hansen", "Hansen", "Jones", "Sørensen", "Testesen", "Østergård"}));
    TNlDBGrid* grid = Grid("PatientGrid");
    for (const auto& [typed, shown, found] : {std::tuple{"j", "J", "Jones"}, std::tuple{"øster", "Øster", "Østergård"},
                                              std::tuple{"HANS", "hans", "hansen"}}) {
        grid->setFocus();
        QTest::keyClicks(grid, QString::fromUtf8(typed));
        EXPECT_EQ(grid->SearchText().toStdString(), shown) << typed;
        EXPECT_EQ(Field("Last name"), found) << typed;
        QJsonObject state;
        form_->DescribeArchive(state);
        EXPECT_EQ(state["search"].toString().toStdString(), shown);
        QTest::keyClick(grid, Qt::Key_Escape);
        EXPECT_FALSE(grid->Searching());
    }

    form_->SetPageIndex(1);
    struct Case {
        const char* lastName;
        const char* birth;
        std::vector<std::string> found;
    };
    for (const Case& c : {Case{"øster..", "", {"Østergård"}}, Case{"..GÅRD", "", {"Østergård"}},
                          Case{"HANSEN", "", {"hansen", "Hansen"}}, Case{"", "290200", {"Østergård"}}}) {
        form_->findChild<QLineEdit*>("QueryLastNameEdit")->setText(QString::fromUtf8(c.lastName));
        auto* birth = form_->findChild<QLineEdit*>("QueryBirthDateEdit");
        birth->clear();
        birth->setFocus();
        QTest::keyClicks(birth, c.birth);
        QTest::mouseClick(form_->findChild<QPushButton*>("SearchButton"), Qt::LeftButton);
        EXPECT_EQ(Column("QueryGrid", 0), c.found) << c.lastName << c.birth;
    }
}

// After a search, the patient chosen in the list is the one "Patient export" writes (the file read
// back by an import after the patients were removed).
TEST_F(ArchiveWindowTest, PatientExportFromTheListWritesTheChosenPatient) {
    CreateDatabasePassword();
    fixture_->ExecPatients(R"sql(
        INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
        VALUES ('Jones', 'Ann', '1970-01-01 00:00:00', '0001', 0, 0);)sql");
    Open();
    form_->SetPageIndex(1);
    form_->findChild<QLineEdit*>("QueryLastNameEdit")->setText("..");
    QTest::mouseClick(form_->findChild<QPushButton*>("SearchButton"), Qt::LeftButton);
    ASSERT_EQ(Column("QueryGrid", 0).front(), "Hansen");
    form_->SetPageIndex(0);
    EXPECT_EQ(Field("Last name"), "Hansen") << "the list follows the search";
    const std::vector<std::string> names = Column("PatientGrid", 0);
    const int row = static_cast<int>(std::find(names.begin(), names.end(), "Jones") - names.begin());
    TNlDBGrid* grid = Grid("PatientGrid");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
    ASSERT_EQ(Field("Last name"), "Jones");

    const std::string file = (fixture_->Dir() / "chosen.svx").string();
    bool asked = false;
    velto::test::WhenModal([&](QWidget& widget) {
        auto& dialog = dynamic_cast<TPatientExportForm&>(widget);
        asked = true;
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("CurrentPatientRadio")->isChecked());
        EXPECT_EQ(dialog.findChild<QLabel*>("ExportCount")->text(), "Ann Jones");
        dialog.SetFileName(QString::fromStdString(file));
        prompt_.ExpectDialog("1 subject copied", mrOk);
        dialog.Run();
        dialog.reject();
    });
    Action("PatientExportAction")->trigger();
    ASSERT_TRUE(asked);
    EXPECT_EQ(Field("Last name"), "Jones") << "still the chosen patient";

    fixture_->ExecPatients(R"sql(DELETE FROM "Base"; DELETE FROM "Patient" WHERE "Last name" IN ('Jones', 'Hansen');)sql");
    {
        TPatientImportForm dialog(*material_->JournalData());
        dialog.SetFileName(QString::fromStdString(file));
        prompt_.ExpectDialog("1 subject read", mrOk);
        dialog.Run();
    }
    EXPECT_EQ(Stored("Jones"), 1);
    EXPECT_EQ(Stored("Hansen"), 0);
}

// The complete export and the medical-system update from the menu: the edits posted first, the
// whole archive in the folder chosen, the current patient in the update file.
TEST_F(ArchiveWindowTest, CompleteExportAndMedicalUpdateFromTheMenu) {
    Open();
    const std::string last = Field("Last name");
    const std::string folder = (fixture_->Dir() / "analysis").string();
    bool asked = false;
    velto::test::WhenModal([&](QWidget& widget) {
        auto& dialog = dynamic_cast<TCompleteExportForm&>(widget);
        asked = true;
        dialog.SetFileName(QString::fromStdString(folder));
        prompt_.ExpectDialog("This export will permanently override all previous exports. Continue anyway?", mrYes);
        prompt_.ExpectDialog("18 tables exported to " + folder + "/Velto Export.db.", mrOk);
        dialog.Run();
        dialog.reject();
    });
    Action("CompleteExportAction")->trigger();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(std::filesystem::exists(folder + "/Velto Export.db"));

    const std::string file = (fixture_->Dir() / "update.exp").string();
    asked = false;
    velto::test::WhenModal([&](QWidget& widget) {
        auto& dialog = dynamic_cast<TPatientUpdateForm&>(widget);
        asked = true;
        dialog.SetFileName(QString::fromStdString(file));
        // The fixture's patient has no examination yet.
        prompt_.ExpectDialog("Numbers of patients exported: 1 with 0 returning errors.\r\n"
                             "Numbers of journals exported: 0 with 0 returning errors.",
                             mrOk);
        dialog.Run();
        dialog.reject();
    });
    Action("UpdateMedicalSystemAction")->trigger();
    ASSERT_TRUE(asked);
    EXPECT_NE(velto::test::ReadFile(file).find("\r\nEFTERNAVN=" + last + "\r\n"), std::string::npos);
}

// The automatic Id box looks as read-only as it is; the About box tells the build the program was
// made as; the windows carry the program's icon.
TEST_F(ArchiveWindowTest, TheIdBoxAboutAndIcon) {
    Open("en/gb");
    const QPalette numbered = Box("SequenceIdEdit")->palette();
    EXPECT_EQ(numbered.color(QPalette::Base), numbered.color(QPalette::Button));
    Settings().SetDefaultLanguage("da/dk");
    form_->ApplySettings();
    const QPalette typed = Box("SequenceIdEdit")->palette();
    EXPECT_NE(typed.color(QPalette::Base), typed.color(QPalette::Button));

    TVTAboutForm about(form_.get());
    EXPECT_EQ(about.findChild<QLabel*>("VersionLabel")->text().toStdString(), ProgramFileVersion().LongVersion());
    EXPECT_NE(ProgramFileVersion().LongVersion().find("(Build " + std::to_string(ProgramFileVersion().Build()) + ")"),
              std::string::npos);
    EXPECT_FALSE(velto::gui::ApplicationIcon().pixmap(32).isNull());
}

// The session's end saves without a question: a typed new patient is stored (before the session
// manager ends the program, and on SIGTERM, which closes the window); one the identity rule
// refuses is kept in a file with what was typed, not stored.
TEST_F(ArchiveWindowTest, SigtermSavesTypingOrKeepsIt) {
    Open("en/gb");
    // The desktop session asks first to save, without closing.
    Action("NewPatientAction")->trigger();
    Type("BirthDateEdit", "07081962");
    Type("LastNameEdit", "Tidlig");
    form_->CommitSession();
    EXPECT_EQ(Stored("Tidlig"), 1);
    EXPECT_TRUE(form_->isVisible());

    velto::gui::InstallQuitSignals([this] { form_->EndSession(); });
    Action("NewPatientAction")->trigger();
    Type("BirthDateEdit", "05061961");
    Type("FirstNameEdit", "Sidse");
    Type("LastNameEdit", "Sent");  // still in its box when the signal comes
    std::raise(SIGTERM);
    QTRY_VERIFY(!form_->isVisible());
    EXPECT_EQ(Stored("Sent"), 1);
    EXPECT_TRUE(form_->KeptPatients().empty());

    Settings().SetDefaultLanguage("da/dk");
    form_->ApplySettings();
    form_->show();
    Action("NewPatientAction")->trigger();
    Type("BirthDateEdit", "010350");
    Type("SequenceIdEdit", "12a4");
    Type("LastNameEdit", "Afvist");
    std::raise(SIGTERM);
    QTRY_VERIFY(!form_->isVisible());
    EXPECT_EQ(Stored("Afvist"), 0);
    ASSERT_EQ(form_->KeptPatients().size(), 1u);
    const std::string kept = form_->KeptPatients()[0];
    EXPECT_EQ(TPatientArchive::KeptPatientFiles(PlatformPaths().UserDataDir), std::vector<std::string>{kept});
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::stringstream text;
    text << std::ifstream(kept).rdbuf();
    EXPECT_EQ(text.str(), "Reason=Ugyldigt patient-id\nBirth date=01-03-50\nSequence id=12A4\nFirst name=\nLast name=Afvist\n");
    velto::gui::InstallQuitSignals(nullptr);
}

// A quit signal while a dialog is open cancels the dialog first (its caller carries on as after
// Escape), then quits.
TEST_F(ArchiveWindowTest, AQuitSignalCancelsAnOpenDialogFirst) {
    Open("en/gb");
    bool quit = false;
    velto::gui::InstallQuitSignals([&quit] { quit = true; });
    QDialog dialog(form_.get());
    velto::test::WhenModal([](QWidget&) { std::raise(SIGTERM); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    QTRY_VERIFY(quit);
    velto::gui::InstallQuitSignals(nullptr);
}
