// The journal page on the shipped model, driven through its controls: new examinations (dated
// today or the next free day, values carried over with their mark), typed values posted by Enter,
// values chosen from a box's list, the deferred post when an examination box is left, the date
// question, deleting an examination, the warning for a patient not yet saved, the horizon, and
// the comments and treatments of an examination, the risk shown, the progress points leading
// to their examinations, and typed values refused, confirmed and shown rounded. On a small
// archive of the shipped test patient and a woman: each patient's own group and figures, the
// horizons the model offers, and the reason shown when there is no risk.
#include "GuiTestSupport.h"
#include "core/base/Formats.h"
#include "core/data/BuildDataModule.h"
#include "core/db/Query.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/controls/DBEdit.h"
#include "ui/work/WorkWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

class JournalPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        fixture_->ExecPatients(R"sql(
            INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
            VALUES ('Hansen', 'Ib', '1960-03-01 00:00:00', '0001', 0, 0);)sql");
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
        Settings().SetDefaultLanguage("en/gb");
        material_ = CreateDataModule<TModuleAssembly>();
        form_ = std::make_unique<TWorkWindow>(*material_);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant("Hansen")));
    }
    void TearDown() override {
        form_.reset();
        material_.reset();
        FormatSettings() = saved_;
    }
    TJournalModule& Journal() { return *material_->JournalData(); }
    // The examination box of a risk's row (column 0 examination, 1 treatment).
    QComboBox* ExamBox(int riskId, int column = 0) {
        int row = 0;
        TSVTable& exam = Journal().Exam();
        for (exam.First(); !exam.Eof(); exam.Next(), ++row)
            if (exam.FieldByName("Risk id").AsInteger() == riskId) break;
        QWidget* panel = form_->findChild<QWidget*>("ExamGrid")->findChild<QWidget*>(QString("Panel%1").arg(row));
        return panel ? panel->findChild<QComboBox*>(column == 0 ? "DBExamExamination" : "DBExamTreatment") : nullptr;
    }
    // The stored value of a risk in the current examination, read from the database.
    std::string Stored(int riskId, const char* column = "Examination") {
        TQuery q;
        q.DatabaseName = "PatientAlias";
        q.SetSQL(std::string("SELECT \"") + column + "\" FROM \"Exam\" WHERE \"Journal id\" = :J AND \"Risk id\" = :R");
        q.ParamByName("J").SetValue(Journal().Journal().FieldByName("Journal id").Value());
        q.ParamByName("R").SetValue(Variant(riskId));
        q.Open();
        return q.IsEmpty() ? "(none)" : q.Fields()[0].AsString();
    }
    void Settle() { QApplication::processEvents(); }
    std::string Indicator() { return form_->findChild<QLabel*>("RecordIndicatorLabel")->text().toStdString(); }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

}  // namespace

