// The work window by keys and what its labels say, on the shipped model: Tab and Shift+Tab walk
// every value box of both grids in order and a whole examination is entered by keys alone; the
// menus open with Alt and their letter and with F10; F1 opens the country's help file (and says
// so when nothing opens it); the bars carry their captions and values, a bar cut by the scale
// says so, and the automatic scale comes back down; captions are never cut on both sides; the
// support snapshot gives rectangles, tabs and the grids' current rows.
#include "GuiTestSupport.h"
#include "core/base/Dictionary.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/data/DataSetGuards.h"
#include "core/data/BuildDataModule.h"
#include "gui/StateSnapshot.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "ui/controls/DBEdit.h"
#include "ui/controls/ElidedButtons.h"
#include "ui/controls/NlAdjustGrid.h"
#include "ui/controls/QtCharts.h"
#include "ui/work/WorkWindow.h"

#include <QAbstractBarSeries>
#include <QApplication>
#include <QScrollBar>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

class KeysAndLabelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        FormatSettings().DecimalSeparator = '.';
        fixture_ = velto::test::TModelFixture::Shipped();
        fixture_->ExecPatients(R"sql(
            INSERT INTO "Patient" ("Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
            VALUES ('Hansen', 'Ib', '1960-03-01 00:00:00', '0001', 0, 0);
            INSERT INTO "Base" ("Patient id", "Risk id", "Examination")
            SELECT "Patient id", r.id, r.v FROM "Patient",
                (SELECT 5 AS id, 1 AS v UNION ALL SELECT 6, 0 UNION ALL SELECT 7, 0 UNION ALL SELECT 8, 175
                 UNION ALL SELECT 9, 0) AS r
            WHERE "Last name" = 'Hansen';)sql");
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
    template <class W = QWidget>
    W* Named(const char* name) {
        return form_->findChild<W*>(name);
    }
    // The deferred post of a box that was left, and the refreshes queued after a post.
    void Settle() {
        QTest::qWait(30);
        const auto* deferred = form_->findChild<QTimer*>("ComboTimer");
        for (int i = 0; i < 200 && deferred && deferred->isActive(); ++i) QTest::qWait(10);
        QApplication::processEvents();
    }
    // The widget that has the focus, as a control (a combo box for its edit).
    static QWidget* Focused() {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->focusProxy()) return focus->focusProxy();
        if (auto* combo = focus ? qobject_cast<QComboBox*>(focus->parentWidget()) : nullptr) return combo;
        return focus;
    }
    // Shortcuts reach the active window only: the window is active again after a menu closed.
    void Activate() {
        form_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    // Where keys go: the focused widget, else the window.
    QWidget* Target() { return QApplication::focusWidget() ? QApplication::focusWidget() : form_.get(); }
    static std::string Name(QWidget* w) {
        if (!w) return "(none)";
        const QVariant row = w->property("valueRow");
        return w->objectName().toStdString() + (row.isValid() ? "#" + std::to_string(row.toInt()) : "");
    }
    // Sets a value of the current examination (Exam) or of the patient (Base) by risk id.
    void SetValue(TSVTable& table, int riskId, const std::string& text) {
        ASSERT_TRUE(table.Locate("Risk id", Variant(riskId)));
        table.Edit();
        table.FieldByName("Examination").SetText(text);
        table.Post();
        Settle();
    }
    QJsonObject Risk() {
        QJsonObject state;
        form_->DescribeJournal(state);
        return state["risk"].toObject();
    }
    // The name of the menu that opened while keys() ran (the menu is closed again), or "".
    std::string MenuOpenedBy(const std::function<void()>& keys) {
        std::string opened;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&opened] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                opened = popup->objectName().toStdString();
                popup->close();
            }
        });
        Activate();
        poll.start();
        // Under the sanitizers the button of the menu closed before may still be coming up when
        // the next letter is pressed, and that press is lost; pressed again it must open.
        for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
            keys();
            for (int i = 0; i < 300 && opened.empty(); ++i) QTest::qWait(10);
        }
        // A button clicked by its accelerator comes up again after a moment (longer on a loaded
        // machine); until then its letter opens nothing.
        auto anyDown = [this] {
            for (QToolButton* button : form_->findChildren<QToolButton*>())
                if (button->isDown()) return true;
            return QApplication::activePopupWidget() != nullptr;
        };
        QTest::qWait(150);
        for (int i = 0; i < 300 && anyDown(); ++i) QTest::qWait(10);
        poll.stop();
        Activate();
        return opened;
    }

    ScriptedPrompt prompt_;
    TFormatSettings saved_ = FormatSettings();
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

}  // namespace

