// The journal page keeps what the doctor enters and shows what is stored, through the window's own
// boxes and keys: the doctor of an examination chosen or typed (also when the doctor moves on to
// another examination without leaving the box), doctors added in the settings dialog, the
// patient's diabetes box (Space, the model's diabetic variant, the support snapshot), values that
// change with another one (the body-mass index, goals), the examination date in the progress and
// the table, the age and risk after a birth date, and the patient and examination a new window
// opens on.
#include "GuiTestSupport.h"
#include "core/base/Formats.h"
#include "core/data/BuildDataModule.h"
#include "core/data/DataSetGuards.h"
#include "core/db/Query.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/controls/DBEdit.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/controls/RecordSetModel.h"
#include "ui/work/WorkWindow.h"
#include "ui/dialogs/WorkSettingsForm.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

class JournalFollowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        // Hansen's base values were stored before the diabetes flag was kept: he has no row of it.
        fixture_->ExecPatients(R"sql(
            INSERT INTO "Patient" ("Patient id", "Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
            VALUES (20, 'Hansen', 'Ib', '1960-03-01 00:00:00', '0001', 0, 0),
                   (21, 'Jensen', 'Eva', '1955-06-02 00:00:00', '0001', 0, 0);
            INSERT INTO "Base" VALUES (20, 5, 1), (20, 6, 0), (20, 8, 180), (20, 9, 0);
            INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "Doctor") VALUES
                (30, 21, '2019-05-01 00:00:00', 'Dr. Holm'), (31, 21, '2021-05-01 00:00:00', 'Dr. Berg');
            INSERT INTO "Doctors" ("Name") VALUES ('Dr. Berg'), ('Dr. Holm');)sql");
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
        Settings().SetDefaultLanguage("en/gb");
        Open();
        ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant("Hansen")));
    }
    void TearDown() override {
        form_.reset();
        material_.reset();
        FormatSettings() = saved_;
    }
    // A window on the databases, as the program makes it at start.
    void Open() {
        form_.reset();
        material_.reset();
        material_ = CreateDataModule<TModuleAssembly>();
        form_ = std::make_unique<TWorkWindow>(*material_);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    TJournalModule& Journal() { return *material_->JournalData(); }
    TCalculationModule& Calc() { return *material_->CalculateData(); }
    template <class W>
    W* Child(const char* name) {
        W* w = form_->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* Doctor() { return Child<QComboBox>("DoctorCombo"); }
    QCheckBox* Diabetes() { return Child<QCheckBox>("DiabetesCheck"); }
    // The box of a risk's row in a value grid.
    QComboBox* Box(const char* grid, const char* box, TSVTable& table, int riskId) {
        int row = 0;
        {
            TKeepPosition keep(table);
            for (table.First(); !table.Eof(); table.Next(), ++row)
                if (table.FieldByName("Risk id").AsInteger() == riskId) break;
        }
        QWidget* panel = form_->findChild<QWidget*>(grid)->findChild<QWidget*>(QString("Panel%1").arg(row));
        return panel ? panel->findChild<QComboBox*>(box) : nullptr;
    }
    // Column 0 the examination value, 1 the treatment goal.
    QComboBox* ExamBox(int riskId, int column = 0) {
        return Box("ExamGrid", column == 0 ? "DBExamExamination" : "DBExamTreatment", Journal().Exam(), riskId);
    }
    // Typed into a value box and entered.
    void Type(QComboBox* box, const char* text) {
        ASSERT_NE(box, nullptr);
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        Settle();
    }
    // One value of the patient database.
    std::string Stored(const std::string& sql) {
        TQuery q;
        q.DatabaseName = "PatientAlias";
        q.SetSQL(sql);
        q.Open();
        return q.IsEmpty() || q.Fields()[0].IsNull() ? "(none)" : q.Fields()[0].AsString();
    }
    std::string StoredDoctor(int64_t journalId) {
        return Stored("SELECT \"Doctor\" FROM \"Journal\" WHERE \"Journal id\" = " + std::to_string(journalId));
    }
    int64_t JournalId() { return Journal().Journal().FieldByName("Journal id").AsInteger(); }
    void Settle() {
        QApplication::processEvents();
        QTest::qWait(20);  // the deferred post of a left box
    }
    std::string Indicator() { return Child<QLabel>("RecordIndicatorLabel")->text().toStdString(); }
    QJsonObject Snapshot() {
        QJsonObject state;
        form_->DescribeJournal(state);
        return state;
    }
    std::string ShownRisk() { return Snapshot()["risk"].toObject()["exam"].toString().toStdString(); }
    void Click(const char* button) { QTest::mouseClick(Child<QToolButton>(button), Qt::LeftButton); }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

}  // namespace

TEST_F(JournalFollowsTest, TheDoctorChosenOrTypedIsStoredAndShown) {
    form_->NewExamination();
    form_->NewExamination();
    Settle();
    ASSERT_EQ(Indicator(), "2/2");
    const int64_t second = JournalId();

    // Chosen from the list with the keys: stored, and the box keeps it.
    QComboBox* doctor = Doctor();
    doctor->setFocus();
    ASSERT_EQ(doctor->findText("Dr. Holm"), 1);
    QTest::keyClick(doctor, Qt::Key_F4);
    Settle();
    ASSERT_TRUE(doctor->view()->isVisible());
    doctor->view()->setCurrentIndex(doctor->model()->index(1, 0));
    QTest::keyClick(doctor->view(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(StoredDoctor(second), "Dr. Holm");
    EXPECT_EQ(doctor->currentText(), "Dr. Holm");

    // Typed on the first examination, and the navigator pressed without leaving the box.
    Click("JournalFirstButton");
    Settle();
    const int64_t first = JournalId();
    EXPECT_EQ(doctor->currentText(), "") << "the first examination has no doctor";
    doctor->setFocus();
    QTest::keyClicks(doctor->lineEdit(), "Dr. Nyborg");
    Click("JournalLastButton");
    Settle();
    EXPECT_EQ(StoredDoctor(first), "Dr. Nyborg");
    EXPECT_EQ(doctor->currentText(), "Dr. Holm");
    Click("JournalFirstButton");
    Settle();
    EXPECT_EQ(doctor->currentText(), "Dr. Nyborg");

    // Typed over and left with Tab; emptied and left: no doctor.
    doctor->setFocus();
    doctor->lineEdit()->selectAll();
    QTest::keyClicks(doctor->lineEdit(), "Dr. Lund");
    QTest::keyClick(doctor->lineEdit(), Qt::Key_Tab);
    Settle();
    EXPECT_EQ(StoredDoctor(first), "Dr. Lund");
    doctor->setFocus();
    doctor->lineEdit()->selectAll();
    QTest::keyClick(doctor->lineEdit(), Qt::Key_Delete);
    QTest::keyClick(doctor->lineEdit(), Qt::Key_Tab);
    Settle();
    EXPECT_EQ(StoredDoctor(first), "(none)");
    EXPECT_EQ(Snapshot()["journal"].toObject()["doctor"].toString(), "");
    Click("JournalLastButton");
    Settle();
    EXPECT_EQ(Snapshot()["journal"].toObject()["doctor"].toString(), "Dr. Holm");
    // Typed and the window closed at once.
    doctor->setFocus();
    doctor->lineEdit()->selectAll();
    QTest::keyClicks(doctor->lineEdit(), "Dr. Berg");
    EXPECT_TRUE(form_->close());
    EXPECT_EQ(StoredDoctor(second), "Dr. Berg");
    form_->show();

    // A doctor added in the settings dialog is offered at once, however the dialog is closed.
    for (const char* button : {"CancelButton", "OkButton"}) {
        SCOPED_TRACE(button);
        const QString name = QString("Dr. ") + (button[0] == 'C' ? "Krogh" : "Vang");
        velto::test::WhenModal([&](QWidget& dialog) {
            auto& settings = static_cast<TVTWorkSettingsForm&>(dialog);
            TNlDBGrid* grid = settings.DoctorsGrid();
            grid->InsertRecord();
            grid->RecordModel()->setData(grid->RecordModel()->index(0, 0), name);
            QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        });
        Child<QAction>("FunctionsSettingsMenu")->trigger();
        Settle();
        EXPECT_GE(doctor->findText(name), 0);
        EXPECT_EQ(doctor->currentText(), "Dr. Berg") << "the examination's doctor stays in the box";
    }
}

TEST_F(JournalFollowsTest, DiabetesBoxChoosesTheDiabeticModelAndIsKept) {
    form_->NewExamination();
    form_->SetPredictionYears(10);
    Settle();
    ASSERT_TRUE(Calc().Current().Calculated);
    const std::string healthy = ShownRisk();
    QCheckBox* diabetes = Diabetes();
    ASSERT_TRUE(diabetes->isVisibleTo(form_.get()));
    EXPECT_TRUE(diabetes->isEnabled());
    EXPECT_FALSE(diabetes->isChecked());
    EXPECT_EQ(diabetes->text(), "Diabetes");
    const std::string flag = "SELECT \"Examination\" FROM \"Base\" WHERE \"Patient id\" = 20 AND \"Risk id\" = 7";
    EXPECT_EQ(Stored(flag), "(none)");

    // In the order of Tab after the last baseline value, before the examination date.
    QComboBox* last = Box("BaseGrid", "DBBaseExamination", Journal().Base(), 9);
    ASSERT_NE(last, nullptr);
    last->setFocus();
    QTest::keyClick(last->lineEdit(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), diabetes);
    QTest::keyClick(diabetes, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child<TDBEdit>("DateEdit"));
    diabetes->setFocus();
    QTest::keyClick(diabetes, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(last->hasFocus() || last->lineEdit()->hasFocus());

    // Ticked with the mouse straight from an examination value typed: the value is kept.
    QComboBox* weight = ExamBox(4);
    weight->setFocus();
    weight->lineEdit()->selectAll();
    QTest::keyClicks(weight->lineEdit(), "95");
    QTest::mouseClick(diabetes, Qt::LeftButton, {}, QPoint(6, diabetes->height() / 2));  // on its square
    Settle();
    EXPECT_EQ(Stored("SELECT \"Examination\" FROM \"Exam\" WHERE \"Journal id\" = " + std::to_string(JournalId()) +
                     " AND \"Risk id\" = 4"),
              "95");
    EXPECT_TRUE(diabetes->isChecked());

    // Shown, as the doctor sees it; the examination's grid is laid out anew for the diabetic
    // tables once the window gets to it.
    form_->show();
    for (int wait = 0; wait < 100 && !ExamBox(35); ++wait) Settle();
    // Hansen was stored without an age at diabetes diagnosis: ticked, he gets its row to type
    // it in, and the diabetic model names it until it is there, then HbA1c and eGFR.
    const std::string ageRow = "SELECT \"Examination\" FROM \"Base\" WHERE \"Patient id\" = 20 AND \"Risk id\" = 34";
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM \"Base\" WHERE \"Patient id\" = 20 AND \"Risk id\" = 34"), "1");
    EXPECT_EQ(Stored(ageRow), "(none)");
    EXPECT_FALSE(Calc().Current().Calculated);
    EXPECT_EQ(Calc().NotCalculatedText(), "Unable to calculate the risk. The model needs a value for Age at diabetes diagnosis.");
    Type(Box("BaseGrid", "DBBaseExamination", Journal().Base(), 34), "52");
    EXPECT_EQ(Stored(ageRow), "52");
    EXPECT_EQ(Calc().NotCalculatedText(), "Unable to calculate the risk. The model needs a value for HbA1c.");
    Type(ExamBox(35), "7.5 %");  // stored in mmol/mol
    EXPECT_EQ(Calc().NotCalculatedText(), "Unable to calculate the risk. The model needs a value for eGFR.");
    Type(ExamBox(36), "85");
    EXPECT_TRUE(Calc().Current().Calculated);

    // Space unticks and ticks it: stored at once, the tables of the model's variant in force, the
    // risk theirs.
    std::string diabetic;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        diabetes->setFocus();
        QTest::keyClick(diabetes, Qt::Key_Space);
        Settle();
        EXPECT_EQ(diabetes->isChecked(), on);
        EXPECT_EQ(Stored(flag), on ? "1" : "0");
        EXPECT_EQ(Mediator().DiabetesSwitch().Diabetes(), on);
        ASSERT_TRUE(Calc().Current().Calculated);
        EXPECT_EQ(ShownRisk(), FormatFloat("#,##0.#", Calc().Current().ExamRisk));
        if (on) {
            EXPECT_NE(ShownRisk(), healthy);
            diabetic = ShownRisk();
        } else {
            EXPECT_EQ(ShownRisk(), healthy);
        }
        // The five values of the grid (the flag stays out of it), then the box.
        const QJsonArray base = Snapshot()["journal"].toObject()["base"].toArray();
        ASSERT_EQ(base.size(), 6);
        EXPECT_EQ(base[4].toArray(), (QJsonArray{"Age at diabetes diagnosis (years)", "52"}));
        EXPECT_EQ(base.last().toArray(), (QJsonArray{"Diabetes", on ? "Yes" : "No"}));
    }

    // Changed by an import (here behind the window's back): the box and the model follow once the
    // window reads the archive again after the import dialog.
    fixture_->ExecPatients("UPDATE \"Base\" SET \"Examination\" = 0 WHERE \"Patient id\" = 20 AND \"Risk id\" = 7");
    velto::test::WhenModal([](QWidget& dialog) { QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton); });
    Child<QAction>("PatientImportAction")->trigger();
    Settle();
    EXPECT_FALSE(diabetes->isChecked());
    EXPECT_FALSE(Mediator().DiabetesSwitch().Diabetes());
    EXPECT_EQ(ShownRisk(), healthy);
    fixture_->ExecPatients("UPDATE \"Base\" SET \"Examination\" = 1 WHERE \"Patient id\" = 20 AND \"Risk id\" = 7");
    velto::test::WhenModal([](QWidget& dialog) { QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton); });
    Child<QAction>("PatientImportAction")->trigger();
    Settle();
    EXPECT_TRUE(diabetes->isChecked());
    EXPECT_EQ(ShownRisk(), diabetic);

    // What is stored decides: a new window on the same patient is diabetic, with the same risk.
    Open();
    ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant("Hansen")));
    form_->SetPredictionYears(10);
    Settle();
    EXPECT_TRUE(Diabetes()->isChecked());
    EXPECT_TRUE(Mediator().DiabetesSwitch().Diabetes());
    EXPECT_EQ(ShownRisk(), diabetic);

    // Another patient is not diabetic; a patient still being entered has no box to tick.
    ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant("Jensen")));
    Settle();
    EXPECT_FALSE(Diabetes()->isChecked());
    EXPECT_FALSE(Mediator().DiabetesSwitch().Diabetes());
    form_->NewPatient();
    Settle();
    EXPECT_FALSE(Diabetes()->isEnabled());
    EXPECT_FALSE(Diabetes()->isChecked());
}

