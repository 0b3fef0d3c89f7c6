// A doctor's whole visit through the work window, once in the English and once in the Danish
// region, on a fresh installation of its own: the shipped test patient, then a new woman and a
// new man entered with the keyboard (identity, names, base values, examinations, one value picked
// from a box's list, one patient diabetic), a second examination with a changed value, moving
// between patients in the archive and between examinations, the model's horizons, the table of values,
// the export of the patient chosen in the archive, and a restart on the same databases.
//
// After every step three things must agree: the figures the window shows (read from the support
// snapshot, which is what a script sees), the calculation of the patient's stored examination made
// afresh by modules of its own from the database (as `veltotool calc --patient` makes it), and the
// stored data with what was typed. A disagreement names the step and both sides.
#include "GuiTestSupport.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/data/BuildDataModule.h"
#include "core/db/Query.h"
#include "gui/StateSnapshot.h"
#include "exchange/NlFlexFile.h"
#include "exchange/run/PatientExchange.h"
#include "model/risk/ChartWrap.h"
#include "model/central/MediatorDM.h"
#include "model/risk/VTExprList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/RecordingChart.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TestFiles.h"
#include "ui/work/WorkWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

// The diabetes control of the baseline values.
constexpr const char* kDiabetesControlName = "DiabetesCheck";

// ---- what differs between the regions ----------------------------------------------------------

struct TRegion {
    const char* Code;
    char Separator;
    bool TypesSequenceId;  // the region's identity has a sequence number the user types
    // Locale names of the factors as the boxes' labels begin.
    const char* Sbp;
    const char* Cholesterol;
    const char* Hdl;
    const char* Weight;
    const char* Height;
    const char* Sex;
    const char* Smoking;
    const char* Bmi;
    const char* ExportDone;  // the export's result for one patient
};

const TRegion kEnglish{"en/gb", '.', false, "Systolic blood pressure", "Total cholesterol", "HDL cholesterol",
                       "Weight", "Height", "Sex", "Smoking", "Body mass index", "1 subject copied"};
const TRegion kDanish{"da/dk", ',', true, "Systolisk blodtryk", "Total kolesterol", "HDL-kolesterol",
                      "Vægt", "Højde", "Køn", "Rygning", "BMI", "1 emne kopieret"};

// Risk ids of the shipped model.
constexpr int kSbp = 1, kCholesterol = 2, kSmoking = 3, kWeight = 4, kSex = 5, kDiabetes = 7, kHeight = 8, kHdl = 19,
              kBmi = 33;

// A number as the region writes it.
std::string Local(const TRegion& region, const std::string& dotted) {
    std::string text = dotted;
    for (char& c : text)
        if (c == '.') c = region.Separator;
    return text;
}

// ---- the calculation of a stored examination, made afresh --------------------------------------

struct TReference {
    bool Calculated = false;
    std::string Exam, Treat, Nnt;     // as the window writes them
    std::string ExamBand, TreatBand;  // the bars' legend texts
    std::string GroupName;            // the caption of the group button whose expression was run
    int Group = 0;
    std::vector<std::vector<std::string>> Numbers;  // the table of values
};

// A risk to one decimal, rounded to the nearest, without a trailing ",0" (the window's "#,##0.#"
// for values below 1000), written here without the program's formatter so that both do not
// share a fault.
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    for (char& c : shown)
        if (c == '.') c = FormatSettings().DecimalSeparator;
    return shown;
}

// Modules of their own over the databases, the patient and examination made current as the
// window makes them when chosen, the region's first group button's expression run on the patient,
// then one calculation (the way `veltotool calc --patient` computes a stored examination).
TReference CalculateStored(const std::string& region, int patientId, int journalId, int years) {
    TReference r;
    // The modules follow their patient's diabetes value; the switch is the program's one, so it
    // is put back for the window (which was checked to be on its patient's variant).
    TSVSwitch& variant = MediatorDataModule->DiabetesSwitch();
    const TScopeExit restore([&variant, diabetic = variant.Diabetes()] {
        if (variant.Diabetes() != diabetic) variant.SetDiabetes(diabetic);
    });
    auto material = CreateDataModule<TModuleAssembly>();
    TCountryModule& country = *material->CountryData();
    TJournalModule& journal = *material->JournalData();
    TCalculationModule& calc = *material->CalculateData();
    if (!country.LocateLanguage(region)) throw std::runtime_error("unknown region " + region);
    calc.LoadExpressions();
    calc.UpdatePredictionYears();
    calc.SetPredictionYears(years);
    if (!journal.Patient().Locate("Patient id", Variant(patientId))) throw std::runtime_error("patient not stored");
    if (journalId > 0 && !journal.Journal().Locate("Journal id", Variant(journalId)))
        throw std::runtime_error("examination not stored");
    calc.CalcJournal().AssignFrom(journal);
    TSVComposeTable& compose = country.Compose();
    compose.SetSelectType(1);
    compose.First();
    if (!compose.Eof()) {
        r.GroupName = compose.FieldByName("Name").AsString();
        TSolvaneExpr expr(nullptr);
        expr.SetSource(&calc.CalcSource());
        expr.SetExpression(compose.ExpressionLines());
        expr.Compile();
        r.Group = static_cast<int>(expr.Evaluate().AsInteger());
    }
    compose.SetSelectType(-1);
    calc.SetGroup(r.Group);
    calc.AutoCalc = true;
    journal.Changed(journal.Exam());
    r.Calculated = calc.Current().Calculated;
    TChartWrap wrap(calc);
    r.Nnt = wrap.ShowNNT();
    velto::test::TRecordingSeries exam, treat;
    wrap.FillBars(exam, treat);
    r.Exam = Shown(calc.Current().ExamRisk);
    r.Treat = Shown(calc.Current().TreatRisk);
    r.ExamBand = exam.Title;
    r.TreatBand = treat.Title;
    velto::test::TRecordingGrid grid;
    wrap.FillNumberGrid(grid);
    r.Numbers = grid.Rows;
    return r;
}

// The horizons the region's model is defined for, read by modules of their own.
std::vector<int> ModelHorizons(const std::string& region) {
    auto material = CreateDataModule<TModuleAssembly>();
    if (!material->CountryData()->LocateLanguage(region)) throw std::runtime_error("unknown region " + region);
    TCalculationModule& calc = *material->CalculateData();
    calc.LoadExpressions();
    return calc.ModelHorizons();
}