TEST_F(JournalPageTest, NewExaminationsAreDatedAndCarryTheValuesOver) {
    EXPECT_FALSE(form_->findChild<QWidget*>("JournalPanel")->isVisibleTo(form_.get()) &&
                 form_->GetPageIndex() == 2) << "no examination yet: no panel";
    form_->NewExamination();
    Settle();
    EXPECT_EQ(form_->GetPageIndex(), 2);
    EXPECT_EQ(QApplication::focusWidget(), form_->findChild<TDBEdit*>("DateEdit")) << "the date box waits for the date";
    EXPECT_EQ(Indicator(), "1/1");
    EXPECT_EQ(form_->findChild<TDBEdit*>("DateEdit")->text().toStdString(), DateToStr(Date()));
    ASSERT_NE(ExamBox(1), nullptr);
    EXPECT_NE(ExamBox(1)->currentText().toStdString().find(" *"), std::string::npos) << "carried over";

    // Typed and Enter: stored at once, the mark gone, and the next examination takes it over.
    QComboBox* sbp = ExamBox(1);
    sbp->setFocus();
    sbp->lineEdit()->selectAll();
    QTest::keyClicks(sbp->lineEdit(), "163");
    QTest::keyClick(sbp->lineEdit(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(Stored(1), "163");
    EXPECT_EQ(ExamBox(1)->currentText().toStdString(), "163");

    form_->NewExamination();
    Settle();
    EXPECT_EQ(Indicator(), "2/2");
    EXPECT_EQ(form_->findChild<TDBEdit*>("DateEdit")->text().toStdString(), DateToStr(Date() + 1)) << "the next free day";
    EXPECT_EQ(ExamBox(1)->currentText().toStdString(), "163 *");
    EXPECT_EQ(Stored(1), "163");

    // Deleting asks first.
    prompt_.ExpectWarning("Delete examination of " + DateToStr(Date() + 1) + "?", mrNo);
    form_->DeleteExamination();
    EXPECT_EQ(Indicator(), "2/2");
    prompt_.ExpectWarning("Delete examination of " + DateToStr(Date() + 1) + "?", mrYes);
    form_->DeleteExamination();
    Settle();
    EXPECT_EQ(Indicator(), "1/1");
}

TEST_F(JournalPageTest, PickTextsAndTheDeferredPostOnLeavingABox) {
    form_->NewExamination();
    Settle();
    // Smoking is chosen from its list: the pick text's value is stored.
    QComboBox* smoking = ExamBox(3);
    ASSERT_GE(smoking->count(), 2);
    smoking->setFocus();
    const int smoker = smoking->findText("Smoker");
    ASSERT_GE(smoker, 0);
    smoking->setCurrentIndex(smoker);
    emit smoking->activated(smoker);
    Settle();
    EXPECT_EQ(Stored(3), "2");

    // A value typed and left for another box is posted a moment later.
    QComboBox* weight = ExamBox(4);
    weight->setFocus();
    weight->lineEdit()->selectAll();
    QTest::keyClicks(weight->lineEdit(), "91");
    ExamBox(4, 1)->setFocus();
    QTest::qWait(50);
    EXPECT_EQ(Stored(4), "91");

    // A patient not yet saved has no examinations.
    form_->NewPatient();
    prompt_.ExpectDialog("Please fill out patient information before creating new examination!", mrOk);
    form_->NewExamination();
}

TEST_F(JournalPageTest, ANumberTheRegionCannotReadIsToldOnceInItsLanguage) {
    Settings().SetDefaultLanguage("da/dk");
    form_->ApplySettings();
    form_->NewExamination();
    Settle();
    const std::string before = Stored(2);
    struct Case {
        const char* typed;
        const char* error;
    };
    // "5.4" where the separator is ",": a number this region cannot read, not 5 in a unit ".4".
    for (const Case& c : {Case{"5.4", "Total kolesterol: '5.4' er ikke et tal (decimaltegnet er ',')."},
                          Case{"5 abc", "Total kolesterol: Kan ikke omregne mellem abc og mmol/l."}}) {
        QComboBox* cholesterol = ExamBox(2);
        QComboBox* weight = ExamBox(4);
        cholesterol->setFocus();
        cholesterol->lineEdit()->selectAll();
        QTest::keyClicks(cholesterol->lineEdit(), c.typed);
        prompt_.ExpectDialog(c.error, mrOk);  // once: a second box of the same error fails the test
        weight->setFocus();
        QTest::qWait(50);
        Settle();
        EXPECT_EQ(Stored(2), before) << c.typed;
        EXPECT_TRUE(cholesterol->lineEdit()->hasFocus()) << c.typed << ": corrected where it was typed";
        EXPECT_EQ(cholesterol->currentText().toStdString(), c.typed);
        // Closing the window is asked anew: told again, and the window stays with the text.
        prompt_.ExpectDialog(c.error, mrOk);
        EXPECT_FALSE(form_->close());
        Journal().Exam().Cancel();
    }
}

TEST_F(JournalPageTest, TheValueColumnsAndTheirHeadingsStandInLineAtEverySize) {
    form_->NewExamination();
    Settle();
    int leftWidth = 0;
    for (const QSize size : {QSize(1358, 704), QSize(1625, 860), QSize(1358, 704)}) {
        form_->resize(size);
        QTest::qWait(20);
        Settle();
        const QLabel* headings[] = {form_->findChild<QLabel*>("ExaminationHeading"),
                                    form_->findChild<QLabel*>("TreatmentHeading")};
        for (int column : {0, 1}) {
            const QPoint heading = headings[column]->mapToGlobal(QPoint(0, 0));
            for (int risk : {1, 3}) {  // a number and a pick list of longer texts
                QComboBox* box = ExamBox(risk, column);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->mapToGlobal(QPoint(0, 0)).x(), heading.x()) << size.width() << " " << risk;
                EXPECT_EQ(box->width(), headings[column]->width()) << size.width() << " " << risk;
            }
        }
        const int width = form_->findChild<QWidget*>("JournalLeftPanel")->width();
        if (size.width() > 1358) {
            EXPECT_GT(width, leftWidth) << "the values widen with the window";
        }
        leftWidth = width;
    }
}

TEST_F(JournalPageTest, TheNotUsedWarningNamesTheFactorsTheModelLeavesOut) {
    auto* label = form_->findChild<QLabel*>("NotUsedWarningLabel");
    const Variant patient = Journal().Patient().FieldByName("Patient id").Value();
    fixture_->ExecPatients("DELETE FROM \"Base\" WHERE \"Patient id\" = " + patient.AsString() + ";"
                           "INSERT INTO \"Base\" (\"Patient id\", \"Risk id\", \"Examination\") VALUES (" +
                           patient.AsString() + ", 6, 1), (" + patient.AsString() + ", 9, 1), (" +
                           patient.AsString() + ", 5, 1)");
    form_->UpdateNotUsedWarning();
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text().toStdString(), "Risk not used in calculation: Family history, Previous heart disease.");
    Settings().SetShowRiskNotUsedWarning(false);
    form_->UpdateNotUsedWarning();
    EXPECT_TRUE(label->isHidden());
}