TEST_F(JournalFollowsTest, WhatIsShownFollowsWhatIsStoredAtOnce) {
    form_->NewExamination();
    form_->NewExamination();
    form_->SetPredictionYears(10);
    Settle();
    auto* charts = Child<QTabWidget>("ChartPageControl");
    auto numberDates = [&] {
        charts->setCurrentIndex(0);
        form_->ChoseChart(2);
        std::string dates;
        auto* table = Child<QTableWidget>("NumberGrid");
        for (int r = 1; r < table->rowCount(); ++r) dates += table->item(r, 0)->text().toStdString() + ";";
        form_->ChoseChart(0);
        return dates;
    };
    auto progressDates = [&] {
        charts->setCurrentIndex(1);
        Settle();
        const auto axes = Child<QChartView>("ProgressChartView")->chart()->axes(Qt::Horizontal);
        std::string dates;
        if (!axes.isEmpty())
            for (const QString& label : static_cast<QCategoryAxis*>(axes.first())->categoriesLabels())
                dates += label.toStdString() + ";";
        charts->setCurrentIndex(0);
        return dates;
    };
    auto typeBirthDate = [&](const char* digits) {
        auto* birth = Child<TDBEdit>("BirthDateEdit");
        birth->setFocus();
        birth->selectAll();
        QTest::keyClicks(birth, digits);
        Child<TDBEdit>("FirstNameEdit")->setFocus();  // leaving the box
        Settle();
    };
    const std::string today = DateToStr(Date()), tomorrow = DateToStr(Date() + 1);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a weight gives its body-mass index",
         [&] { Type(ExamBox(4), "100"); },
         [&] { EXPECT_EQ(ExamBox(33)->currentText(), "30.9"); }},
        {"a height typed and left for the examination date is stored, and the body-mass index follows",
         [&] {
             QComboBox* height = Box("BaseGrid", "DBBaseExamination", Journal().Base(), 8);
             ASSERT_NE(height, nullptr);
             height->setFocus();
             height->lineEdit()->selectAll();
             QTest::keyClicks(height->lineEdit(), "170");
             Child<TDBEdit>("DateEdit")->setFocus(Qt::MouseFocusReason);
             Settle();
         },
         [&] {
             EXPECT_EQ(Stored("SELECT \"Examination\" FROM \"Base\" WHERE \"Risk id\" = 8 AND \"Patient id\" = " +
                              std::to_string(Journal().Patient().FieldByName("Patient id").AsInteger())),
                       "170");
             EXPECT_EQ(ExamBox(33)->currentText(), "34.6");
         }},
        {"an HDL value gives the cholesterol goal",
         [&] { Type(ExamBox(19), "1.0"); },
         [&] {
             EXPECT_EQ(Stored("SELECT \"Treatment\" FROM \"Exam\" WHERE \"Journal id\" = " + std::to_string(JournalId()) +
                              " AND \"Risk id\" = 2"),
                       "4.4");
             EXPECT_EQ(ExamBox(2, 1)->currentText(), "4.4");
         }},
        {"an examination date goes into the progress and the table of values",
         [&] {
             prompt_.ExpectWarning("Change examination date?", mrYes);
             auto* date = Child<TDBEdit>("DateEdit");
             date->setFocus();
             date->selectAll();
             QTest::keyClicks(date, "01022020");
             Doctor()->setFocus();
             Settle();
         },
         [&] {
             EXPECT_EQ(numberDates(), "01-02-2020;" + today + ";");
             EXPECT_EQ(progressDates(), "01-02-2020;" + today + ";");
         }},
        {"a birth date outside the model's ages gives the reason, not the old risk",
         [&] { typeBirthDate("01031931"); },
         [&] {
             EXPECT_EQ(Child<QLineEdit>("AgeEdit")->text().toStdString(), std::to_string(Journal().PatientAge()));
             const QJsonObject risk = Snapshot()["risk"].toObject();
             EXPECT_FALSE(risk["calculated"].toBool());
             EXPECT_EQ(risk["info"].toString().toStdString(),
                       "Unable to calculate the risk. The age must be between 40 and 89 years!");
         }},
        {"and back: the risk of the date stored",
         [&] { typeBirthDate("01031960"); },
         [&] {
             const QJsonObject risk = Snapshot()["risk"].toObject();
             EXPECT_TRUE(risk["calculated"].toBool());
             EXPECT_EQ(risk["exam"].toString().toStdString(), FormatFloat("#,##0.#", Calc().Current().ExamRisk));
             EXPECT_EQ(Child<QLineEdit>("AgeEdit")->text().toStdString(), std::to_string(Journal().PatientAge()));
         }},
    };
    EXPECT_EQ(numberDates(), today + ";" + tomorrow + ";");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        c.check();
    }
}