TEST_F(KeysAndLabelsTest, TabWalksEveryValueBoxAndAWholeExaminationIsEnteredByKeys) {
    form_->NewExamination();
    Settle();
    auto* baseGrid = Named<TNlAdjustGrid>("BaseGrid");
    auto* examGrid = Named<TNlAdjustGrid>("ExamGrid");
    EXPECT_EQ(baseGrid->focusPolicy(), Qt::NoFocus) << "the grid itself is no stop";
    EXPECT_EQ(examGrid->focusPolicy(), Qt::NoFocus);
    const std::vector<QWidget*> base = baseGrid->Controls();
    const std::vector<QWidget*> exam = examGrid->Controls();
    ASSERT_GE(base.size(), 4u);
    ASSERT_EQ(exam.size(), 2 * static_cast<size_t>(Journal().Exam().RecordCount())) << "examination and goal per row";

    // The order Tab takes from the last-name box: baseline boxes row by row, the date and the
    // doctor, the examination and goal of each row, then on to the horizon.
    std::vector<QWidget*> path(base.begin(), base.end());
    QWidget* diabetes = Named("DiabetesCheck");
    const bool diabetesStop = diabetes && diabetes->isVisibleTo(form_.get()) && diabetes->isEnabled();
    if (diabetesStop) path.push_back(diabetes);
    path.push_back(Named("DateEdit"));
    path.push_back(Named("DoctorCombo"));
    path.insert(path.end(), exam.begin(), exam.end());
    path.push_back(Named("PredictionComboBox"));

    // What is typed on the way: a number for the measured values and their goals (each goal
    // below its examination value), another pick text for the enumerated ones (the diabetes
    // value kept: it would change the model; earlier heart disease kept: the model would leave the
    // patient out). The BMI follows weight and height, the
    // cholesterol goal HDL.
    struct Typed {
        TSVTable* table;
        int riskId;
        const char* field;
        std::string text;
    };
    const std::map<int, std::string> numbers = {{8, "182"}, {1, "146"}, {2, "6.1"}, {4, "88"}, {19, "1.1"}};
    const std::map<int, std::string> goals = {{1, "135"}, {4, "80"}, {19, "1.4"}};
    std::map<QWidget*, Typed> typed;
    auto plan = [&](QWidget* control, TSVTable& table, const char* field) {
        auto* box = qobject_cast<QComboBox*>(control);
        if (!box) return;
        const int riskId = [&] {
            TKeepPosition keep(table);
            table.SetRecNo(box->property("valueRow").toInt() + 1);
            return static_cast<int>(table.FieldByName("Risk id").AsInteger());
        }();
        const bool goal = std::string(field) == "Treatment";
        if (riskId == 33 || (goal && riskId == 2)) return;  // values that follow others
        if (const auto& values = goal ? goals : numbers; values.count(riskId)) {
            typed[control] = {&table, riskId, field, values.at(riskId)};
        } else if (box->count() > 0) {
            const QString now = box->currentText().remove(" *");
            const int other = (std::max(0, box->findText(now)) + 1) % box->count();
            typed[control] = {&table, riskId, field, riskId == 7 || riskId == 9 ? now.toStdString() : box->itemText(other).toStdString()};
        }
    };
    for (QWidget* control : base) plan(control, Journal().Base(), "Examination");
    for (size_t i = 0; i < exam.size(); ++i) plan(exam[i], Journal().Exam(), i % 2 == 0 ? "Examination" : "Treatment");

    Named("LastNameEdit")->setFocus();
    Settle();
    for (QWidget* expected : path) {
        QTest::keyClick(Target(), Qt::Key_Tab);
        Settle();
        ASSERT_EQ(Name(Focused()), Name(expected)) << "Tab";
        if (typed.count(expected)) QTest::keyClicks(Target(), QString::fromStdString(typed[expected].text));
    }
    Settle();

    // Each value landed in its own record, read back from the database.
    for (TSVTable* table : {&Journal().Base(), &Journal().Exam()})
        if (table->State() != TDataSetState::dsBrowse) table->Post();
    Journal().Base().Refresh();
    Journal().Exam().Refresh();
    for (const auto& [control, t] : typed) {
        ASSERT_TRUE(t.table->Locate("Risk id", Variant(t.riskId)));
        std::string shown = t.table->FieldByName(t.field).DisplayText();
        if (shown.size() > 2 && shown.substr(shown.size() - 2) == " *") shown.resize(shown.size() - 2);
        EXPECT_EQ(shown, t.text) << Name(control) << " " << t.field;
    }

    // Shift+Tab walks back the same way: from the horizon through the goals and examination
    // values to the doctor, and within the baseline values back to the last-name box.
    Named("PredictionComboBox")->setFocus();
    Settle();
    std::vector<QWidget*> back(exam.rbegin(), exam.rend());
    back.push_back(Named("DoctorCombo"));
    back.push_back(Named("DateEdit"));
    if (diabetesStop) back.push_back(diabetes);
    back.push_back(base.back());
    for (QWidget* expected : back) {
        QTest::keyClick(Target(), Qt::Key_Backtab, Qt::ShiftModifier);
        Settle();
        ASSERT_EQ(Name(Focused()), Name(expected)) << "Shift+Tab";
    }
    base.back()->setFocus();
    Settle();
    std::vector<QWidget*> backBase(base.rbegin() + 1, base.rend());
    backBase.push_back(Named("LastNameEdit"));
    for (QWidget* expected : backBase) {
        QTest::keyClick(Target(), Qt::Key_Backtab, Qt::ShiftModifier);
        Settle();
        ASSERT_EQ(Name(Focused()), Name(expected)) << "Shift+Tab";
    }

    // The snapshot tells which row of each grid is current and where each box is.
    exam[2]->setFocus();
    Settle();
    const QJsonObject state = velto::gui::DescribeState("velto", nullptr);
    std::map<std::string, QJsonObject> named;
    for (const QJsonValue& w : state["widgets"].toArray()) {
        const QJsonObject o = w.toObject();
        named.emplace(o["name"].toString().toStdString() +
                          (o.contains("row") ? "#" + std::to_string(o["row"].toInt()) + "/" + std::to_string(o["column"].toInt()) : ""),
                      o);
    }
    EXPECT_EQ(named["ExamGrid"]["currentRow"].toInt(), 1);
    EXPECT_EQ(named["BaseGrid"]["currentRow"].toInt(), Journal().Base().RecNo() - 1);
    EXPECT_EQ(named["PatientGrid"]["currentRow"].toInt(), Journal().Patient().RecNo() - 1);
    const QJsonObject box = named["DBExamExamination#1/0"];
    const QPoint at = exam[2]->mapTo(form_.get(), QPoint(0, 0));
    EXPECT_EQ(box["x"].toInt(), at.x());
    EXPECT_EQ(box["y"].toInt(), at.y());
    EXPECT_EQ(box["width"].toInt(), exam[2]->width());
    EXPECT_EQ(box["height"].toInt(), exam[2]->height());
    const QJsonArray tabs = named["ChartPageControl"]["tabs"].toArray();
    auto* chartPages = Named<QTabWidget>("ChartPageControl");
    ASSERT_EQ(tabs.size(), chartPages->count());
    const QJsonObject progressTab = tabs[1].toObject();
    EXPECT_EQ(progressTab["text"].toString(), "Progress");
    EXPECT_FALSE(tabs[3].toObject()["visible"].toBool()) << "the guidelines tab is hidden";
    // A click at the middle of the tab's rectangle, as a script would make it, turns to it.
    const QPoint tabCentre(progressTab["x"].toInt() + progressTab["width"].toInt() / 2,
                           progressTab["y"].toInt() + progressTab["height"].toInt() / 2);
    QWidget* hit = form_->childAt(tabCentre);
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(form_.get(), tabCentre));
    EXPECT_EQ(chartPages->currentIndex(), 1) << hit->metaObject()->className() << " " << hit->objectName().toStdString() << " at " << tabCentre.x() << "," << tabCentre.y();
}