TEST_F(JournalPageTest, TheDateQuestionAndTheHorizon) {
    form_->NewExamination();
    Settle();
    TDBEdit* date = form_->findChild<TDBEdit*>("DateEdit");
    const std::string today = DateToStr(Date());
    auto typeDate = [&](const char* text) {
        date->setFocus();
        date->selectAll();
        QTest::keyClicks(date, text);
        form_->findChild<QComboBox*>("DoctorCombo")->setFocus();  // leaving the box
        Settle();
    };
    prompt_.ExpectWarning("Change examination date?", mrNo);
    typeDate("01022020");
    EXPECT_EQ(Journal().Journal().FieldByName("Date").DisplayText(), today) << "not confirmed: as before";
    prompt_.ExpectWarning("Change examination date?", mrYes);
    typeDate("01022020");
    EXPECT_EQ(Journal().Journal().FieldByName("Date").DisplayText(), "01-02-2020");
    EXPECT_EQ(Journal().Journal().State(), TDataSetState::dsBrowse);
    // A window opened on a patient with an examination shows its date in the country's format.
    form_.reset();
    material_ = CreateDataModule<TModuleAssembly>();
    form_ = std::make_unique<TWorkWindow>(*material_);
    EXPECT_EQ(form_->findChild<TDBEdit*>("DateEdit")->text().toStdString(), "01-02-2020");

    // A horizon the model lacks is not offered: set all the same, the box shows none chosen.
    form_->SetPredictionYears(5);
    EXPECT_EQ(material_->CalculateData()->PredictionYears(), 5);
    EXPECT_EQ(form_->findChild<QComboBox*>("PredictionComboBox")->currentText().toStdString(), "");
    form_->SetPredictionYears(10);
    EXPECT_EQ(form_->findChild<QComboBox*>("PredictionComboBox")->currentText().toStdString(), "10");
}

