// The journal page's prediction side: the horizon, the risk or the reason there is none, the
// warnings over the figures.
#include "ui/work/PredictionPanel.h"

#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/central/MediatorDM.h"
#include "model/country/CountryModule.h"
#include "model/journal/RiskWarnings.h"
#include "model/journal/JournalModule.h"
#include "model/risk/CalculationModule.h"
#include "ui/work/RiskPanel.h"
#include "ui/work/WorkPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

namespace velto::ui {

using gui::Q;

TPredictionPanel::TPredictionPanel(IWorkFrame& frame, TCountryModule& country,
                                   TJournalModule& journal, TCalculationModule& calculate,
                                   TRiskPanel& risk, QWidget* parent,
                                   const std::function<QTabWidget*(QWidget& page)>& charts)
    : frame_(frame), country_(country), journal_(journal), calculate_(calculate), risk_(risk) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    auto* predictionLabel = new QLabel("Prediction in years", parent);
    predictionLabel->setObjectName("PredictionLabel");
    predictionCombo_ = new QComboBox(parent);
    predictionCombo_->setObjectName("PredictionComboBox");
    predictionCombo_->setAccessibleName("Prediction in years");
    predictionCombo_->setProperty("noTranslate", true);
    // Only the horizons the model has are offered, and a choice takes effect at once: a typed
    // horizon would show before it counted, over the figures of the old one.
    predictionLabel->setBuddy(predictionCombo_);
    top->addWidget(predictionLabel);
    top->addWidget(predictionCombo_);
    top->addStretch(1);
    layout->addLayout(top);
    connect(predictionCombo_, &QComboBox::textActivated, this, [this](const QString& text) {
        gui::Guarded([this, text] { SetPredictionYears(text.toInt()); });
    });

    mainNotebook_ = new QStackedWidget(parent);
    mainNotebook_->setObjectName("MainNotebook");
    mainNotebook_->setAccessibleName("Risk");
    dataPage_ = new QWidget;
    dataPage_->setObjectName("DataPage");
    auto* dataLayout = new QVBoxLayout(dataPage_);
    // The warnings stack at the top, over the chart, on the tip colour.
    for (auto [label, name] : {std::pair{&warningLabel_, "WarningLabel"}, std::pair{&notUsedWarningLabel_, "NotUsedWarningLabel"}}) {
        *label = new QLabel(dataPage_);
        (*label)->setObjectName(name);
        (*label)->setProperty("noTranslate", true);  // texts come translated
        (*label)->setWordWrap(true);
        (*label)->setAutoFillBackground(true);
        (*label)->setBackgroundRole(QPalette::ToolTipBase);
        (*label)->setForegroundRole(QPalette::ToolTipText);
        (*label)->hide();
        dataLayout->addWidget(*label);
    }
    dataLayout->addWidget(charts(*dataPage_), 1);
    infoPage_ = new QWidget;
    infoPage_->setObjectName("InfoPage");
    infoLabel_ = new QLabel(infoPage_);
    infoLabel_->setObjectName("InfoLabel");
    infoLabel_->setProperty("noTranslate", true);  // texts come translated
    infoLabel_->setAlignment(Qt::AlignCenter);
    infoLabel_->setWordWrap(true);
    auto* infoLayout = new QVBoxLayout(infoPage_);
    infoLayout->addWidget(infoLabel_);
    mainNotebook_->addWidget(dataPage_);
    mainNotebook_->addWidget(infoPage_);
    layout->addWidget(mainNotebook_, 1);
}

void TPredictionPanel::UpdateNotUsedWarning() {
    std::vector<int> notUsed;
    if (Settings().GetShowRiskNotUsedWarning() && journal_.Patient().Active() && !journal_.Patient().IsEmpty())
        notUsed = PresentRisksNotUsed(journal_.Patient().FieldByName("Patient id").Value(), calculate_.CalcID(),
                                      Mediator().DiabetesSwitch().CurrentSuffix());
    // The doctor is told which of the patient's factors the figures leave out.
    std::string names;
    for (const int riskId : notUsed) names += (names.empty() ? "" : ", ") + country_.LocaleName(riskId);
    notUsedWarningLabel_->setText(Q(Format(TranslateText("Risk not used in calculation: %s."), names)));
    notUsedWarningLabel_->setVisible(!notUsed.empty());
}