TEST_F(KeysAndLabelsTest, MenusOpenByTheirLettersAndF10AndF1OpensTheHelp) {
    QWidget* focus = Named("PatientGrid");
    focus->setFocus();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* menu;
    };
    for (const Case& c : {Case{Qt::Key_F, Qt::AltModifier, "FilesMenu"}, Case{Qt::Key_U, Qt::AltModifier, "FunctionsMenu"},
                          Case{Qt::Key_H, Qt::AltModifier, "HelpMenu"}, Case{Qt::Key_F10, Qt::NoModifier, "FilesMenu"}})
        EXPECT_EQ(MenuOpenedBy([&] { QTest::keyClick(Target(), c.key, c.modifiers); }), c.menu)
            << QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString();

    // Right and Left in an open menu go on to the menu beside it, round the ends.
    std::vector<std::string> seen;
    const QWidget* last = nullptr;
    QTimer walk;
    walk.setInterval(10);
    QObject::connect(&walk, &QTimer::timeout, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || popup == last) return;
        last = popup;
        seen.push_back(popup->objectName().toStdString());
        if (seen.size() == 1) QTest::keyClick(popup, Qt::Key_Left);
        else if (seen.size() == 2) QTest::keyClick(popup, Qt::Key_Right);
        else popup->close();
    });
    Activate();
    walk.start();
    for (int attempt = 0; attempt < 3 && seen.empty(); ++attempt) {
        QTest::keyClick(Target(), Qt::Key_F, Qt::AltModifier);
        for (int i = 0; i < 300 && seen.empty(); ++i) QTest::qWait(10);
    }
    for (int i = 0; i < 600 && seen.size() < 3; ++i) QTest::qWait(10);
    QTest::qWait(150);
    for (int i = 0; i < 300 && QApplication::activePopupWidget(); ++i) QTest::qWait(10);
    walk.stop();
    Activate();
    EXPECT_EQ(seen, (std::vector<std::string>{"FilesMenu", "HelpMenu", "FilesMenu"}));

    // F1, wherever the focus is: the country's help file, which must be there ...
    const std::string help = InstallationDataPath("help/en.html");
    // No menu left open from above may take the key (slow under the sanitizers).
    for (int i = 0; i < 300 && QApplication::activePopupWidget(); ++i) {
        QApplication::activePopupWidget()->close();
        QTest::qWait(10);
    }
    Activate();
    form_->SetPageIndex(2);
    Named("LastNameEdit")->setFocus();
    QTest::qWait(50);
    prompt_.ExpectDialog("The help file " + help + " does not exist.", mrOk);
    QTest::keyClick(Target(), Qt::Key_F1);
    std::error_code ignored;
    const bool madeFolder = std::filesystem::create_directory(std::filesystem::path(help).parent_path(), ignored);
    const TScopeExit removeHelp([&] {
        std::filesystem::remove(help, ignored);
        if (madeFolder) std::filesystem::remove(std::filesystem::path(help).parent_path(), ignored);
    });
    std::ofstream(help) << "<html><body>Help</body></html>\n";
    // ... goes to the desktop's handler ...
    std::vector<std::string> opened;
    form_->OpenHelpFile = [&opened](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    QTest::keyClick(Target(), Qt::Key_F1);
    EXPECT_EQ(opened, (std::vector<std::string>{help}));
    // ... and a file nothing would open is said, not passed over.
    form_->OpenHelpFile = [](const std::string&) { return false; };
    prompt_.ExpectDialog("The help file " + help + " could not be opened.", mrOk);
    QTest::keyClick(Target(), Qt::Key_F1);
}