TEST_F(JournalPageTest, CommentsAndTreatmentsBelongToTheExamination) {
    form_->NewExamination();
    Settle();
    auto* memo = form_->findChild<QPlainTextEdit*>("MemoEdit");
    memo->setFocus();
    QTest::keyClicks(memo, "Walks daily.");
    EXPECT_TRUE(form_->close()) << "closing posts the comment";
    EXPECT_EQ(Journal().Journal().FieldByName("Memo").AsString(), "Walks daily.");
    form_->show();

    // A drug checked on the treatment page is the examination's; the next examination has it too.
    auto* groups = form_->findChild<QComboBox*>("DBGroupComboBox");
    auto* drugs = form_->findChild<QListWidget*>("DrugsCheckListBox");
    ASSERT_GT(drugs->count(), 0);
    const QString first = drugs->item(0)->text();
    drugs->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(drugs->item(0)->checkState(), Qt::Checked) << "read back from the links";
    form_->NewExamination();
    Settle();
    groups->setCurrentIndex(groups->findData(QVariant::fromValue<int64_t>(2)));
    emit groups->activated(groups->currentIndex());
    ASSERT_EQ(drugs->count(), 1);
    EXPECT_EQ(drugs->item(0)->text(), first);
    EXPECT_EQ(drugs->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(form_->findChild<QPlainTextEdit*>("MemoEdit")->toPlainText().isEmpty()) << "a new examination's own";
}

TEST_F(JournalPageTest, TheRiskShownIsTheCalculations) {
    form_->NewExamination();
    Settle();
    TCalculationModule& calc = *material_->CalculateData();
    // A horizon the patient's age allows: the figures come from the calculation module.
    form_->SetPredictionYears(10);
    Settle();
    ASSERT_TRUE(calc.Current().Calculated);
    QJsonObject state;
    form_->DescribeJournal(state);
    const QJsonObject risk = state["risk"].toObject();
    EXPECT_TRUE(risk["calculated"].toBool());
    EXPECT_EQ(risk["exam"].toString().toStdString(), FormatFloat("#,##0.#", calc.Current().ExamRisk));
    EXPECT_EQ(risk["treat"].toString().toStdString(), FormatFloat("#,##0.#", calc.Current().TreatRisk));
    EXPECT_EQ(risk["years"].toString(), "10");
    EXPECT_FALSE(risk["group"].toString().isEmpty()) << "the first group button is down";
    // The scale takes the largest bar.
    const double largest = std::max(calc.Current().ExamRisk, calc.Current().TreatRisk);
    EXPECT_EQ(risk["scale"].toString().toStdString(), largest < 10 ? "0-10%" : largest < 50 ? "0-50%" : "0-100%");
    EXPECT_EQ(state["journal"].toObject()["indicator"].toString(), "1/1");

    // The pie (of a smoker's shares) and the table of values fill when chosen.
    QComboBox* smoking = ExamBox(3);
    smoking->setFocus();
    smoking->setCurrentIndex(smoking->findText("Smoker"));
    emit smoking->activated(smoking->currentIndex());
    Settle();
    form_->ChoseChart(1);
    form_->ChoseChart(2);
    form_->DescribeJournal(state);
    EXPECT_FALSE(state["risk"].toObject()["pie"].toArray().isEmpty());
    EXPECT_EQ(state["risk"].toObject()["numbers"].toArray().size(), 2) << "the heading and one examination";

    // A horizon the model is not made for: the reason instead of figures.
    form_->SetPredictionYears(40);
    Settle();
    form_->DescribeJournal(state);
    EXPECT_FALSE(state["risk"].toObject()["calculated"].toBool());
    EXPECT_EQ(state["risk"].toObject()["info"].toString(),
              "Unable to calculate the risk. The model has no prediction for 40 years.");
}

TEST_F(JournalPageTest, ProgressPointsLeadToTheirExaminations) {
    form_->NewExamination();
    form_->NewExamination();
    Settle();
    ASSERT_EQ(Indicator(), "2/2");
    auto* pages = form_->findChild<QTabWidget*>("ChartPageControl");
    pages->setCurrentIndex(1);  // the progress of the absolute risk
    Settle();
    auto* view = form_->findChild<QChartView*>("ProgressChartView");
    ASSERT_NE(view, nullptr);
    view->resize(400, 300);
    Settle();
    auto* line = static_cast<QLineSeries*>(view->chart()->series().first());
    ASSERT_EQ(line->count(), 2);
    const QPoint first = view->mapFromScene(view->chart()->mapToPosition(line->at(0), line));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(Indicator(), "2/2") << "a left click does nothing";
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, first);
    EXPECT_EQ(Indicator(), "1/2");
}

TEST_F(JournalPageTest, TheRangeQuestionAndTreatmentGoalsFollowingExaminations) {
    form_->NewExamination();
    Settle();
    auto type = [&](int riskId, int column, const char* text) {
        QComboBox* box = ExamBox(riskId, column);
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        Settle();
    };
    // A goal typed by the doctor stays while only goals are typed ...
    type(1, 1, "125");
    EXPECT_EQ(Stored(1, "Treatment"), "125");
    // ... and follows the guideline again once the examination value changes.
    type(1, 0, "150");
    EXPECT_EQ(Stored(1), "150");
    EXPECT_NE(Stored(1, "Treatment"), "125");

    // A value outside the factor's limits, typed as text: asked; No keeps the value as it was,
    // Yes stores it, and "do not show again" stops the question.
    const std::string before = Stored(33);
    const std::string question = "Body mass index must be below 60. Change risk value anyway?";
    prompt_.ExpectWarning(question, mrNo);
    type(33, 0, "80");
    EXPECT_EQ(Stored(33), before);
    prompt_.ExpectWarning(question, mrYes, true);
    type(33, 0, "80");
    EXPECT_EQ(Stored(33), "80");
    type(33, 0, "90");
    EXPECT_EQ(Stored(33), "90") << "not asked again";
}

