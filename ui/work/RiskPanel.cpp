// The journal page's risk charts and their button panels. What is drawn is the chart wrapper's;
// this file only puts it on Qt Charts.
#include "ui/work/RiskPanel.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/risk/ChartWrap.h"
#include "model/central/MediatorDM.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "ui/controls/NlArranger.h"
#include "ui/controls/ElidedButtons.h"
#include "ui/controls/QtCharts.h"
#include "ui/work/WorkPage.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QStackedBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QPieSlice>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPieSeries>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

namespace velto::ui {

using gui::Q;
using gui::S;
using gui::Tr;

namespace {

// The progress chart tells which examination's point the right button was pressed on.
class TProgressView : public QChartView {
public:
    TProgressView(QChart* chart, QWidget* parent, std::function<void(int)> chosen)
        : QChartView(chart, parent), chosen_(std::move(chosen)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton && !chart()->series().isEmpty()) {
            auto* line = static_cast<QLineSeries*>(chart()->series().first());
            // The nearest point, when the press was close to it.
            int best = -1;
            double distance = 0;
            for (int i = 0; i < line->count(); ++i) {
                const QPointF p = chart()->mapToPosition(line->at(i), line);
                const double d = std::hypot(p.x() - event->position().x(), p.y() - event->position().y());
                if (best < 0 || d < distance) best = i, distance = d;
            }
            if (best >= 0 && distance <= 12) {
                gui::Guarded([&] { chosen_(best); });
                return;
            }
        }
        QChartView::mousePressEvent(event);
    }

private:
    std::function<void(int)> chosen_;
};

}  // namespace

TRiskPanel::TRiskPanel(IWorkFrame& frame, TCountryModule& country, TJournalModule& journal,
                       TCalculationModule& calculate)
    : frame_(frame), country_(country), journal_(journal), calculate_(calculate) {}

TRiskPanel::~TRiskPanel() = default;

QTabWidget* TRiskPanel::CreateChartPages(QWidget* parent, const std::function<void(QWidget& progress)>& addComments,
                                         const std::function<QWidget*()>& treatment) {
    chartPageControl_ = new QTabWidget(parent);
    chartPageControl_->setObjectName("ChartPageControl");
    chartPageControl_->setTabPosition(QTabWidget::South);

    QWidget* charts = CreateChartSheet();
    progressSheet_ = CreateProgressSheet();
    addComments(*progressSheet_);

    // The advice and the guidelines: a read-only text over the buttons that choose it.
    auto adviceSheet = [](const char* sheetName, const char* memoName, const char* arrangerName, const char* what,
                          QPlainTextEdit*& memo, TNlArranger*& arranger) {
        auto* sheet = new QWidget;
        sheet->setObjectName(sheetName);
        auto* layout = new QVBoxLayout(sheet);
        memo = new QPlainTextEdit(sheet);
        memo->setObjectName(memoName);
        memo->setAccessibleName(what);
        memo->setReadOnly(true);
        layout->addWidget(memo, 1);
        arranger = new TNlArranger(sheet);
        arranger->setObjectName(arrangerName);
        arranger->setAccessibleName(what);
        layout->addWidget(arranger);
        return sheet;
    };
    interventionSheet_ = adviceSheet("InterventionSheet", "InterventionMemo", "InterventionArranger",
                                     "Personal health advice", interventionMemo_, interventionArranger_);
    guidelineSheet_ = adviceSheet("GuidelineSheet", "GuidelineMemo", "GuidelineArranger", "Guidelines", guidelineMemo_,
                                  guidelineArranger_);
    QWidget* treatmentSheet = treatment();

    chartPageControl_->addTab(charts, "Charts");
    chartPageControl_->addTab(progressSheet_, "Progress");
    chartPageControl_->addTab(interventionSheet_, "Intervention");
    chartPageControl_->setTabToolTip(2, "Personal health advice");
    chartPageControl_->addTab(guidelineSheet_, "Guidelines");
    chartPageControl_->setTabVisible(3, false);  // its buttons are still built
    chartPageControl_->addTab(treatmentSheet, "Treatment");
    connect(chartPageControl_, &QTabWidget::currentChanged, this, [this] { gui::Guarded([this] { RefreshCharts(); }); });
    return chartPageControl_;
}