TEST(BarLabels, ValuesOverTheBarsAndAMarkWhereTheScaleCutsThem) {
    velto::test::EnsureApplication();
    const TFormatSettings saved = FormatSettings();
    FormatSettings().DecimalSeparator = '.';
    QChart chart;
    auto* series = new QStackedBarSeries(&chart);
    auto* examSet = new QBarSet("10-15 %");
    auto* treatSet = new QBarSet("5-10 %");
    series->append(examSet);
    series->append(treatSet);
    chart.addSeries(series);
    auto* axis = new QValueAxis(&chart);
    chart.addAxis(axis, Qt::AlignLeft);
    series->attachAxis(axis);
    auto* categories = new QBarCategoryAxis(&chart);
    chart.addAxis(categories, Qt::AlignBottom);
    series->attachAxis(categories);
    TQtBarSeries exam(*examSet, *categories, 0, 2), treat(*treatSet, *categories, 1, 2);
    TQtBarLabels labels(chart, *series, *axis, {&exam, &treat});
    struct Case {
        double exam, treat;
        int scale;
        const char *examText, *treatText;
    };
    for (const Case& c : {Case{13.9, 7, 10, "\u25B2 13.9 %", "7 %"}, Case{13.9, 7, 50, "13.9 %", "7 %"},
                          Case{10, 9.96, 10, "10 %", "10 %"}, Case{104.5, 0, 100, "\u25B2 104.5 %", "0 %"}}) {
        exam.AddPoint(c.exam, "Examination", TChartColor{});
        treat.AddPoint(c.treat, "Treatment goal", TChartColor{});
        axis->setRange(0, c.scale);
        labels.Refresh();
        EXPECT_EQ(labels.Text(0).toStdString(), c.examText) << c.exam << " on 0-" << c.scale;
        EXPECT_EQ(labels.Text(1).toStdString(), c.treatText) << c.treat << " on 0-" << c.scale;
        EXPECT_EQ(labels.PastScale(0), c.exam > c.scale);
    }
    // Each bar stands over its own caption, its value at its own category only.
    EXPECT_EQ(exam.Label(), "Examination");
    EXPECT_EQ(treat.Label(), "Treatment goal");
    EXPECT_EQ(examSet->count(), 2);
    EXPECT_EQ(examSet->at(1), 0);
    EXPECT_EQ(treat.Value(), 0);
    exam.Clear();
    labels.Refresh();
    EXPECT_EQ(labels.Text(0).toStdString(), "") << "no value, no label";
    FormatSettings() = saved;
}