void TPredictionPanel::UpdateRangeWarning() {
    const int range = Settings().CheckAbsoluteRange(calculate_.Current().ExamRisk);
    if (range != 0)
        warningLabel_->setText(Q(TranslateText(
            range == 7 ? "Your absolute risk cannot be calculated with sufficient certainty. Reason: below range of 5%."
                       : "Your absolute risk cannot be calculated with sufficient certainty. Reason: above range of 40%.")));
    warningLabel_->setVisible(range != 0 && Settings().GetShowAbsoluteWarning());
}

void TPredictionPanel::StartPrediction() {
    // Nothing is calculated yet: the calculation waits until the window is made.
    calculate_.UpdatePredictionYears();
    FillPredictionBox();
    SetPredictionYears(calculate_.PredictionYears());
}

void TPredictionPanel::FillPredictionBox() {
    std::vector<std::string> horizons;
    calculate_.PredictionChoices(horizons);
    const QSignalBlocker quiet(predictionCombo_);
    predictionCombo_->clear();
    for (const std::string& years : horizons) predictionCombo_->addItem(Q(years));
    predictionCombo_->setCurrentIndex(predictionCombo_->findText(QString::number(calculate_.PredictionYears())));
}

void TPredictionPanel::SetPredictionYears(int years) {
    // A horizon the box does not offer (the model lacks it) shows as none chosen; the reason
    // page says why there are no figures.
    predictionCombo_->setCurrentIndex(predictionCombo_->findText(QString::number(years)));
    calculate_.SetPredictionYears(years);
    calculate_.AutoCalculate();
    if (calculate_.Current().Calculated) risk_.RefreshCharts();
}

void TPredictionPanel::ShowInfo(const std::string& text) {
    infoLabel_->setText(Q(text));
    mainNotebook_->setCurrentWidget(infoPage_);
}

void TPredictionPanel::CalculationDone() {
    if (rememberedPage_) {
        mainNotebook_->setCurrentWidget(rememberedPage_);
        rememberedPage_ = nullptr;
    } else if (mainNotebook_->currentWidget() == infoPage_) {
        mainNotebook_->setCurrentWidget(dataPage_);
    }
    if (frame_.Window().isVisible()) UpdateRangeWarning();
    frame_.SetPrintable(false);  // printing comes with the report
}

void TPredictionPanel::CalculationImpossible() {
    if (!rememberedPage_ && mainNotebook_->currentWidget() != infoPage_) rememberedPage_ = mainNotebook_->currentWidget();
    // A new patient, not yet stored, has no examination whatever was calculated before.
    using TReason = TCalculationModule::TNotCalculated;
    const bool newPatient = journal_.Patient().State() == TDataSetState::dsInsert;
    const TReason reason = newPatient || calculate_.Current().Reason == TReason::None
                               ? TReason::NoExamination
                               : calculate_.Current().Reason;
    ShowInfo(calculate_.NotCalculatedText(reason));
    frame_.SetPrintable(false);
}

void TPredictionPanel::Describe(QJsonObject& risk) const {
    const bool calculated = mainNotebook_->currentWidget() != infoPage_;
    risk["calculated"] = calculated;
    risk["years"] = predictionCombo_->currentText();
    risk["info"] = calculated ? QJsonValue::Null : QJsonValue(infoLabel_->text());
    risk["warning"] = warningLabel_->isHidden() ? QJsonValue::Null : QJsonValue(warningLabel_->text());
    risk["notUsed"] = notUsedWarningLabel_->isHidden() ? QJsonValue::Null : QJsonValue(notUsedWarningLabel_->text());
    risk_.Describe(risk, calculated);
}

}  // namespace velto::ui