void TRiskPanel::Start() {
    buttonWidth_ = ScaledPixels(120, &frame_.Window());
    chartWrap_ = std::make_unique<TChartWrap>(calculate_);
    // The button panels lay their buttons out in cells of the window's button width.
    for (TNlArranger* arranger : {barArranger_, progressArranger_, interventionArranger_, guidelineArranger_}) {
        arranger->Data().SetWidth(buttonWidth_);
        arranger->Data().SetHeight(25);
        arranger->Data().SetFixed(false);
    }
}

void TRiskPanel::ApplyCountry() {
    // The bar chart's captions and scale follow the country.
    barChart_->setTitle(QString());
    barChart_->setProperty("titleText", Q(country_.PredictionText()));
    barExamSet_->setLabel(Q(country_.ExaminationText()));
    barTreatSet_->setLabel(Q(country_.TreatmentGoalText()));
    SelectScale(country_.ScaleFactor() - 1);
    countryScale_ = static_cast<int>(barAxis_->max());
    scaleByUser_ = false;
}

void TRiskPanel::BuildButtons() {
    BuildGroupButtons();
    BuildProgressButtons();
    // A broken advice text is told, and the rest of the window still follows the country.
    gui::Guarded([this] { BuildInterventionButtons(); });
    gui::Guarded([this] { BuildGuidelineButtons(); });
    ArrangePanels();
}

void TRiskPanel::ShowTestPatient(bool on) { testPatientLabel_->setVisible(on); }