TEST_F(KeysAndLabelsTest, BarsSayWhichIsWhichTheScaleFollowsThemAndACutBarIsMarked) {
    form_->NewExamination();
    Settle();
    form_->SetPredictionYears(10);
    Settle();
    TSVTable& exam = Journal().Exam();
    auto values = [&](const char* sbp, const char* cholesterol, const char* smoking, const char* hdl) {
        SetValue(exam, 1, sbp);
        SetValue(exam, 2, cholesterol);
        SetValue(exam, 3, smoking);
        SetValue(exam, 19, hdl);
    };
    auto scale = [&] { return Risk()["scale"].toString().toStdString(); };
    auto largest = [&] {
        const TCalculationModule& calc = *material_->CalculateData();
        return std::max(calc.Current().ExamRisk, calc.Current().TreatRisk);
    };

    values("190", "8", "Smoker", "0.8");
    ASSERT_GT(largest(), 10) << "a high risk";
    EXPECT_EQ(scale(), largest() <= 50 ? "0-50%" : "0-100%");
    QJsonArray bars = Risk()["bars"].toArray();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0].toObject()["caption"].toString(), "Examination");
    EXPECT_EQ(bars[1].toObject()["caption"].toString(), "Treatment goal");
    EXPECT_EQ(bars[0].toObject()["mark"].toString(), bars[0].toObject()["value"].toString() + " %");
    EXPECT_FALSE(bars[0].toObject()["pastScale"].toBool());

    // The user chooses 0-10%: the taller bar is cut there, and says so.
    auto* ten = Named<QRadioButton>("Scale10Button");
    QTest::mouseClick(ten, Qt::LeftButton);
    bars = Risk()["bars"].toArray();
    EXPECT_EQ(scale(), "0-10%");
    EXPECT_TRUE(bars[0].toObject()["pastScale"].toBool());
    EXPECT_EQ(bars[0].toObject()["mark"].toString(), QString::fromUtf8("\u25B2 ") + bars[0].toObject()["value"].toString() + " %");

    // Once the values change the scale holds the bars again, and it comes back down with them.
    SetValue(exam, 1, "185");
    EXPECT_EQ(scale(), largest() <= 50 ? "0-50%" : "0-100%");
    values("110", "4", "Non-smoker", "2");
    ASSERT_LT(largest(), 10) << "a low risk";
    EXPECT_EQ(scale(), "0-10%");
    // A scale the user chose stays while the bars fit in it.
    QTest::mouseClick(Named<QRadioButton>("Scale50Button"), Qt::LeftButton);
    SetValue(exam, 1, "112");
    EXPECT_EQ(scale(), "0-50%");

    // The tip over a bar names its caption, not the band of the legend.
    auto* view = Named<QChartView>("BarChartView");
    auto* series = qobject_cast<QAbstractBarSeries*>(view->chart()->series().first());
    ASSERT_NE(series, nullptr);
    emit series->hovered(true, 1, series->barSets()[1]);
    EXPECT_TRUE(QToolTip::text().startsWith("Treatment goal ")) << QToolTip::text().toStdString();
}