TEST_F(JournalFollowsTest, AWindowOpensOnThePatientLastWorkedOnAndItsLatestExamination) {
    // Moving to a patient shows its latest examination.
    ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant("Jensen")));
    Settle();
    EXPECT_EQ(Indicator(), "2/2");
    EXPECT_EQ(Child<TDBEdit>("DateEdit")->text().toStdString(), "01-05-2021");
    EXPECT_EQ(Doctor()->currentText(), "Dr. Berg");

    // The next window opens there again, by the patient's key.
    fixture_->ExecPatients("UPDATE \"Patient\" SET \"Last name\" = 'Jensen-Holm' WHERE \"Patient id\" = 21");
    Open();
    EXPECT_EQ(Journal().Patient().FieldByName("Patient id").AsInteger(), 21);
    EXPECT_EQ(Indicator(), "2/2");
    EXPECT_EQ(Child<TDBEdit>("DateEdit")->text().toStdString(), "01-05-2021");

    // A patient that is gone meanwhile: the archive's first.
    form_.reset();
    fixture_->ExecPatients("DELETE FROM \"Journal\" WHERE \"Patient id\" = 21; DELETE FROM \"Patient\" WHERE \"Patient id\" = 21");
    Open();
    TSVTable& patient = Journal().Patient();
    const int64_t shown = patient.FieldByName("Patient id").AsInteger();
    patient.First();
    EXPECT_EQ(shown, patient.FieldByName("Patient id").AsInteger());
}