QWidget* TRiskPanel::CreateChartSheet() {
    auto* sheet = new QWidget;
    sheet->setObjectName("ChartSheet");
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    chartNotebook_ = new QStackedWidget(sheet);
    chartNotebook_->setObjectName("ChartNotebook");

    // Bars: the risk with the examination values and with the treatment goals.
    auto* barPage = new QWidget;
    barPage->setObjectName("BarPage");
    auto* barLayout = new QVBoxLayout(barPage);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barChart_ = new QChart;
    barChart_->setObjectName("BarChart");
    // A stacked series with one category per bar: each bar stands over its own caption
    // ("Examination", "Treatment goal") while the legend names the risk bands.
    auto* bars = new QStackedBarSeries(barChart_);
    barExamSet_ = new QBarSet("Examination");
    barExamSet_->setColor(Qt::red);
    barTreatSet_ = new QBarSet("Treatment");
    barTreatSet_->setColor(Qt::green);
    bars->append(barExamSet_);
    bars->append(barTreatSet_);
    barChart_->addSeries(bars);
    barAxis_ = new QValueAxis(barChart_);
    barAxis_->setRange(0, 100);
    barAxis_->setTickInterval(5);
    barAxis_->setLabelFormat("%d");
    barChart_->addAxis(barAxis_, Qt::AlignLeft);
    bars->attachAxis(barAxis_);
    auto* categories = new QBarCategoryAxis(barChart_);
    categories->append({" ", "  "});  // room for the captions the labels draw under the bars
    barChart_->addAxis(categories, Qt::AlignBottom);
    bars->attachAxis(categories);
    barChart_->legend()->setAlignment(Qt::AlignBottom);
    auto* barView = new QChartView(barChart_, barPage);
    barView->setObjectName("BarChartView");
    barView->setAccessibleName("Risk bars");
    barView->setRenderHint(QPainter::Antialiasing);
    barExam_ = std::make_unique<TQtBarSeries>(*barExamSet_, *categories, 0, 2);
    barTreat_ = std::make_unique<TQtBarSeries>(*barTreatSet_, *categories, 1, 2);
    barLabels_ = std::make_unique<TQtBarLabels>(*barChart_, *bars, *barAxis_,
                                                std::vector<const TQtBarSeries*>{barExam_.get(), barTreat_.get()});
    // The bar under the mouse: its caption (not the band the legend names) and its value, rounded.
    connect(bars, &QAbstractBarSeries::hovered, this, [this](bool on, int index, QBarSet* set) {
        const TQtBarSeries* bar = index == 0 ? barExam_.get() : index == 1 ? barTreat_.get() : nullptr;
        if (!on || !bar || index >= set->count()) {
            QToolTip::hideText();
            return;
        }
        QToolTip::showText(QCursor::pos(), bar->Label() + " " + QString::number(std::lround(set->at(index))) + "%");
    });
    // "Test patient" over the chart.
    testPatientLabel_ = new QLabel("Test patient", barView);
    testPatientLabel_->setObjectName("TestPatientLabel");
    testPatientLabel_->setAlignment(Qt::AlignCenter);
    QFont large = testPatientLabel_->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    testPatientLabel_->setFont(large);
    testPatientLabel_->setStyleSheet("color: white; background: rgba(0, 0, 0, 90);");
    testPatientLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    testPatientLabel_->hide();
    auto* overLayout = new QVBoxLayout(barView);
    overLayout->addStretch(1);
    overLayout->addWidget(testPatientLabel_, 0, Qt::AlignCenter);
    overLayout->addStretch(1);
    barLayout->addWidget(barView, 1);
    // The scale strip and the number needed to treat.
    auto* strip = new QWidget(barPage);
    strip->setObjectName("ScalePanel");
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(4, 0, 4, 0);
    auto* scales = new QButtonGroup(strip);
    for (const auto& [name, caption, tag] : {std::tuple{"Scale10Button", "0-10%", 10}, std::tuple{"Scale50Button", "0-50%", 50},
                                             std::tuple{"Scale100Button", "0-100%", 100}}) {
        auto* radio = new QRadioButton(caption, strip);
        radio->setObjectName(name);
        radio->setProperty("noTranslate", true);
        if (tag == 10) radio->setToolTip("Shows the scale from 0-10%");
        scales->addButton(radio, tag);
        stripLayout->addWidget(radio);
        scaleButtons_.push_back(radio);
    }
    scaleButtons_.back()->setChecked(true);
    connect(scales, &QButtonGroup::idClicked, this, [this](int tag) {
        gui::Guarded([this, tag] {
            scaleByUser_ = true;
            ScaleClick(tag);
        });
    });
    stripLayout->addStretch(1);
    auto* nnt = new QLabel("NNT", strip);
    nnt->setObjectName("NNTCaption");
    nnt->setToolTip("Numbers needed to treat to prevent one event in ten years.");
    nntLabel_ = new QLabel(strip);
    nntLabel_->setObjectName("NNTLabel");
    nntLabel_->setProperty("noTranslate", true);
    stripLayout->addWidget(nnt);
    stripLayout->addWidget(nntLabel_);
    barLayout->addWidget(strip);
    chartNotebook_->addWidget(barPage);

    // The pie of the factors' shares.
    auto* piePage = new QWidget;
    piePage->setObjectName("PiePage");
    auto* pieChart = new QChart;
    pieChart->setObjectName("PieChart");
    pieSeries_ = new QPieSeries(pieChart);
    pieChart->addSeries(pieSeries_);
    // The factors' names and shares stand beside the pie, whole: a chart's legend cuts them.
    pieChart->legend()->hide();
    auto* pieView = new QChartView(pieChart, piePage);
    pieView->setObjectName("PieChartView");
    pieView->setAccessibleName("Risk shares");
    pieView->setRenderHint(QPainter::Antialiasing);
    pieLegend_ = new QLabel(piePage);
    pieLegend_->setObjectName("PieLegendLabel");
    pieLegend_->setProperty("noTranslate", true);  // the model's names
    pieLegend_->setTextFormat(Qt::RichText);
    pieLegend_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* pieLayout = new QHBoxLayout(piePage);
    pieLayout->setContentsMargins(0, 0, 4, 0);
    pieLayout->addWidget(pieView, 1);
    pieLayout->addWidget(pieLegend_);
    pie_ = std::make_unique<TQtPieSeries>(*pieSeries_);
    chartNotebook_->addWidget(piePage);

    // The table of all examination values.
    auto* numberPage = new QWidget;
    numberPage->setObjectName("NumberPage");
    numberGrid_ = new QTableWidget(numberPage);
    numberGrid_->setObjectName("NumberGrid");
    numberGrid_->setAccessibleName("Examination values");
    numberGrid_->horizontalHeader()->hide();
    numberGrid_->verticalHeader()->hide();
    numberGrid_->horizontalHeader()->setDefaultSectionSize(100);
    numberGrid_->horizontalHeader()->setMinimumSectionSize(100);
    numberGrid_->verticalHeader()->setDefaultSectionSize(24);
    auto* numberLayout = new QVBoxLayout(numberPage);
    numberLayout->setContentsMargins(0, 0, 0, 0);
    numberLayout->addWidget(numberGrid_);
    numbers_ = std::make_unique<TQtStringGrid>(*numberGrid_);
    chartNotebook_->addWidget(numberPage);
    layout->addWidget(chartNotebook_, 1);

    // The group buttons and, at their right, the choice of chart.
    auto* buttons = new QWidget(sheet);
    buttons->setObjectName("ChartButtonPanel");
    buttons->setMinimumHeight(ScaledPixels(65, &frame_.Window()));
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    barArranger_ = new TNlArranger(buttons);
    barArranger_->setObjectName("BarArranger");
    barArranger_->setAccessibleName("Groups");
    buttonsLayout->addWidget(barArranger_, 1);
    auto* kinds = new QButtonGroup(buttons);
    for (const auto& [name, caption, tag] : {std::tuple{"BarChartButton", "Bars", 0}, std::tuple{"PieChartButton", "Pie", 1},
                                             std::tuple{"NumberChartButton", "Numbers", 2}}) {
        auto* button = new QToolButton(buttons);
        button->setObjectName(name);
        button->setText(caption);
        button->setAccessibleName(caption);
        button->setCheckable(true);
        kinds->addButton(button, tag);
        buttonsLayout->addWidget(button);
        chartKindButtons_.push_back(button);
    }
    chartKindButtons_.front()->setChecked(true);
    connect(kinds, &QButtonGroup::idClicked, this, [this](int tag) { gui::Guarded([this, tag] { ChoseChart(tag); }); });
    layout->addWidget(buttons);
    return sheet;
}