TEST_F(JournalPageTest, TypedValuesAreReadExactlyRefusedWithTheirFactorAndShownRounded) {
    form_->NewExamination();
    form_->SetPredictionYears(10);
    Settle();
    TCalculationModule& calc = *material_->CalculateData();
    ASSERT_TRUE(calc.Current().Calculated);
    // The boxes are found before anything is typed: finding them walks the examination's rows,
    // which posts a pending value.
    QComboBox* sbpBox = ExamBox(1);
    QComboBox* cholesterolBox = ExamBox(2);
    auto type = [&](QComboBox* box, const char* text) {
        box->setFocus();
        QTest::qWait(30);  // the box left posts its row a moment later, before anything is typed
        box->lineEdit()->selectAll();
        if (*text) QTest::keyClicks(box->lineEdit(), text);
        else QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        Settle();
    };
    auto figures = [&] {
        QJsonObject state;
        form_->DescribeJournal(state);
        return state["risk"].toObject();
    };
    const std::string sbp = Stored(1);
    const QJsonObject shown = figures();
    const int calculations = calc.CalcCount;
    // Refused: said, nothing stored, no risk computed, and the box keeps the text to correct.
    struct Refusal {
        const char* text;
        std::string message;
    } refusals[] = {
        {"1e22", "Systolic blood pressure: '1e22' is not a number (the decimal separator is '.')."},
        {"999999", "Systolic blood pressure: '999999' is not a possible value; it must be below 400."},
        {"-5", "Systolic blood pressure: '-5' is not a possible value; it must be above 0."},
        {"", "Systolic blood pressure: a value must be typed."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        prompt_.ExpectDialog(r.message, mrOk);
        type(sbpBox, r.text);
        EXPECT_EQ(Stored(1), sbp);
        EXPECT_EQ(sbpBox->currentText().toStdString(), r.text);
        EXPECT_EQ(calc.CalcCount, calculations);
        EXPECT_EQ(figures(), shown);
    }
    // Outside the factor's limits: the range question; Yes stores, No keeps what was stored.
    prompt_.ExpectWarning("Systolic blood pressure must be below 260. Change risk value anyway?", mrYes);
    type(sbpBox, "270");
    EXPECT_EQ(Stored(1), "270");
    prompt_.ExpectWarning("Systolic blood pressure must be above 70. Change risk value anyway?", mrNo);
    type(sbpBox, "60");
    EXPECT_EQ(Stored(1), "270");
    EXPECT_EQ(sbpBox->currentText().toStdString(), "270");

    // Another region's separator is refused; a value typed in another unit is shown rounded.
    prompt_.ExpectDialog("Total cholesterol: '5,5' is not a number (the decimal separator is '.').", mrOk);
    type(cholesterolBox, "5,5");
    EXPECT_EQ(cholesterolBox->currentText().toStdString(), "5,5");
    type(cholesterolBox, "232 mg/dl");
    EXPECT_NEAR(std::stod(Stored(2)), 232 / 38.67, 1e-9);
    EXPECT_EQ(cholesterolBox->currentText().toStdString(), "6.0");
}

TEST_F(JournalPageTest, LeavingARefusedBoxSaysWhyOnceAndGoesBackToIt) {
    form_->NewExamination();
    Settle();
    QComboBox* sbpBox = ExamBox(1);
    QComboBox* cholesterolBox = ExamBox(2);
    const std::string sbp = Stored(1);
    sbpBox->setFocus();
    QTest::qWait(30);
    sbpBox->lineEdit()->selectAll();
    QTest::keyClicks(sbpBox->lineEdit(), "1e22");
    prompt_.ExpectDialog("Systolic blood pressure: '1e22' is not a number (the decimal separator is '.').", mrOk);
    cholesterolBox->setFocus();
    QTest::qWait(50);
    EXPECT_TRUE(sbpBox->hasFocus()) << "back to correct it";
    EXPECT_EQ(sbpBox->currentText().toStdString(), "1e22");
    EXPECT_EQ(Stored(1), sbp);
    // Enter asks again; a corrected text is stored.
    prompt_.ExpectDialog("Systolic blood pressure: '1e22' is not a number (the decimal separator is '.').", mrOk);
    QTest::keyClick(sbpBox, Qt::Key_Return);  // where the keyboard delivers it: the box has the focus
    Settle();
    sbpBox->lineEdit()->selectAll();
    QTest::keyClicks(sbpBox->lineEdit(), "150");
    QTest::keyClick(sbpBox->lineEdit(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(Stored(1), "150");
}

namespace {

// The shipped test patient (a man, smoker, SBP 150/130, cholesterol 6.5/5, HDL 1.2) and a woman
// of 55 (SBP 145/130, cholesterol 6/5, HDL 1.5, no smoker), their birth dates set so that the test
// patient is 66 today, the age the region's figures 13.9 % / 7.2 % / NNT 15 are for.
class RiskPageTest : public ::testing::Test {
protected:
    void Open(const std::string& modelSql = "") {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped(modelSql);
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        const int year = today.tm_year + 1900;
        fixture_->ExecPatients(R"sql(
INSERT INTO "Patient" ("Patient id", "Identity", "Birth date", "Sequence id", "First name", "Last name", "Export", "Test")
VALUES (2, '', ')sql" + std::to_string(year - 66) + R"sql(-01-01', '0009', 'Test', 'Patient', 0, 1),
       (3, '', ')sql" + std::to_string(year - 55) + R"sql(-01-01', '0002', 'Eva', 'Woman', 0, 0);
INSERT INTO "Base" VALUES (2, 5, 1), (2, 6, 0), (2, 7, 0), (2, 8, 180), (2, 9, 0),
                          (3, 5, 2), (3, 6, 0), (3, 7, 0), (3, 8, 165), (3, 9, 0);
INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "CalcID") VALUES (2, 2, '2024-03-01', 3), (3, 3, '2024-04-01', 3);
INSERT INTO "Exam" ("Journal id", "Risk id", "Examination", "Treatment", "Transferred")
VALUES (2, 1, 150, 130, 0), (2, 2, 6.5, 5, 0), (2, 3, 2, 0, 0), (2, 4, 85, 80, 0), (2, 19, 1.2, 1.2, 0),
       (2, 33, 26.234567901234566, 24.691358024691358, 0),
       (3, 1, 145, 130, 0), (3, 2, 6, 5, 0), (3, 3, 0, 0, 0), (3, 4, 70, 70, 0), (3, 19, 1.5, 1.5, 0),
       (3, 33, 25.71166207529844, 25.71166207529844, 0);)sql");
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
        Settings().SetDefaultLanguage("en/gb");
        material_ = CreateDataModule<TModuleAssembly>();
        form_ = std::make_unique<TWorkWindow>(*material_);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    void TearDown() override {
        form_.reset();
        material_.reset();
        FormatSettings() = saved_;
    }
    TJournalModule& Journal() { return *material_->JournalData(); }
    void Show(const char* lastName) {
        ASSERT_TRUE(Journal().Patient().Locate("Last name", Variant(lastName)));
        QApplication::processEvents();
    }
    QJsonObject Risk() {
        QJsonObject state;
        form_->DescribeJournal(state);
        return state["risk"].toObject();
    }
    // The figures as the page shows them: examination, treatment, NNT.
    std::string Figures() {
        const QJsonObject risk = Risk();
        if (!risk["calculated"].toBool()) return "not calculated: " + risk["info"].toString().toStdString();
        return (risk["exam"].toString() + " / " + risk["treat"].toString() + " / " + risk["nnt"].toString()).toStdString();
    }
    // The base box of a risk.
    QComboBox* BaseBox(int riskId) {
        int row = 0;
        TSVTable& base = Journal().Base();
        for (base.First(); !base.Eof(); base.Next(), ++row)
            if (base.FieldByName("Risk id").AsInteger() == riskId) break;
        for (QComboBox* box : form_->findChild<QWidget*>("BaseGrid")->findChildren<QComboBox*>("DBBaseExamination"))
            if (box->property("valueRow").toInt() == row) return box;
        return nullptr;
    }
    void Choose(QComboBox* box, const char* text) {
        box->setFocus();
        box->setCurrentIndex(box->findText(text));
        emit box->activated(box->currentIndex());
        QApplication::processEvents();
    }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

}  // namespace

// Every patient is calculated in the group its own values give, whoever was shown before and
// from the start; the one group button stays down when clicked again.
TEST_F(RiskPageTest, EachPatientShowsItsOwnGroupAndFigures) {
    Open();
    const std::string testPatient = "13.9 / 7.2 / 15";
    // Her own figures, in the women's group: in the men's group her values give 4.6 %.
    const std::string woman = "2.9 / 2.3 / 148";
    const std::string current = Journal().Patient().FieldByName("Last name").AsString();
    EXPECT_EQ(Figures(), current == "Woman" ? woman : testPatient) << "at start, " << current;
    for (const char* name : {"Patient", "Woman", "Patient", "Woman"}) {
        SCOPED_TRACE(name);
        Show(name);
        EXPECT_EQ(Figures(), std::string(name) == "Woman" ? woman : testPatient);
        EXPECT_EQ(Risk()["group"].toString(), "Cardiovascular disease");
    }
    auto* group = form_->findChild<QWidget*>("BarArranger")->findChild<QAbstractButton*>();
    ASSERT_NE(group, nullptr);
    QTest::mouseClick(group, Qt::LeftButton);
    EXPECT_TRUE(group->isChecked());
    EXPECT_EQ(Figures(), woman);
    Show("Patient");
    EXPECT_EQ(Figures(), testPatient);
}

// The box offers the horizons of the model alone and a choice applies at once; the shipped
// regions' model has ten years only.
TEST_F(RiskPageTest, TheHorizonBoxOffersTheModelsHorizonsAndAppliesAChoice) {
    Open(R"sql(UPDATE "Country" SET "CalcID" = 1 WHERE "ISOLanguage" = 'en/gb';)sql");
    Show("Woman");
    auto* box = form_->findChild<QComboBox*>("PredictionComboBox");
    EXPECT_FALSE(box->isEditable());
    QStringList offered;
    for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
    EXPECT_EQ(offered, (QStringList{"5", "10", "15", "20"}));
    EXPECT_EQ(box->currentText(), "10");
    const std::string tenYears = Figures();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up);
    QApplication::processEvents();
    TCalculationModule& calc = *material_->CalculateData();
    EXPECT_EQ(calc.PredictionYears(), 5);
    EXPECT_EQ(Risk()["years"].toString(), "5");
    EXPECT_EQ(Risk()["exam"].toString().toStdString(), FormatFloat("#,##0.#", calc.Current().ExamRisk));
    EXPECT_NE(Figures(), tenYears);

    form_.reset();
    material_.reset();
    fixture_.reset();
    Open();
    box = form_->findChild<QComboBox*>("PredictionComboBox");
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), "10");
}

// The page without figures says the real reason: a horizon the model lacks, earlier heart
// disease, an age outside the model, no examination.
TEST_F(RiskPageTest, TheReasonPageSaysWhyThereIsNoRisk) {
    Open();
    Show("Patient");
    form_->SetPredictionYears(5);
    EXPECT_EQ(Figures(), "not calculated: Unable to calculate the risk. The model has no prediction for 5 years.");
    EXPECT_EQ(form_->findChild<QComboBox*>("PredictionComboBox")->currentIndex(), -1);
    form_->SetPredictionYears(10);
    EXPECT_EQ(Figures(), "13.9 / 7.2 / 15");

    QComboBox* heart = BaseBox(9);
    ASSERT_NE(heart, nullptr);
    Choose(heart, "Yes");
    EXPECT_EQ(Figures(),
              "not calculated: Unable to calculate the risk. The model is for people without earlier heart disease.");
    Choose(BaseBox(9), "No");
    EXPECT_EQ(Figures(), "13.9 / 7.2 / 15");

    auto* age = form_->findChild<QLineEdit*>("AgeEdit");
    age->setFocus();
    age->selectAll();
    QTest::keyClicks(age, "30");
    QTest::keyClick(age, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Figures(), "not calculated: Unable to calculate the risk. The age must be between 40 and 89 years!");

    form_->NewPatient();
    QApplication::processEvents();
    EXPECT_EQ(Figures(), "not calculated: Unable to calculate the risk. The patient has no examination.");
}