TEST_F(KeysAndLabelsTest, CaptionsAreWholeOrCutAtTheirEndWithTheWholeCaptionAsTip) {
    form_->NewExamination();
    form_->SetPredictionYears(10);
    Settle();
    auto* pages = Named<QTabWidget>("ChartPageControl");
    std::vector<std::string> cut;
    auto check = [&cut](QWidget& root) {
        for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
            if (!b->isVisible() || b->text().isEmpty()) continue;
            QString shown = b->text();
            if (auto* tool = qobject_cast<TElidedToolButton*>(b)) shown = tool->ShownText();
            else if (auto* box = qobject_cast<TElidedCheckBox*>(b)) shown = box->ShownText();
            else if (b->sizeHint().width() > b->width()) shown = "(cut) " + shown;
            const bool whole = shown == b->text();
            const bool elided = shown.endsWith(QChar(0x2026)) && b->toolTip() == QString(b->text()).remove('&');
            if (!whole && !elided) cut.push_back(b->objectName().toStdString() + ": " + shown.toStdString());
        }
        for (QComboBox* box : root.findChildren<QComboBox*>())
            if (box->isVisible() && box->lineEdit() &&
                box->fontMetrics().horizontalAdvance(box->currentText()) > box->lineEdit()->width())
                cut.push_back(box->objectName().toStdString() + ": " + box->currentText().toStdString());
    };
    // In English and in Danish, whose words are longer.
    TNlDictionary& dictionary = fixture_->Mediator().MainDictionary();
    for (const int language : {0, dictionary.IndexOfLanguageCode("da/dk"), 0}) {
        dictionary.SetCurrentLanguage(language);
        form_->ApplyCountry();
        for (int page : {0, 1}) {
            pages->setCurrentIndex(page);
            Settle();
            check(*form_);
        }
    }
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);

    // The value grids' names give way to their boxes: a name is whole or cut at its end (whole as
    // the label's text, for the tip and the snapshot), and no grid must be scrolled sideways to
    // reach a box.
    form_->resize(900, 700);
    Settle();
    int labelsCut = 0;
    for (auto* label : form_->findChildren<TElidedLabel*>("LocaleNameLabel")) {
        if (!label->isVisible()) continue;
        const QString shown = label->ShownText();
        labelsCut += shown != label->text();
        EXPECT_TRUE(shown == label->text() || (shown.endsWith(QChar(0x2026)) && label->text().startsWith(shown.chopped(1))))
            << shown.toStdString();
    }
    for (auto* grid : form_->findChildren<TNlAdjustGrid*>()) {
        if (!grid->isVisible()) continue;
        EXPECT_FALSE(grid->horizontalScrollBar()->isVisible()) << grid->objectName().toStdString();
    }
    EXPECT_GT(labelsCut, 0) << "a narrow window cuts the longest names";

    // The progress buttons' long names are cut at their end, with the name as the tip.
    pages->setCurrentIndex(1);
    Settle();
    int elided = 0;
    for (auto* b : Named("ProgressArranger")->findChildren<TElidedToolButton*>())
        if (b->ShownText() != b->text()) {
            ++elided;
            EXPECT_TRUE(b->text().startsWith(b->ShownText().chopped(1))) << b->ShownText().toStdString();
        }
    EXPECT_GT(elided, 0) << "the shipped model has names longer than a button";

    // The pie's factors (of a smoker with a high pressure) stand beside it with their names
    // whole and their shares.
    pages->setCurrentIndex(0);
    SetValue(Journal().Exam(), 1, "170");
    SetValue(Journal().Exam(), 3, "Smoker");
    form_->ChoseChart(1);
    Settle();
    const QJsonArray pie = Risk()["pie"].toArray();
    ASSERT_FALSE(pie.isEmpty());
    const QString legend = Named<QLabel>("PieLegendLabel")->text();
    for (const QJsonValue& slice : pie)
        EXPECT_TRUE(legend.contains(slice.toArray()[0].toString().toHtmlEscaped() + "&nbsp;&nbsp;" + slice.toArray()[1].toString()))
            << legend.toStdString();

    // The table of values: each column as wide as its heading.
    form_->ChoseChart(2);
    Settle();
    auto* numbers = Named<QTableWidget>("NumberGrid");
    ASSERT_GT(numbers->columnCount(), 1);
    for (int c = 0; c < numbers->columnCount(); ++c) {
        const QTableWidgetItem* heading = numbers->item(0, c);
        const int text = heading ? numbers->fontMetrics().horizontalAdvance(heading->text()) : 0;
        EXPECT_GE(numbers->columnWidth(c), text) << c;
    }
}