QWidget* TRiskPanel::CreateProgressSheet() {
    auto* sheet = new QWidget;
    sheet->setObjectName("ProgressSheet");
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    progressChart_ = new QChart;
    progressChart_->setObjectName("ProgressChart");
    progressExam_ = new QLineSeries(progressChart_);
    progressExam_->setName("Examination");
    progressExam_->setColor(Qt::red);
    progressExam_->setPointsVisible(true);
    progressTreat_ = new QLineSeries(progressChart_);
    progressTreat_->setName("Treatment goal");
    QPen treatPen(Qt::green);
    treatPen.setWidth(3);
    progressTreat_->setPen(treatPen);
    progressTreat_->setPointsVisible(true);
    progressChart_->addSeries(progressExam_);
    progressChart_->addSeries(progressTreat_);
    auto* axis = new QValueAxis(progressChart_);
    progressChart_->addAxis(axis, Qt::AlignLeft);
    auto* dates = new QCategoryAxis(progressChart_);
    dates->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    progressChart_->addAxis(dates, Qt::AlignBottom);
    for (QLineSeries* line : {progressExam_, progressTreat_}) {
        line->attachAxis(axis);
        line->attachAxis(dates);
    }
    progressChart_->legend()->setAlignment(Qt::AlignBottom);
    auto* view = new TProgressView(progressChart_, sheet, [this](int index) { ProgressPointChosen(index); });
    view->setObjectName("ProgressChartView");
    view->setAccessibleName("Progress");
    view->setRenderHint(QPainter::Antialiasing);
    progress_ = std::make_unique<TQtLineChart>(*axis);
    progress_->Add(std::make_unique<TQtLineSeries>(*progressExam_, *dates));
    progress_->Add(std::make_unique<TQtLineSeries>(*progressTreat_, *dates));
    layout->addWidget(view, 1);
    progressArranger_ = new TNlArranger(sheet);
    progressArranger_->setObjectName("ProgressArranger");
    progressArranger_->setAccessibleName("Progress factors");
    layout->addWidget(progressArranger_);
    return sheet;
}

