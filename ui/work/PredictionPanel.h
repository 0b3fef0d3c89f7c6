// The right side of the journal page: the prediction horizon, and the notebook that shows the risk
// (the warnings over the charts) or the reason there is none. It follows the calculation's outcome.
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QComboBox;
class QJsonObject;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace velto {
class TCountryModule;
class TJournalModule;
class TCalculationModule;
}  // namespace velto

namespace velto::ui {

class TRiskPanel;
class IWorkFrame;

class TPredictionPanel : public QObject {
public:
    // The side fills the parent; charts makes the notebook of the charts on the risk's page.
    TPredictionPanel(IWorkFrame& frame, TCountryModule& country, TJournalModule& journal,
                     TCalculationModule& calculate, TRiskPanel& risk, QWidget* parent,
                     const std::function<QTabWidget*(QWidget& page)>& charts);

    // The country's default horizon and the horizons the model allows, then the figures.
    void StartPrediction();
    // The horizon in the combo and the calculation, then the figures when they could be made.
    void SetPredictionYears(int years);
    // The horizons the model has, in the prediction box, the one in force chosen.
    void FillPredictionBox();
    // "Risk not used in calculation: %s." with the names of the patient's factors the model
    // leaves out, while there are such (and the user wants to be told).
    void UpdateNotUsedWarning();
    // The calculation's outcome: the figures (with the range warning), or the reason there are
    // none; a page the user was on comes back with the figures.
    void CalculationDone();
    void CalculationImpossible();
    // The outcome as shown, into the support snapshot's "risk", with the charts' figures.
    void Describe(QJsonObject& risk) const;

private:
    // The warning that the absolute risk lies outside the model's range.
    void UpdateRangeWarning();
    // The information page with a text (the reason no risk is shown).
    void ShowInfo(const std::string& text);

    IWorkFrame& frame_;
    TCountryModule& country_;
    TJournalModule& journal_;
    TCalculationModule& calculate_;
    TRiskPanel& risk_;
    QComboBox* predictionCombo_ = nullptr;
    QStackedWidget* mainNotebook_ = nullptr;
    QWidget* dataPage_ = nullptr;
    QWidget* infoPage_ = nullptr;
    QWidget* rememberedPage_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QLabel* warningLabel_ = nullptr;
    QLabel* notUsedWarningLabel_ = nullptr;
};

}  // namespace velto::ui