// ---- reading the database ---------------------------------------------------------------------

std::vector<Variant> Column(const std::string& sql, std::initializer_list<std::pair<const char*, Variant>> params) {
    TQuery q;
    q.DatabaseName = "PatientAlias";
    q.SetSQL(sql);
    for (const auto& [name, value] : params) q.ParamByName(name).SetValue(value);
    q.Open();
    std::vector<Variant> values;
    for (q.First(); !q.Eof(); q.Next()) values.push_back(q.Fields()[0].Value());
    return values;
}

// The patients of the visit by the names the doctor gives them, and their birth dates
// (YYYY-MM-DD), by which they are found in the database: names typed stay in their boxes until
// the patient is left, the birth date is stored as soon as the identity is complete.
std::map<std::string, std::string>& BirthDates() {
    static std::map<std::string, std::string> dates;
    return dates;
}

int PatientIdOf(const std::string& lastName) {
    const auto ids = Column("SELECT \"Patient id\" FROM \"Patient\" WHERE substr(\"Birth date\", 1, 10) = :B",
                            {{"B", Variant(BirthDates()[lastName])}});
    return ids.size() == 1 ? static_cast<int>(ids[0].AsInteger()) : -1;
}

// The patient's examinations in the journal's order (date, then as made).
std::vector<int> JournalIdsOf(int patientId) {
    std::vector<int> ids;
    for (const Variant& v : Column("SELECT \"Journal id\" FROM \"Journal\" WHERE \"Patient id\" = :P AND \"Journal id\" <> 1 "
                                   "ORDER BY \"Date\", \"Journal id\"",
                                   {{"P", Variant(patientId)}}))
        ids.push_back(static_cast<int>(v.AsInteger()));
    return ids;
}

std::optional<double> StoredNumber(const std::string& sql, std::initializer_list<std::pair<const char*, Variant>> params) {
    const auto values = Column(sql, params);
    if (values.empty() || values[0].IsNull()) return std::nullopt;
    return values[0].AsFloat();
}

std::string StoredText(const std::string& sql, std::initializer_list<std::pair<const char*, Variant>> params) {
    const auto values = Column(sql, params);
    return values.empty() || values[0].IsNull() ? std::string("(none)") : values[0].AsString();
}

// A prompt for a step whose message the window words itself: every question is answered with
// its safe button (OK, No, skip), a Yes/No warning as Answer tells, and every text is kept, so
// that the step can see what was said.
class TSaidPrompt : public IPrompt {
public:
    TSaidPrompt() : previous_(InstallPrompt(this)) {}
    ~TSaidPrompt() override { InstallPrompt(previous_); }
    TSaidPrompt(const TSaidPrompt&) = delete;
    TSaidPrompt& operator=(const TSaidPrompt&) = delete;

    std::vector<std::string> Said;
    TModalResult Answer = mrNo;  // to a Yes/No warning

    TModalResult MessageDlg(const std::string& message, TMsgDlgType, TMsgDlgButtons buttons, TMsgDlgBtn) override {
        Said.push_back(message);
        return (buttons & mbOK) != 0 ? mrOk : mrNo;
    }
    void ShowMessage(const std::string& message) override { Said.push_back(message); }
    TModalResult WarningDlg(const std::string& message, int buttonKind, int, bool&) override {
        Said.push_back(message);
        return buttonKind == 1 ? mrOk : Answer;
    }
    TReconcileAction Reconcile(const TReconcileQuestion& question) override {
        Said.push_back(question.Message);
        return TReconcileAction::raSkip;
    }
    void ShowBusyWindow(const std::string&) override {}
    void HideBusyWindow() override {}
    void SetHourglass(bool) override {}
    void ProcessMessages() override {}
    std::unique_ptr<IGaugeWindow> CreateGaugeWindow(const std::string& caption) override {
        return previous_->CreateGaugeWindow(caption);
    }

private:
    IPrompt* previous_;
};

// ---- the visit --------------------------------------------------------------------------------

// A value the doctor typed or chose, as it must be stored: a base value (Examination 0) or a
// value of the patient's n-th examination.
struct TTyped {
    std::string Patient;
    int Examination;  // 1-based; 0 for a base value
    int RiskId;
    const char* Column;
    double Value;
};

class VisitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { velto::test::EnsureApplication(); }

    void SetUp() override {
        home_ = std::make_unique<velto::test::TTempDir>("visit");
        // A fresh installation of its own, made by the installer's command, read by this process
        // and by nothing else of the user.
        const std::filesystem::path root = home_->path();
        for (const auto& [name, dir] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                        std::pair{"XDG_CONFIG_DIRS", "machine"}}) {
            const char* old = std::getenv(name);
            savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, (root / dir).string().c_str(), 1);
        }
        savedPaths_ = PlatformPaths();
        SetPlatformPaths(DefaultPlatformPaths());
        const velto::test::TProgramOutcome init = velto::test::RunProgram(VELTOTOOL_PATH, {"init"});
        ASSERT_EQ(init.status, 0) << init.err;
    }

    void TearDown() override {
        Close();
        SetPlatformPaths(savedPaths_);
        for (const auto& [name, value] : savedEnv_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        FormatSettings() = savedFormats_;
        home_.reset();
    }

    // The program's start on the installation: the central module with both databases, the
    // region, the material modules and the work window.
    // `prepare` runs on the modules before the window is made.
    void Open(const std::function<void()>& prepare = nullptr) {
        mediator_ = CreateDataModule<TMediatorDataModule>();
        mediator_->MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        mediator_->OpenDatabases("VeltoCalc", true);
        FormatSettings().ShortDateFormat = "DD\\MM\\YY";
        Settings().SetDefaultLanguage(region_->Code);
        material_ = CreateDataModule<TModuleAssembly>();
        if (prepare) prepare();
        form_ = std::make_unique<TWorkWindow>(*material_);
        form_->resize(1000, 700);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        Settle();
    }

    // The program's end: the window, then the modules, then the connections.
    void Close() {
        if (form_) form_->close();
        form_.reset();
        material_.reset();
        mediator_.reset();
    }

    // A doctor of the practice, as the settings dialog adds one.
    void AddDoctor(const std::string& name) {
        TSVTable& doctors = material_->CountryData()->Doctors();
        doctors.Append();
        doctors.FieldByName("Name").SetAsString(name);
        doctors.Post();
    }

    // ---- steps and their checks ----

    // Starts a step; the faults named are those known to make it fail today.
    void Step(const std::string& name) { step_ = name; }

    // A disagreement of the step: a failure naming the step.
    void Mismatch(const std::string& what) {
        ADD_FAILURE() << "step '" << step_ << "': " << what;
    }

    void Settle() {
        // The window posts a left box's value 10 ms later.
        auto* timer = form_ ? form_->findChild<QTimer*>("ComboTimer") : nullptr;
        QElapsedTimer waited;
        waited.start();
        do {
            QApplication::processEvents();
            if (!timer || !timer->isActive()) break;
            QTest::qWait(5);
        } while (waited.elapsed() < 2000);
        QApplication::processEvents();
    }

    QJsonObject Snapshot() {
        QJsonObject state = gui::DescribeState("velto", nullptr);
        form_->DescribeArchive(state);
        form_->DescribeJournal(state);
        return state;
    }

    // The window against the stored examination's calculation and the stored data against what
    // was typed; `patient` and `examination` (1-based, 0: none) are what the window must show.
    void Check(const std::string& patient, int examination) {
        Settle();
        const QJsonObject state = Snapshot();
        const std::string shownPatient = state["patient"].toObject()["Last name"].toString().toStdString();
        if (shownPatient != patient) Mismatch("window shows patient '" + shownPatient + "', expected '" + patient + "'");
        const int patientId = PatientIdOf(patient);
        if (patientId < 0) {
            Mismatch("patient '" + patient + "' is not stored");
        } else {
            const std::vector<int> journals = JournalIdsOf(patientId);
            const QJsonObject risk = state["risk"].toObject();
            if (!journals.empty()) {
                const std::string expected =
                    std::to_string(examination) + "/" + std::to_string(journals.size());
                const std::string indicator = state["journal"].toObject()["indicator"].toString().toStdString();
                if (indicator != expected) Mismatch("window shows examination " + indicator + ", expected " + expected);
            }
            const int journalId =
                examination >= 1 && examination <= static_cast<int>(journals.size()) ? journals[size_t(examination - 1)] : 0;
            CheckModelVariant(patientId);
            const TReference ref = CalculateStored(region_->Code, patientId, journalId, years_);
            CompareFigures(risk, ref);
        }
        CheckStored();
    }

    // The window computes with the model variant of the patient's stored diabetes value.
    void CheckModelVariant(int patientId) {
        const auto stored = StoredNumber("SELECT \"Examination\" FROM \"Base\" WHERE \"Patient id\" = :P AND \"Risk id\" = 7",
                                         {{"P", Variant(patientId)}});
        const bool diabetic = stored && *stored == 1;
        if (mediator_->DiabetesSwitch().Diabetes() != diabetic)
            Mismatch(std::string("window calculates with the ") + (diabetic ? "non-diabetic" : "diabetic") +
                     " model, the patient is stored " + (diabetic ? "diabetic" : "not diabetic"));
    }

    void CompareFigures(const QJsonObject& risk, const TReference& ref) {
        const std::string years = risk["years"].toString().toStdString();
        if (years != std::to_string(years_)) Mismatch("window's horizon " + years + ", expected " + std::to_string(years_));
        const bool calculated = risk["calculated"].toBool();
        const std::string exam = risk["exam"].toString().toStdString();
        const std::string treat = risk["treat"].toString().toStdString();
        const std::string nnt = risk["nnt"].toString().toStdString();
        auto window = [&] {
            return calculated ? "window " + exam + " % / " + treat + " % NNT " + nnt + " (group " +
                                    std::to_string(material_->CalculateData()->GetGroup()) + ")"
                              : "window: not calculated (" + risk["info"].toString().toStdString() + ")";
        };
        auto stored = [&] {
            return ref.Calculated ? "stored calculation " + ref.Exam + " % / " + ref.Treat + " % NNT " + ref.Nnt +
                                        " (group " + std::to_string(ref.Group) + ")"
                                  : std::string("stored calculation: not calculated");
        };
        if (calculated != ref.Calculated || (calculated && (exam != ref.Exam || treat != ref.Treat || nnt != ref.Nnt))) {
            Mismatch(window() + ", " + stored());
            return;
        }
        if (!calculated) return;
        const QJsonArray bars = risk["bars"].toArray();
        const std::string examBand = bars.at(0).toObject()["legend"].toString().toStdString();
        const std::string treatBand = bars.at(1).toObject()["legend"].toString().toStdString();
        if (examBand != ref.ExamBand || treatBand != ref.TreatBand)
            Mismatch("window's bar legends '" + examBand + "' / '" + treatBand + "', stored calculation's '" + ref.ExamBand +
                     "' / '" + ref.TreatBand + "'");
        const std::string group = risk["group"].toString().toStdString();
        if (group != ref.GroupName) Mismatch("window's group button '" + group + "', expected '" + ref.GroupName + "'");
        if (numbersShown_) {
            std::vector<std::vector<std::string>> rows;
            for (const QJsonValue& row : risk["numbers"].toArray()) {
                rows.emplace_back();
                for (const QJsonValue& cell : row.toArray()) rows.back().push_back(cell.toString().toStdString());
            }
            if (rows != ref.Numbers)
                Mismatch("window's table of values " + ::testing::PrintToString(rows) + ", stored examinations' " +
                         ::testing::PrintToString(ref.Numbers));
        }
    }

    // Everything typed so far is stored as typed.
    void CheckStored() {
        for (const TTyped& t : typed_) {
            const int patientId = PatientIdOf(t.Patient);
            std::optional<double> value;
            std::string where = t.Patient + "'s ";
            if (t.Examination == 0) {
                value = StoredNumber("SELECT \"Examination\" FROM \"Base\" WHERE \"Patient id\" = :P AND \"Risk id\" = :R",
                                     {{"P", Variant(patientId)}, {"R", Variant(t.RiskId)}});
                where += "base value";
            } else {
                const std::vector<int> journals = JournalIdsOf(patientId);
                if (static_cast<int>(journals.size()) < t.Examination) {
                    Mismatch(t.Patient + "'s examination " + std::to_string(t.Examination) + " is not stored");
                    continue;
                }
                value = StoredNumber(std::string("SELECT \"") + t.Column +
                                         "\" FROM \"Exam\" WHERE \"Journal id\" = :J AND \"Risk id\" = :R",
                                     {{"J", Variant(journals[size_t(t.Examination - 1)])}, {"R", Variant(t.RiskId)}});
                where += "examination " + std::to_string(t.Examination) + " " + t.Column;
            }
            if (!value || std::fabs(*value - t.Value) > 1e-6 * std::max(1.0, std::fabs(t.Value)))
                Mismatch("stored " + where + " of risk " + std::to_string(t.RiskId) + " is " +
                         (value ? FloatToStr(*value) : std::string("(none)")) + ", typed " + FloatToStr(t.Value));
        }
        for (const auto& [patient, first] : namesLeft_) {
            const auto row = Column("SELECT \"First name\" || ' ' || \"Last name\" FROM \"Patient\" WHERE \"Patient id\" = :P",
                                    {{"P", Variant(PatientIdOf(patient))}});
            const std::string stored = row.empty() ? std::string("(none)") : row[0].AsString();
            if (stored != first + " " + patient)
                Mismatch("stored name of the patient born " + BirthDates()[patient] + " is '" + stored + "', typed '" +
                         first + " " + patient + "'");
        }
    }

    // What must be stored from now on (replacing what was expected of that value before).
    void Typed(const std::string& patient, int examination, int riskId, double value, const char* column = "Examination") {
        for (TTyped& t : typed_)
            if (t.Patient == patient && t.Examination == examination && t.RiskId == riskId &&
                std::string(t.Column) == column) {
                t.Value = value;
                return;
            }
        typed_.push_back({patient, examination, riskId, column, value});
    }

    // ---- the user's hands ----

    QWidget* Focused() { return QApplication::focusWidget(); }
    void Keys(const std::string& text) { QTest::keyClicks(Focused(), QString::fromStdString(text)); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Focused(), key, modifiers);
        Settle();
    }
    void Click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        Settle();
    }
    // The main page's tab of that sheet, clicked.
    void ClickTab(const char* sheet) {
        auto* pages = form_->findChild<QTabWidget*>("MainPageControl");
        const int index = pages->indexOf(form_->findChild<QWidget*>(sheet));
        ASSERT_GE(index, 0) << sheet;
        QTabBar* bar = pages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        Settle();
    }
    // The value box of a factor's row (column 0 the value, 1 the treatment goal).
    QComboBox* ValueBox(const char* grid, const char* factor, int column = 0) {
        const char* name = std::string(grid) == "BaseGrid" ? "DBBaseExamination" : column == 0 ? "DBExamExamination" : "DBExamTreatment";
        for (QComboBox* box : form_->findChild<QWidget*>(grid)->findChildren<QComboBox*>(name)) {
            auto* label = box->parentWidget()->findChild<QLabel*>("LocaleNameLabel");
            if (label && label->text().startsWith(QString::fromUtf8(factor)) && box->isVisible()) return box;
        }
        return nullptr;
    }
    // Clicks into a value box and types over what it shows, then leaves it with Tab.
    void TypeValue(const char* grid, const char* factor, const std::string& text, int column = 0) {
        QComboBox* box = ValueBox(grid, factor, column);
        ASSERT_NE(box, nullptr) << factor;
        Click(box->lineEdit());
        Key(Qt::Key_A, Qt::ControlModifier);
        Keys(text);
        Key(Qt::Key_Tab);
    }
    // A text typed into a value box that the window must refuse: said once (as `message` when
    // given, else a message naming the factor and the text), nothing stored, the figures as they
    // were, the text left in its box and the focus back in it to be corrected.
    void Refused(const char* grid, const char* factor, const std::string& text, const std::string& message = {}) {
        const QJsonObject before = Snapshot()["risk"].toObject();
        std::vector<std::string> said;
        {
            TSaidPrompt prompt;
            TypeValue(grid, factor, text);
            said = prompt.Said;
        }
        const std::string quoted = "'" + text + "'";
        const bool named = said.size() == 1 && (message.empty() ? said[0].rfind(factor, 0) == 0 &&
                                                                      said[0].find(quoted) != std::string::npos
                                                                : said[0] == message);
        if (!named)
            Mismatch(quoted + " was refused with " + ::testing::PrintToString(said) + ", expected " +
                         (message.empty() ? "one message naming " + std::string(factor) + " and " + quoted : message));
        QComboBox* box = ValueBox(grid, factor);
        if (!box) return;
        if (box->currentText().toStdString() != text)
            Mismatch("the box shows '" + box->currentText().toStdString() + "' after " + quoted + " was refused");
        if (Focused() != box && Focused() != box->lineEdit())
            Mismatch("the focus went to '" + (Focused() ? Focused()->objectName().toStdString() : std::string("nothing")) +
                     "' after " + quoted + " was refused");
        if (const QJsonObject after = Snapshot()["risk"].toObject(); after != before)
            Mismatch("the figures changed after " + quoted + " was refused: " +
                     QJsonDocument(before).toJson(QJsonDocument::Compact).toStdString() + " became " +
                     QJsonDocument(after).toJson(QJsonDocument::Compact).toStdString());
    }
    // Clicks into a value box and steps down its list `steps` entries.
    void PickValue(const char* grid, const char* factor, int steps) {
        QComboBox* box = ValueBox(grid, factor);
        ASSERT_NE(box, nullptr) << factor;
        Click(box->lineEdit());
        for (int i = 0; i < steps; ++i) Key(Qt::Key_Down);
    }
    // The patient's row of the archive's list, clicked; then the journal page, unless told to stay.
    void ChoosePatient(const std::string& lastName, bool toJournal = true) {
        ClickTab("ArchiveSheet");
        auto* grid = form_->findChild<QTableView*>("PatientGrid");
        ASSERT_NE(grid, nullptr);
        QAbstractItemModel* model = grid->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString().toStdString() == lastName) {
                const QRect cell = grid->visualRect(model->index(row, 0));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
                Settle();
                if (toJournal) ClickTab("JournalSheet");
                return;
            }
        FAIL() << lastName << " is not in the archive's list";
    }

    // A new patient entered as the doctor enters one: Ctrl+Shift+P, the birth date, Tab, (the
    // sequence number and Tab,) the first name, Tab, the last name.
    void NewPatient(const std::string& birthDigits, const std::string& sequence, const std::string& first,
                    const std::string& last) {
        QTest::keyClick(Focused() ? Focused() : form_.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        Settle();
        if (Focused() != form_->findChild<QWidget*>("BirthDateEdit"))
            Mismatch("the new patient's birth-date box has no focus");
        // Before the patient is stored there is no one the diabetes flag could be stored for.
        if (auto* diabetes = form_->findChild<QAbstractButton*>(kDiabetesControlName); diabetes && diabetes->isEnabled())
            Mismatch("the diabetes control takes a tick while the new patient is not yet stored");
        Keys(birthDigits);
        Key(Qt::Key_Tab);
        if (region_->TypesSequenceId) {
            Keys(sequence);
            Key(Qt::Key_Tab);
        }
        if (Focused() != form_->findChild<QWidget*>("FirstNameEdit")) Mismatch("Tab did not reach the first name");
        Keys(first);
        Key(Qt::Key_Tab);
        if (Focused() != form_->findChild<QWidget*>("LastNameEdit")) Mismatch("Tab did not reach the last name");
        Keys(last);
    }

    // The export of the patient chosen in the archive, into a file, read back with the exchange code:
    // the file holds that patient (birth date and names) with each of its stored examinations.
    void ExportChosen(const std::string& lastName) {
        const std::string file = (home_->path() / "export.svx").string();
        prompt_.ExpectDialog(region_->ExportDone, mrOk);
        velto::test::WhenModal([&](QWidget& dialog) {
            auto* name = dialog.findChild<QComboBox*>("FileNameCombo");
            ASSERT_NE(name, nullptr);
            name->setFocus();
            name->lineEdit()->selectAll();
            QTest::keyClicks(name, QString::fromStdString(file));
            auto* ok = dialog.findChild<QPushButton*>("OKButton");
            if (!ok->isEnabled()) {
                ADD_FAILURE() << "export refused the file: " << ok->toolTip().toStdString();
                dialog.close();
                return;
            }
            QTest::mouseClick(ok, Qt::LeftButton);
            QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        });
        form_->findChild<QAction*>("PatientExportAction")->trigger();
        Settle();

        TPatientImport reader;
        reader.DoCreate();
        reader.SetFileName(file);
        TNlFlexFile& flex = reader.OpenForReading();
        std::vector<std::string> patients;
        int examinations = 0;
        for (flex.First(); !flex.Eof(); flex.Next()) {
            if (flex.RecordType() == "P")
                patients.push_back(flex.TypeFieldByName("First name").AsString() + " " +
                                   flex.TypeFieldByName("Last name").AsString() + " " +
                                   FormatDateTime("yyyy-mm-dd", flex.TypeFieldByName("Birth date").AsDateTime()));
            if (flex.RecordType() == "J") ++examinations;
        }
        flex.Close();
        const int patientId = PatientIdOf(lastName);
        const std::string expected = namesLeft_[lastName] + " " + lastName + " " + BirthDates()[lastName];
        if (patients != std::vector<std::string>{expected})
            Mismatch("exported " + ::testing::PrintToString(patients) + ", chosen " + expected);
        const int stored = static_cast<int>(JournalIdsOf(patientId).size());
        if (examinations != stored)
            Mismatch("exported " + std::to_string(examinations) + " examinations of " + std::to_string(stored));
    }

    // The woman's body-mass index of 24.977 (68 kg at 165 cm) in its box, to one decimal: 25.0.
    void CheckWomansBmiShown() {
        QComboBox* box = ValueBox("ExamGrid", region_->Bmi);
        const std::string bmi = box ? box->currentText().toStdString() : std::string("(no box)");
        if (bmi == Local(*region_, "25.0")) return;
        Mismatch("window shows the body-mass index " + bmi + ", the stored 24.977 is " + Local(*region_, "25.0"));
    }

    // The whole visit in the region.
    void Visit(const TRegion& region);

    ScriptedPrompt prompt_;
    const TRegion* region_ = &kEnglish;
    int years_ = 10;
    bool numbersShown_ = false;
    std::string step_;
    std::vector<TTyped> typed_;
    std::map<std::string, std::string> namesLeft_;  // last name -> first name, of patients left

    std::unique_ptr<velto::test::TTempDir> home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    TPlatformPaths savedPaths_;
    TFormatSettings savedFormats_ = FormatSettings();
    std::unique_ptr<TMediatorDataModule> mediator_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

void VisitTest::Visit(const TRegion& region) {
    region_ = &region;
    const bool danish = region.TypesSequenceId;
    Open([this] { AddDoctor("Dr. Holm"); });
    ClickTab("JournalSheet");

    BirthDates() = {{"Patient", "1960-05-15"}, {"Berg", "1958-03-12"}, {"Dahl", "1955-05-03"}};
    namesLeft_["Patient"] = "Test";
    Step("test patient shown at start");
    Check("Patient", 1);

    // ---- a new woman ----
    Step("woman: new patient typed");
    NewPatient(danish ? "120358" : "12031958", "1236", "Anna", "Berg");
    Step("woman: Tab from the last name to the first base value");
    Key(Qt::Key_Tab);
    if (Focused() != ValueBox("BaseGrid", region.Sex)) Mismatch("Tab from the last name did not reach the first value box");
    Step("woman: sex picked from the list");
    PickValue("BaseGrid", region.Sex, 1);
    Typed("Berg", 0, kSex, 2);
    Check("Berg", 0);

    Step("woman: Tab walks from the sex to the next base value");
    {
        QComboBox* sex = ValueBox("BaseGrid", region.Sex);
        const auto boxes = form_->findChild<QWidget*>("BaseGrid")->findChildren<QComboBox*>("DBBaseExamination");
        Key(Qt::Key_Tab);
        QWidget* now = Focused();
        const bool walked = now && now != sex && std::find(boxes.begin(), boxes.end(), now) != boxes.end();
        if (!walked)
            Mismatch("Tab from the sex box went to '" + (now ? now->objectName().toStdString() : std::string("nothing")) + "'");
    }

    Step("woman: height typed 165 cm");
    TypeValue("BaseGrid", region.Height, "165");
    Typed("Berg", 0, kHeight, 165);
    Check("Berg", 0);

    Step("woman: new examination");
    Key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    if (Focused() != form_->findChild<QWidget*>("DateEdit")) Mismatch("the new examination's date box has no focus");
    Check("Berg", 1);

    Step("woman: doctor chosen");
    Click(form_->findChild<QComboBox*>("DoctorCombo"));
    Key(Qt::Key_A, Qt::ControlModifier);
    Keys("Dr. Holm");
    Key(Qt::Key_Return);
    Key(Qt::Key_Tab);
    if (const std::string doctor = StoredText(
            "SELECT \"Doctor\" FROM \"Journal\" WHERE \"Patient id\" = :P", {{"P", Variant(PatientIdOf("Berg"))}});
        doctor != "Dr. Holm")
        Mismatch("stored doctor '" + doctor + "', chosen 'Dr. Holm' (the window shows '" +
                 Snapshot()["journal"].toObject()["doctor"].toString().toStdString() + "')");
    Check("Berg", 1);

    Step("woman: SBP typed 150");
    TypeValue("ExamGrid", region.Sbp, "150");
    Typed("Berg", 1, kSbp, 150);
    Check("Berg", 1);

    Step("woman: Tab from the SBP walks to its goal");
    if (Focused() != ValueBox("ExamGrid", region.Sbp, 1)) Mismatch("Tab from the SBP box did not reach its goal box");

    Step("woman: cholesterol typed " + Local(region, "5.5") + " mmol/l");
    TypeValue("ExamGrid", region.Cholesterol, Local(region, "5.5") + " mmol/l");
    Typed("Berg", 1, kCholesterol, 5.5);
    Check("Berg", 1);

    // What the region cannot read and what no patient can have are refused with a word naming
    // the factor and the text; nothing is stored and the figures stay those of the stored values.
    Step("woman: cholesterol typed " + std::string(danish ? "5.5" : "5,5") + ", the region's other separator");
    Refused("ExamGrid", region.Cholesterol, danish ? "5.5" : "5,5",
            danish ? "Total kolesterol: '5.5' er ikke et tal (decimaltegnet er ',')."
                   : "Total cholesterol: '5,5' is not a number (the decimal separator is '.').");
    Check("Berg", 1);
    Step("woman: cholesterol typed again " + Local(region, "5.5"));
    TypeValue("ExamGrid", region.Cholesterol, Local(region, "5.5"));
    Check("Berg", 1);
    Step("woman: SBP typed 999999");
    Refused("ExamGrid", region.Sbp, "999999");
    Check("Berg", 1);
    // Left in its box and the Archive tab clicked, a refused text is told again and the page
    // stays with the box to correct it: no box keeps a value not stored, and the archive's keys
    // do not type into a box not shown.
    for (const char* grid : {"ExamGrid", "BaseGrid"}) {
        const bool exam = std::string(grid) == "ExamGrid";
        const char* factor = exam ? region.Sbp : region.Height;
        Step(std::string("woman: ") + factor + " 999999 left by the Archive tab");
        if (!exam) Refused(grid, factor, "999999");
        QTest::qWait(1200);  // past the quiet moment after the refusal, as a doctor reading it
        std::vector<std::string> said;
        {
            TSaidPrompt prompt;
            ClickTab("ArchiveSheet");
            said = prompt.Said;
        }
        if (said.size() != 1 || said[0].find("'999999'") == std::string::npos)
            Mismatch(std::string("the refused ") + factor + " left by the Archive tab was told " + ::testing::PrintToString(said));
        auto* pages = form_->findChild<QTabWidget*>("MainPageControl");
        if (pages->currentWidget() != form_->findChild<QWidget*>("JournalSheet")) {
            Mismatch("the page went to '" + pages->currentWidget()->objectName().toStdString() +
                     "' with a refused value in its box, the keys going to '" +
                     (Focused() ? Focused()->objectName().toStdString() : std::string("nothing")) + "'");
            ClickTab("JournalSheet");
        } else if (QComboBox* box = ValueBox(grid, factor);
                   !box || (Focused() != box && Focused() != box->lineEdit()) || box->currentText() != "999999") {
            Mismatch(std::string("the refused ") + factor + " is not in its box with the focus");
        }
        Check("Berg", 1);
        TypeValue(grid, factor, exam ? "150" : "165");
        Check("Berg", 1);
    }
    // A readable value typed and left by the Archive tab is stored, whichever grid it is in.
    for (const char* grid : {"ExamGrid", "BaseGrid"}) {
        const bool exam = std::string(grid) == "ExamGrid";
        const char* factor = exam ? region.Sbp : region.Height;
        Step(std::string("woman: ") + factor + " typed and left by the Archive tab, then typed back");
        QComboBox* box = ValueBox(grid, factor);
        ASSERT_NE(box, nullptr);
        Click(box->lineEdit());
        Key(Qt::Key_A, Qt::ControlModifier);
        Keys(exam ? "151" : "166");
        ClickTab("ArchiveSheet");
        exam ? Typed("Berg", 1, kSbp, 151) : Typed("Berg", 0, kHeight, 166);
        CheckStored();
        ClickTab("JournalSheet");
        Check("Berg", 1);
        TypeValue(grid, factor, exam ? "150" : "165");
        exam ? Typed("Berg", 1, kSbp, 150) : Typed("Berg", 0, kHeight, 165);
        Check("Berg", 1);
    }

    // A value possible but outside the plausible range is asked about: answered No, it is not
    // stored and its box shows the stored value again; answered Yes, it is stored and counts.
    ASSERT_TRUE(Settings().RiskTable && Settings().RiskTable->FindKey({Variant(kSbp)}));
    ASSERT_FALSE(Settings().RiskTable->FieldByName("Max").IsNull());
    const int aboveRange = static_cast<int>(std::floor(Settings().RiskTable->FieldByName("Max").AsFloat())) + 1;
    for (const bool confirmed : {false, true}) {
        const std::string above = std::to_string(aboveRange);
        Step("woman: SBP " + above + ", above the plausible range, " + (confirmed ? "confirmed" : "not confirmed"));
        const QJsonObject before = Snapshot()["risk"].toObject();
        std::vector<std::string> said;
        {
            TSaidPrompt prompt;
            prompt.Answer = confirmed ? mrYes : mrNo;
            TypeValue("ExamGrid", region.Sbp, above);
            said = prompt.Said;
        }
        if (said.size() != 1 || said[0].rfind(region.Sbp, 0) != 0)
            Mismatch("SBP " + above + " was asked about with " + ::testing::PrintToString(said) +
                     ", expected one question naming " + region.Sbp);
        if (QComboBox* box = ValueBox("ExamGrid", region.Sbp); box && box->currentText().toStdString() != (confirmed ? above : "150"))
            Mismatch("the SBP box shows '" + box->currentText().toStdString() + "' after " + above + " was " +
                     (confirmed ? "confirmed" : "not confirmed"));
        if (confirmed) {
            Typed("Berg", 1, kSbp, aboveRange);
        } else if (Snapshot()["risk"].toObject() != before) {
            Mismatch("the figures changed after SBP " + above + " was not confirmed");
        }
        Check("Berg", 1);
    }
    Step("woman: SBP typed again 150");
    TypeValue("ExamGrid", region.Sbp, "150");
    Typed("Berg", 1, kSbp, 150);
    Check("Berg", 1);

    Step("woman: HDL typed " + Local(region, "1.1"));
    TypeValue("ExamGrid", region.Hdl, Local(region, "1.1"));
    Typed("Berg", 1, kHdl, 1.1);
    Check("Berg", 1);

    Step("woman: smoking picked from the list");
    PickValue("ExamGrid", region.Smoking, 2);
    Typed("Berg", 1, kSmoking, 2);
    Check("Berg", 1);

    // 68 kg at 165 cm is a body-mass index of 24.977: shown to one decimal it is 25.0.
    Step("woman: weight typed 68 kg");
    TypeValue("ExamGrid", region.Weight, "68 kg");
    Typed("Berg", 1, kWeight, 68);
    Typed("Berg", 1, kBmi, 68 / (1.65 * 1.65));
    Check("Berg", 1);
    Step("woman: the body-mass index follows the weight, rounded");
    CheckWomansBmiShown();

    Step("woman: examination date changed");
    {
        auto* date = form_->findChild<QWidget*>("DateEdit");
        Click(date);
        Key(Qt::Key_A, Qt::ControlModifier);
        Keys(danish ? "010225" : "01022025");
        prompt_.ExpectWarning(danish ? "Vil du ændre undersøgelsens dato?" : "Change examination date?", mrYes);
        Key(Qt::Key_Tab);
        if (const std::string stored = StoredText("SELECT substr(\"Date\", 1, 10) FROM \"Journal\" WHERE \"Patient id\" = :P",
                                                  {{"P", Variant(PatientIdOf("Berg"))}});
            stored != "2025-02-01")
            Mismatch("stored examination date " + stored + ", typed 2025-02-01");
    }
    Check("Berg", 1);

    // The English window saves a changed birth date without calculating again.
    if (danish) {
        Step("woman: birth date changed to 1950");
    } else {
        Step("woman: birth date changed to 1950");
    }
    Click(form_->findChild<QWidget*>("BirthDateEdit"));
    Key(Qt::Key_A, Qt::ControlModifier);
    Keys(danish ? "120350" : "12031950");
    Key(Qt::Key_Tab);
    if (danish) Key(Qt::Key_Tab);  // the identity is checked and saved on leaving its number
    BirthDates()["Berg"] = "1950-03-12";
    Check("Berg", 1);

    // ---- a new man, diabetic ----
    Step("man: new patient typed");
    NewPatient(danish ? "030555" : "03051955", "1237", "Bo", "Dahl");
    namesLeft_["Berg"] = "Anna";
    Key(Qt::Key_Tab);
    Step("man: height typed 180 cm");
    TypeValue("BaseGrid", region.Height, "180");
    Typed("Dahl", 0, kHeight, 180);
    Typed("Dahl", 0, kSex, 1);
    Check("Dahl", 0);

    Step("man: diabetes ticked");
    if (auto* diabetes = form_->findChild<QAbstractButton*>(kDiabetesControlName); diabetes && diabetes->isVisible()) {
        // The box spans the column; the tick takes a click on its mark or its name only.
        if (!diabetes->isEnabled()) Mismatch("the diabetes control is disabled on the stored patient");
        QTest::mouseClick(diabetes, Qt::LeftButton, Qt::NoModifier,
                          QPoint(std::min(diabetes->sizeHint().width(), diabetes->width()) / 2, diabetes->height() / 2));
        Settle();
        if (!diabetes->isChecked()) Mismatch("the diabetes control did not take the tick");
        Typed("Dahl", 0, kDiabetes, 1);
    } else {
        Mismatch(std::string("no visible diabetes control '") + kDiabetesControlName + "' among the base values");
    }
    Check("Dahl", 0);

    Step("man: new examination");
    Key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    Check("Dahl", 1);

    Step("man: SBP typed 160");
    TypeValue("ExamGrid", region.Sbp, "160");
    Typed("Dahl", 1, kSbp, 160);
    Check("Dahl", 1);

    Step("man: cholesterol typed " + Local(region, "6.2"));
    TypeValue("ExamGrid", region.Cholesterol, Local(region, "6.2"));
    Typed("Dahl", 1, kCholesterol, 6.2);
    Check("Dahl", 1);

    Step("man: second examination");
    Key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    Typed("Dahl", 2, kSbp, 160);
    Typed("Dahl", 2, kCholesterol, 6.2);
    Check("Dahl", 2);

    Step("man: SBP changed to 140 in the second examination");
    TypeValue("ExamGrid", region.Sbp, "140");
    Typed("Dahl", 2, kSbp, 140);
    Check("Dahl", 2);

    // With examinations to calculate, the tick taken away and given back switches the model
    // variant each time, and the figures follow the stored flag.
    for (const bool diabetic : {false, true}) {
        Step(std::string("man: diabetes ") + (diabetic ? "ticked again" : "unticked") + " on his second examination");
        auto* diabetes = form_->findChild<QAbstractButton*>(kDiabetesControlName);
        ASSERT_NE(diabetes, nullptr);
        QTest::mouseClick(diabetes, Qt::LeftButton, Qt::NoModifier,
                          QPoint(std::min(diabetes->sizeHint().width(), diabetes->width()) / 2, diabetes->height() / 2));
        Settle();
        if (diabetes->isChecked() != diabetic) Mismatch("the diabetes control did not follow the click");
        Typed("Dahl", 0, kDiabetes, diabetic ? 1 : 0);
        Check("Dahl", 2);
    }

    // ---- moving between patients and examinations ----
    Step("archive: back to the woman");
    ChoosePatient("Berg");
    namesLeft_["Dahl"] = "Bo";
    Check("Berg", 1);
    Step("archive: the woman's body-mass index as stored, rounded");
    CheckWomansBmiShown();

    Step("archive: to the man, on his latest examination");
    ChoosePatient("Dahl");
    Check("Dahl", 2);

    Step("journal: the first examination");
    Click(form_->findChild<QWidget*>("JournalFirstButton"));
    Check("Dahl", 1);

    Step("journal: the next examination");
    Click(form_->findChild<QWidget*>("JournalNextButton"));
    Check("Dahl", 2);

    // The horizon box offers the model's horizons and nothing else; each is chosen from its list
    // with the keyboard, the last (the longest) kept for the rest of the visit.
    Step("horizon: the box offers the model's horizons");
    auto* prediction = form_->findChild<QComboBox*>("PredictionComboBox");
    ASSERT_NE(prediction, nullptr);
    std::vector<std::string> offered, horizons;
    for (int i = 0; i < prediction->count(); ++i) offered.push_back(prediction->itemText(i).toStdString());
    for (const int years : ModelHorizons(region.Code)) horizons.push_back(std::to_string(years));
    if (horizons.empty()) Mismatch("the region's model names no horizon");
    if (offered != horizons)
        Mismatch("the horizon box offers " + ::testing::PrintToString(offered) + ", the model's horizons are " +
                 ::testing::PrintToString(horizons));
    if (prediction->isEditable()) Mismatch("the horizon box takes typed text");
    for (size_t i = 0; i < horizons.size(); ++i) {
        Step("horizon: " + horizons[i] + " years chosen");
        prediction->setFocus(Qt::TabFocusReason);
        Settle();
        Key(Qt::Key_F4);
        if (!prediction->view()->isVisible()) Mismatch("F4 did not open the horizon box's list");
        Key(Qt::Key_Home);
        for (size_t down = 0; down < i; ++down) Key(Qt::Key_Down);
        Key(Qt::Key_Return);
        if (prediction->view()->isVisible()) Mismatch("the horizon box's list stayed open");
        years_ = std::stoi(horizons[i]);
        Check("Dahl", 2);
    }

    Step("the table of values");
    Click(form_->findChild<QWidget*>("NumberChartButton"));
    numbersShown_ = true;
    Check("Dahl", 2);
    numbersShown_ = false;
    Click(form_->findChild<QWidget*>("BarChartButton"));
    Check("Dahl", 2);

    Step("archive: the woman chosen in the list and exported");
    ChoosePatient("Berg", false);
    ExportChosen("Berg");
    ClickTab("JournalSheet");
    Check("Berg", 1);

    // ---- restart on the same databases ----
    // The window opens on the patient last worked on: the woman, chosen for the export.
    Step("restart: the window opens again on the woman");
    Close();
    Open();
    ClickTab("JournalSheet");
    Check("Berg", 1);

    Step("restart: the man again");
    ChoosePatient("Dahl");
    Check("Dahl", 2);

    Step("restart: the woman again");
    ChoosePatient("Berg");
    Check("Berg", 1);

    // Left on the diabetic man, the window opens on him again, calculating with his model variant.
    Step("restart: the window opens again on the man");
    ChoosePatient("Dahl");
    Close();
    Open();
    ClickTab("JournalSheet");
    Check("Dahl", 2);

    if (!danish) return;
    // A new patient whose identity number is wrong, left by a click on the Archive tab: the check
    // that Tab makes must not be passed by, and nothing invalid is stored.
    Step("new patient: a wrong identity number left by the Archive tab");
    BirthDates()["Ugyldig"] = "1950-01-01";
    QTest::keyClick(Focused() ? Focused() : form_.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    Settle();
    Keys("010150");
    Key(Qt::Key_Tab);
    Keys("12a4");
    // The window asks once, as Tab would.
    prompt_.ExpectDialog("Ugyldigt patient-id", mrOk);
    ClickTab("ArchiveSheet");
    if (const std::string stored = StoredText("SELECT \"Sequence id\" FROM \"Patient\" WHERE \"Birth date\" LIKE '1950-01-01%'", {});
        stored != "(none)")
        Mismatch("a patient with the invalid identity 010150-" + stored + " was stored");
    {
        // Asked once, the window stays on the patient with the identity box to correct it.
        auto* pages = form_->findChild<QTabWidget*>("MainPageControl");
        if (pages->currentWidget() != form_->findChild<QWidget*>("JournalSheet"))
            Mismatch("the page left the patient for '" + pages->currentWidget()->objectName().toStdString() + "'");
        if (Focused() != form_->findChild<QWidget*>("SequenceIdEdit"))
            Mismatch("the focus went to '" + (Focused() ? Focused()->objectName().toStdString() : std::string("nothing")) +
                     "', not back to the identity number");
        // Corrected in the identity box it was sent back to, the patient is saved.
        Key(Qt::Key_A, Qt::ControlModifier);
        Keys("1238");
        Key(Qt::Key_Tab);
        if (StoredText("SELECT \"Sequence id\" FROM \"Patient\" WHERE \"Birth date\" LIKE '1950-01-01%'", {}) != "1238")
            Mismatch("the corrected identity 010150-1238 was not stored");
    }
}

}  // namespace

TEST_F(VisitTest, EnglishRegion) { Visit(kEnglish); }

TEST_F(VisitTest, DanishRegion) { Visit(kDanish); }