void TRiskPanel::ProgressPointChosen(int index) {
    TSVTable& journal = journal_.Journal();
    TControlsDisabled off(journal);
    journal.First();
    journal.MoveBy(index);
}

QAbstractButton* TRiskPanel::AddArrangeButton(TNlArranger& arranger, const QString& caption) {
    auto* button = new TElidedToolButton(arranger.Content());
    button->setText(QString(caption).replace('&', "&&"));  // a name, not an accelerator
    button->setToolTip(caption);  // a long name is cut at its end to the button's width
    button->setAccessibleName(caption);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setAutoRaise(Settings().GetUseFlatButtons());
    button->setFixedWidth(buttonWidth_);
    button->setProperty("noTranslate", true);  // the model's own names
    button->show();
    return button;
}

void TRiskPanel::AddComposeButtons(int type, TNlArranger& arranger,
                                    const std::function<void(QAbstractButton&, int)>& handler) {
    TSVComposeTable& compose = country_.Compose();
    std::vector<std::pair<QString, int>> rows;
    {
        TKeepPosition keep(compose);
        compose.SetSelectType(type);
        TScopeExit all([&compose] { compose.SetSelectType(-1); });
        for (compose.First(); !compose.Eof(); compose.Next())
            rows.emplace_back(Q(compose.FieldByName("Name").AsString()),
                              static_cast<int>(compose.FieldByName("Compose id").AsInteger()));
    }
    for (const auto& [caption, id] : rows) {
        QAbstractButton* button = AddArrangeButton(arranger, caption);
        button->setProperty("composeId", id);
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler, id = id] { gui::Guarded([&] { handler(*button, id); }); });
    }
    arranger.Arrange();
}

namespace {

// Empties an arranger of its buttons.
void ClearArranger(TNlArranger& arranger) {
    for (QWidget* child : arranger.Content()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
}

// The first button of an arranger is pressed, as if clicked.
void PressFirst(TNlArranger& arranger) {
    const auto children = arranger.Content()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (!children.isEmpty()) children.first()->click();
}

QString ComposeText(const TDataNode& node) {
    return Q(node.Kind == vkString ? node.String : FloatToStr(node.Number));
}

}  // namespace

void TRiskPanel::BuildGroupButtons() {
    ClearArranger(*barArranger_);
    // A button chooses the text that gives the group; the calculation evaluates it for whoever
    // is the patient then, so the group follows every patient, examination and value.
    AddComposeButtons(1, *barArranger_, [this](QAbstractButton& button, int id) {
        // One of the buttons is always down: a second click on it does not lift it.
        button.setChecked(true);
        calculate_.GroupCompose = id;
        journal_.Changed(journal_.Patient());
    });
    // The text chosen before stays chosen when its row is still there (the diabetes switch keeps
    // the ids); otherwise the first.
    const auto buttons = barArranger_->Content()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAbstractButton* button : buttons)
        if (button->property("composeId").toInt() == calculate_.GroupCompose) {
            button->click();
            return;
        }
    calculate_.GroupCompose = 0;
    PressFirst(*barArranger_);
}

