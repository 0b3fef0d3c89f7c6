// The risk charts of the journal page and their buttons: the bars with their scale strip and the
// number needed to treat, the pie of the factors' shares, the table of examination values, the
// progress over the examinations, and the button panels built from the country's compose texts
// (groups, progress factors, advice, guidelines). What is drawn is the chart wrapper's; the panel
// puts it on Qt Charts.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QBarSet;
class QChart;
class QJsonObject;
class QLabel;
class QLineSeries;
class QPieSeries;
class QPlainTextEdit;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QValueAxis;
class QWidget;

namespace velto {
class TChartWrap;
class TCountryModule;
class TJournalModule;
class TCalculationModule;
}  // namespace velto

namespace velto::ui {

class TNlArranger;
class TQtBarLabels;
class TQtBarSeries;
class TQtLineChart;
class TQtPieSeries;
class TQtStringGrid;
class IWorkFrame;

class TRiskPanel : public QObject {
public:
    TRiskPanel(IWorkFrame& frame, TCountryModule& country, TJournalModule& journal,
               TCalculationModule& calculate);
    ~TRiskPanel() override;

    // The notebook of the charts, the progress, the advice and the guidelines; addComments puts
    // the journal's comments under the progress, treatment makes the treatment sheet (the last).
    QTabWidget* CreateChartPages(QWidget* parent, const std::function<void(QWidget& progress)>& addComments,
                                 const std::function<QWidget*()>& treatment);
    // The charts start following the calculation (until then nothing is drawn), their buttons in
    // cells of the window's button width.
    void Start();
    // The bar chart's captions and scale from the country.
    void ApplyCountry();
    // The button panels from the country's compose texts and risk list; a broken advice text is
    // told, and the other panels are still built.
    void BuildButtons();
    // The chart page in view filled from the last calculation (bars, pie, numbers, progress,
    // or the advice of the last button pressed).
    void RefreshCharts();
    // Shows the chart kind of the tag (0 bars, 1 pie, 2 numbers) and fills it.
    void ChoseChart(int kind);
    // Fits each button panel's height to its rows of buttons.
    void ArrangePanels();
    // "Test patient" over the bars.
    void ShowTestPatient(bool on);
    // The figures as the charts show them, into the support snapshot's "risk" (exam and treat only
    // when calculated).
    void Describe(QJsonObject& risk, bool calculated) const;

private:
    QWidget* CreateChartSheet();
    QWidget* CreateProgressSheet();
    void BuildGroupButtons();
    void BuildProgressButtons();
    void BuildInterventionButtons();
    void BuildGuidelineButtons();
    // The bar chart's scale: "0-10%" below 10, "0-50%" below 50, else "0-100%".
    void SelectScale(double largest);
    void ScaleClick(int maximum);
    // A button in an arranger, one of its group; flat when the user wants flat buttons.
    QAbstractButton* AddArrangeButton(TNlArranger& arranger, const QString& caption);
    // One button per compose row of the type, in table order; the handler gets the row's id.
    void AddComposeButtons(int type, TNlArranger& arranger, const std::function<void(QAbstractButton&, int)>& handler);
    // The buttons of an advice panel (compose texts of the type): each shows its text's result in
    // the memo and is remembered as the one to press again when the page is refreshed.
    void BuildAdviceButtons(int type, TNlArranger& arranger, QPlainTextEdit& memo, QAbstractButton*& last);
    // Moves the examinations to the one whose progress point was clicked with the right button.
    void ProgressPointChosen(int index);

    IWorkFrame& frame_;
    TCountryModule& country_;
    TJournalModule& journal_;
    TCalculationModule& calculate_;
    std::unique_ptr<TChartWrap> chartWrap_;
    QTabWidget* chartPageControl_ = nullptr;
    QWidget* progressSheet_ = nullptr;
    QWidget* interventionSheet_ = nullptr;
    QWidget* guidelineSheet_ = nullptr;
    QStackedWidget* chartNotebook_ = nullptr;
    QChart* barChart_ = nullptr;
    QBarSet* barExamSet_ = nullptr;
    QBarSet* barTreatSet_ = nullptr;
    QValueAxis* barAxis_ = nullptr;
    QPieSeries* pieSeries_ = nullptr;
    QLabel* pieLegend_ = nullptr;
    QTableWidget* numberGrid_ = nullptr;
    QChart* progressChart_ = nullptr;
    QLineSeries* progressExam_ = nullptr;
    QLineSeries* progressTreat_ = nullptr;
    std::unique_ptr<TQtBarSeries> barExam_, barTreat_;
    std::unique_ptr<TQtBarLabels> barLabels_;
    // The scale the country starts the bars on, the least the automatic choice takes, and
    // whether the user chose the scale in force (it stays while every bar fits in it).
    int countryScale_ = 100;
    bool scaleByUser_ = false;
    std::unique_ptr<TQtPieSeries> pie_;
    std::unique_ptr<TQtLineChart> progress_;
    std::unique_ptr<TQtStringGrid> numbers_;
    std::vector<QAbstractButton*> chartKindButtons_;
    std::vector<QRadioButton*> scaleButtons_;
    QLabel* nntLabel_ = nullptr;
    QLabel* testPatientLabel_ = nullptr;
    TNlArranger* barArranger_ = nullptr;
    TNlArranger* progressArranger_ = nullptr;
    TNlArranger* interventionArranger_ = nullptr;
    TNlArranger* guidelineArranger_ = nullptr;
    QPlainTextEdit* interventionMemo_ = nullptr;
    QPlainTextEdit* guidelineMemo_ = nullptr;
    QAbstractButton* lastIntervention_ = nullptr;
    QAbstractButton* lastGuideline_ = nullptr;
    int chartKind_ = 0;
    bool scaleClicking_ = false;
    int buttonWidth_ = 120;
};

}  // namespace velto::ui
