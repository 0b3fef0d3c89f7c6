// The chart wrapper's rules: bands for the bars (from the figures at ten years), shares for the
// pie, the journal walks behind the progress lines and the value table, the axis scale, and the
// compose texts. The figures it needs besides the current ones it asks the calculation module
// for as values: the owner redraws its charts on the module's notifications, and a redraw that
// made the module calculate would come back into itself.
#include "model/risk/ChartWrap.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "model/risk/VTExprList.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "units/VTConvertField.h"

#include <algorithm>
#include <utility>

namespace velto {

namespace {

// The horizon the colour bands are drawn for.
constexpr int kBandYears = 10;

void AddBar(IChartSeries& series, const std::string& label, double value, const TRiskBand& band) {
    series.AddPoint(value, label, band.Color);
    series.SetTitle(band.Text);
    series.SetColor(band.Color);
}

// The value a progress line draws for a value field of the snapshot's examination rows: 0 for
// a missing value (no row, an empty value or the journal's -1); a value with units as shown,
// so the line runs in the display unit; else the stored value.
double RiskValue(TField& field) {
    if (field.IsNull()) return 0;
    const double stored = field.AsFloat();
    if (stored == -1) return 0;
    auto* converting = dynamic_cast<TVTConvertFloatField*>(&field);
    if (!converting || !converting->IsConvertActive()) return stored;
    double shown = 0;
    if (TryStrToFloat(Trim(field.Text()), shown)) return shown;
    return converting->ConvertValue(converting->GetStoreUnit(), converting->GetDisplayUnit(), stored);
}

std::string JournalDate(TSVTable& journal) { return journal.FieldByName("Date").AsString(); }

void CollectRiskProgress(TJournalModule& snapshot, int riskId, TChartList& examProgress,
                         TChartList& treatProgress) {
    examProgress.Clear();
    treatProgress.Clear();
    snapshot.HideTransferMark = true;
    TSVTable& journal = snapshot.Journal();
    TSVTable& exam = snapshot.Exam();
    const TKeepFilter filter(exam);
    exam.SetFilter("[Risk id] = " + std::to_string(riskId));
    exam.SetFiltered(true);
    TField& examination = exam.FieldByName("Examination");
    TField& treatment = exam.FieldByName("Treatment");
    for (journal.First(); !journal.Eof(); journal.Next()) {
        const std::string date = JournalDate(journal);
        // The filtered rows of a journal without the factor hold no record: both read empty.
        const bool has = !exam.IsEmpty();
        examProgress.Add(date, TChartColor::Default(), has ? RiskValue(examination) : 0);
        treatProgress.Add(date, TChartColor::Default(), has ? RiskValue(treatment) : 0);
    }
}

void CollectTotalProgress(TCalculationModule& calc, TChartList& examProgress, TChartList& treatProgress) {
    examProgress.Clear();
    treatProgress.Clear();
    TSVTable& journal = calc.CalcJournal().Journal();
    for (journal.First(); !journal.Eof(); journal.Next()) {
        // Figures of a journal the model cannot calculate are not risks; they count 0, as they
        // do while automatic calculation is off.
        TRiskCalculation figures;
        if (calc.AutoCalc) figures = calc.CalculationFor(calc.PredictionYears());
        const std::string date = JournalDate(journal);
        examProgress.Add(date, TChartColor::Default(), figures.Calculated ? figures.ExamRisk : 0);
        treatProgress.Add(date, TChartColor::Default(), figures.Calculated ? figures.TreatRisk : 0);
    }
}

}  // namespace

// ---- TChartList ---------------------------------------------------------------------------

void TChartList::Add(const std::string& text, TChartColor color, double value) {
    items_.push_back({text, value, color});
}

const TChartItem& TChartList::Items(int index) const {
    if (index < 0 || index >= Count()) throw Exception(Format("List index out of bounds (%d)", index));
    return items_[static_cast<size_t>(index)];
}

// ---- TChartWrap ---------------------------------------------------------------------------

TChartWrap::TChartWrap(TCalculationModule& calc) : calc_(calc) {}

TChartWrap::~TChartWrap() = default;

void TChartWrap::EvaluateCompose(int composeId, TDataNode& node) { calc_.EvaluateCompose(composeId, node); }

std::string TChartWrap::ShowNNT() const {
    const double nnt = calc_.Current().NumberNeededToTreat;
    return nnt == 0 ? std::string("-") : FloatToStr(nnt);
}

TRiskBand TChartWrap::BandOf(double risk) const {
    TRiskBand band;
    TCountryModule* country = calc_.CountryModule();
    if (!country || !country->Colors().Active()) return band;
    TSVTable& colors = country->Colors();
    bool found = false;
    // The rows of the current country by rising "Max"; the last one seen stands for a risk
    // above every band.
    colors.ReadViewRows({&colors.FieldByName("Max"), &colors.FieldByName("Text"), &colors.FieldByName("Color")},
                        [&](const TVariants& row) {
                            if (found) return;
                            band.Text = row[1].IsNull() ? std::string() : row[1].AsString();
                            band.Color = TChartColor::FromModel(row[2].IsNull() ? 0 : row[2].AsInteger());
                            const double max = row[0].IsNull() ? 0 : static_cast<double>(row[0].AsInteger());
                            found = max >= risk;
                        });
    return band;
}

void TChartWrap::FillBars(IChartSeries& examSeries, IChartSeries& treatSeries) {
    examSeries.Clear();
    treatSeries.Clear();
    const double examRisk = calc_.Current().ExamRisk;
    const double treatRisk = calc_.Current().TreatRisk;
    double examBandRisk = examRisk;
    double treatBandRisk = treatRisk;
    // Without automatic calculation no band figures are made: the shown values' bands.
    if (calc_.PredictionYears() != kBandYears && calc_.AutoCalc) {
        const TRiskCalculation band = calc_.CalculationFor(kBandYears);
        if (band.Calculated) {
            examBandRisk = band.ExamRisk;
            treatBandRisk = band.TreatRisk;
        }
    }
    AddBar(examSeries, TranslateText("Examination"), examRisk, BandOf(examBandRisk));
    AddBar(treatSeries, TranslateText("Treatment goal"), treatRisk, BandOf(treatBandRisk));
}

void TChartWrap::BuildContributions() {
    pieList_.Clear();
    TExprList& terms = calc_.ExprList();
    const double positiveSum = calc_.Current().ExamPositiveSum;
    for (int i = 0; i < terms.Count(); ++i) {
        TExprItem& item = terms.Exprs(i);
        if (item.Group != 1) continue;
        calc_.UseTreatment = false;
        const double value = item.Expr->Evaluate().AsNumber();
        const double share = positiveSum != 0 ? value * 100 / positiveSum : 0;
        if (share > 0) pieList_.Add(item.Name, TChartColor::FromModel(item.Color), share);
    }
}

void TChartWrap::FillSeries(const TChartList& list, IChartSeries& series) {
    series.Clear();
    lastFillHadItems_ = list.Count() > 0;
    for (const TChartItem& item : list) series.AddPoint(item.Value, item.Text, item.Color);
}

void TChartWrap::CollectProgress() {
    if (RiskId <= 0) return;
    TJournalModule& snapshot = calc_.CalcJournal();
    const TKeepPosition position(snapshot.Journal());
    if (SingleRisk)
        CollectRiskProgress(snapshot, RiskId, examProgress_, treatProgress_);
    else
        CollectTotalProgress(calc_, examProgress_, treatProgress_);
}

void TChartWrap::FillProgress(IChartSeries& examSeries, IChartSeries& treatSeries) {
    examSeries.Clear();
    treatSeries.Clear();
    FillSeries(examProgress_, examSeries);
    if (ShowTreatment) FillSeries(treatProgress_, treatSeries);
    examSeries.SetTitle(TranslateText("Examination"));
    treatSeries.SetTitle(TranslateText("Treatment goal"));
}

void TChartWrap::ScaleProgressAxis(IChart& chart) {
    IChartAxis& axis = chart.LeftAxis();
    axis.SetAutomaticMinimum(!ShowTreatment);
    axis.SetAutomaticMaximum(!ShowTreatment);
    if (!ShowTreatment) return;
    double top = 0, bottom = 0;
    for (int i = 0; i < chart.SeriesCount(); ++i) {
        const IChartSeries& series = chart.Series(i);
        top = i == 0 ? series.MaxValue() : std::max(top, series.MaxValue());
        bottom = i == 0 ? series.MinValue() : std::min(bottom, series.MinValue());
    }
    double maximum = top * 1.08;
    WidenEmptyRange(bottom, maximum);
    // The axis never holds a minimum above its maximum on the way.
    if (!(bottom < axis.Minimum())) {
        axis.SetMaximum(maximum);
        axis.SetMinimum(bottom);
    } else {
        axis.SetMinimum(bottom);
        axis.SetMaximum(maximum);
    }
}

void TChartWrap::FillNumberGrid(IStringGrid& grid) {
    TJournalModule& snapshot = calc_.CalcJournal();
    snapshot.HideTransferMark = false;
    TSVTable& journal = snapshot.Journal();
    const TKeepPosition position(journal);

    // The columns: visible, enabled per-examination factors in the risk table's order. A value
    // row finds its column by its factor, so factors whose names begin alike stay apart.
    struct TColumn {
        int RiskId;
        std::string Heading;
    };
    std::vector<TColumn> columns;
    if (TCountryModule* country = calc_.CountryModule(); country && country->Risks().Active()) {
        TSVRiskTable& risks = country->Risks();
        const TControlsDisabled quiet(risks);
        const TKeepPosition riskPosition(risks);
        for (risks.First(); !risks.Eof(); risks.Next()) {
            const int id = static_cast<int>(risks.FieldByName("Risk id").AsInteger());
            if (risks.IsVisibleExamRisk() && calc_.IsRiskEnabled(id))
                columns.push_back({id, risks.FieldByName("Locale name").AsString()});
        }
    }

    grid.SetSize(journal.RecordCount() + 1, static_cast<int>(columns.size()) + 1);
    for (size_t c = 0; c < columns.size(); ++c) grid.SetCell(static_cast<int>(c) + 1, 0, columns[c].Heading);
    TSVTable& exam = snapshot.Exam();
    TField& riskId = exam.FieldByName("Risk id");
    TField& name = exam.FieldByName("Locale name");
    TField& value = exam.FieldByName("Examination");
    int row = 0;
    for (journal.First(); !journal.Eof(); journal.Next()) {
        ++row;
        grid.SetCell(0, row, JournalDate(journal));
        for (exam.First(); !exam.Eof(); exam.Next()) {
            const int id = static_cast<int>(riskId.AsInteger());
            for (size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].RiskId != id) continue;
                const int col = static_cast<int>(c) + 1;
                // The journal's name carries the unit the country's name lacks.
                const std::string fullName = name.AsString();
                if (columns[c].Heading.size() < fullName.size()) {
                    columns[c].Heading = fullName;
                    grid.SetCell(col, 0, fullName);
                }
                // The shown text, which marks a value carried over from the journal before.
                grid.SetCell(col, row, value.DisplayText());
                break;
            }
        }
    }
}

}  // namespace velto