void TRiskPanel::BuildProgressButtons() {
    ClearArranger(*progressArranger_);
    TSVRiskTable& risks = country_.Risks();
    std::vector<std::pair<QString, int>> factors;
    {
        TKeepPosition keep(risks);
        for (risks.First(); !risks.Eof(); risks.Next()) {
            const int id = static_cast<int>(risks.FieldByName("Risk id").AsInteger());
            if (risks.IsVisibleExamRisk() && calculate_.IsRiskEnabled(id))
                factors.emplace_back(Q(risks.FieldByName("Locale name").AsString()), id);
        }
    }
    for (const auto& [caption, id] : factors) {
        QAbstractButton* button = AddArrangeButton(*progressArranger_, caption);
        connect(button, &QAbstractButton::clicked, this, [this, id = id] {
            gui::Guarded([this, id] {
                chartWrap_->SingleRisk = true;
                chartWrap_->RiskId = id;
                RefreshCharts();
            });
        });
    }
    QAbstractButton* absolute = AddArrangeButton(*progressArranger_, Q(country_.AbsoluteRiskText()));
    connect(absolute, &QAbstractButton::clicked, this, [this] {
        gui::Guarded([this] {
            chartWrap_->SingleRisk = false;
            RefreshCharts();
        });
    });
    auto* goals = new TElidedCheckBox("Show treatment goals", progressArranger_->Content());
    goals->setObjectName("ShowTreatmentCheck");
    goals->setToolTip("Show treatment goals");  // the whole caption where the box cuts it
    goals->setFixedWidth(buttonWidth_);
    goals->show();
    connect(goals, &QCheckBox::toggled, this, [this](bool on) {
        gui::Guarded([this, on] {
            chartWrap_->ShowTreatment = on;
            chartWrap_->FillProgress(progress_->Series(0), progress_->Series(1));
            chartWrap_->ScaleProgressAxis(*progress_);
            progress_->Axis().Fit();
        });
    });
    progressArranger_->Arrange();
    chartWrap_->RiskId = -1;
    PressFirst(*progressArranger_);
    frame_.TranslateWindow();
}

void TRiskPanel::BuildAdviceButtons(int type, TNlArranger& arranger, QPlainTextEdit& memo, QAbstractButton*& last) {
    ClearArranger(arranger);
    last = nullptr;
    AddComposeButtons(type, arranger, [this, &memo, &last](QAbstractButton& button, int id) {
        last = &button;
        TDataNode node;
        chartWrap_->EvaluateCompose(id, node);
        memo.setPlainText(ComposeText(node));
    });
    PressFirst(arranger);
}

void TRiskPanel::BuildInterventionButtons() {
    BuildAdviceButtons(2, *interventionArranger_, *interventionMemo_, lastIntervention_);
}

void TRiskPanel::BuildGuidelineButtons() { BuildAdviceButtons(3, *guidelineArranger_, *guidelineMemo_, lastGuideline_); }

void TRiskPanel::ArrangePanels() {
    for (TNlArranger* arranger : {progressArranger_, interventionArranger_, guidelineArranger_, barArranger_}) {
        const int width = arranger->width();
        const int columns = (width - 3) / std::max(1, buttonWidth_);
        if (columns == 0) continue;
        const int controls = static_cast<int>(arranger->Content()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size());
        arranger->setFixedHeight(std::max(0, controls - 1) / columns * 25 + 28 + arranger->frameWidth() * 2);
    }
}

void TRiskPanel::RefreshCharts() {
    if (!chartWrap_) return;
    // The chart wrapper calculates each examination and the band horizon with the calculation's
    // events held back, and the current figures again afterwards.
    const QWidget* shown = chartPageControl_->currentWidget();
    if (shown == progressSheet_) {
        chartWrap_->CollectProgress();
        chartWrap_->FillProgress(progress_->Series(0), progress_->Series(1));
        chartWrap_->ScaleProgressAxis(*progress_);
        progress_->Axis().Fit();
    } else if (shown == interventionSheet_) {
        if (lastIntervention_) lastIntervention_->click();
    } else if (shown == guidelineSheet_) {
        if (lastGuideline_) lastGuideline_->click();
    } else {
        if (chartKind_ == 1) {
            chartWrap_->BuildContributions();
            chartWrap_->FillPie(*pie_);
            QStringList lines;
            for (QPieSlice* slice : pieSeries_->slices())
                lines.append(QString("<span style=\"color:%1\">&#9632;</span>&nbsp;%2&nbsp;&nbsp;%3&nbsp;%")
                                 .arg(slice->color().name(), slice->label().toHtmlEscaped(),
                                      Q(FormatFloat("##0.#", slice->value()))));
            pieLegend_->setText(lines.join("<br>"));
        } else if (chartKind_ == 2) {
            chartWrap_->FillNumberGrid(*numbers_);
            // The factors' names head the columns: each column as wide as its longest text.
            numberGrid_->resizeColumnsToContents();
        } else {
            nntLabel_->setText(Q(chartWrap_->ShowNNT()));
            chartWrap_->FillBars(*barExam_, *barTreat_);
            // A bar above the scale in force takes the next scale. Chosen automatically, the scale
            // is the smallest that holds the largest bar (never below the country's), so it comes
            // back down when the risks do; a scale the user chose stays while the bars fit in it.
            const double largest = std::max(barExam_->MaxValue(), barTreat_->MaxValue());
            if (!scaleClicking_ && (largest > barAxis_->max() || !scaleByUser_)) {
                scaleByUser_ = false;
                const int fitting = largest <= 10 ? 10 : largest <= 50 ? 50 : 100;
                SelectScale(std::max(fitting, countryScale_) - 1);
            }
            barLabels_->Refresh();
        }
    }
}

void TRiskPanel::ChoseChart(int kind) {
    chartKind_ = kind;
    chartNotebook_->setCurrentIndex(kind);
    RefreshCharts();
}

void TRiskPanel::ScaleClick(int maximum) {
    TScopeFlag guard(scaleClicking_);
    barAxis_->setRange(0, maximum);
    // Steps of 5, except on the whole scale, where 21 labels would crowd the axis.
    barAxis_->setTickType(QValueAxis::TicksDynamic);
    barAxis_->setTickAnchor(0);
    barAxis_->setTickInterval(maximum > 50 ? 10 : 5);
    barLabels_->Refresh();
}

void TRiskPanel::SelectScale(double largest) {
    const int tag = largest < 10 ? 10 : largest < 50 ? 50 : 100;
    for (QRadioButton* radio : scaleButtons_)
        if (radio->text() == QString("0-%1%").arg(tag)) radio->setChecked(true);
    ScaleClick(tag);
}

namespace {

QJsonArray TableRows(const QTableWidget& table) {
    QJsonArray rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        QJsonArray cells;
        for (int c = 0; c < table.columnCount(); ++c) cells.append(table.item(r, c) ? table.item(r, c)->text() : QString());
        rows.append(cells);
    }
    return rows;
}

QString CheckedText(const QWidget& parent) {
    for (const QAbstractButton* b : parent.findChildren<QAbstractButton*>())
        if (b->isCheckable() && b->isChecked()) return b->text();
    return {};
}

}  // namespace

void TRiskPanel::Describe(QJsonObject& risk, bool calculated) const {
    auto shown = [](double value) { return Q(FormatFloat("#,##0.#", value)); };
    risk["exam"] = calculated && barExam_->HasValue() ? shown(barExam_->Value()) : QString();
    risk["treat"] = calculated && barTreat_->HasValue() ? shown(barTreat_->Value()) : QString();
    risk["nnt"] = nntLabel_->text();
    risk["group"] = CheckedText(*barArranger_->Content());
    risk["scale"] = CheckedText(*scaleButtons_.front()->parentWidget());
    QJsonArray bars;
    for (const TQtBarSeries* bar : {barExam_.get(), barTreat_.get()})
        bars.append(QJsonObject{{"value", bar->HasValue() ? shown(bar->Value()) : QString()},
                                {"colour", bar->Set().color().name()},
                                {"legend", bar->Set().label()},
                                {"caption", bar->Label()},
                                {"mark", barLabels_->Text(bar->Slot())},
                                {"pastScale", barLabels_->PastScale(bar->Slot())}});
    risk["bars"] = bars;
    QJsonArray pie;
    for (const QPieSlice* slice : pieSeries_->slices()) pie.append(QJsonArray{slice->label(), shown(slice->value())});
    risk["pie"] = pie;
    risk["numbers"] = TableRows(*numberGrid_);
    QJsonArray progress;
    for (int i = 0; i < progressExam_->count(); ++i)
        progress.append(QJsonArray{shown(progressExam_->at(i).y()),
                                   i < progressTreat_->count() ? QJsonValue(shown(progressTreat_->at(i).y())) : QJsonValue::Null});
    risk["progress"] = progress;
}

}  // namespace velto::ui
