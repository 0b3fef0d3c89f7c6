// TChartWrap: turns the figures of the risk calculation and the values of the journal into chart
// content: the two risk bars coloured by the country's risk bands, the pie of the risk factors'
// shares, the progress of one factor or of the absolute risk over all examinations, the table
// of all examination values, the number-needed-to-treat text, and the results of the country's
// compose texts behind the group, intervention and guideline buttons. Every figure is the
// calculation module's own: the wrapper computes no risk, it only asks the module to calculate
// and reads what it produced. Charts are reached through the interfaces of ChartWrapSeries.h.
#pragma once

#include "expr/NlExpr.h"
#include "model/risk/ChartWrapSeries.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TCalculationModule;

// One chart point.
struct TChartItem {
    std::string Text;
    double Value = 0;
    TChartColor Color;
};

// The points of one chart, in the order they were added.
class TChartList {
public:
    void Add(const std::string& text, TChartColor color, double value);
    // Raises Exception "List index out of bounds (%d)" for an index outside 0 .. Count() - 1.
    const TChartItem& Items(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    std::vector<TChartItem>::const_iterator begin() const { return items_.begin(); }
    std::vector<TChartItem>::const_iterator end() const { return items_.end(); }

private:
    std::vector<TChartItem> items_;
};

// A risk band of the current country: the legend text and colour of the risks up to its
// "Max" per cent.
struct TRiskBand {
    std::string Text;
    TChartColor Color;
};

class TChartWrap {
public:
    // The calculation module is not owned and must outlive the wrapper; through it the wrapper
    // reaches the country module (its compose texts, colour bands and risk table) and the
    // snapshot journal (CalcJournal) it walks.
    explicit TChartWrap(TCalculationModule& calc);
    ~TChartWrap();
    TChartWrap(const TChartWrap&) = delete;
    TChartWrap& operator=(const TChartWrap&) = delete;

    TChartList& PieList() { return pieList_; }
    TChartList& ExamProgress() { return examProgress_; }
    TChartList& TreatProgress() { return treatProgress_; }

    // Draw the treatment-goal line and fit the axis to both lines.
    bool ShowTreatment = false;
    // The risk factor whose values the progress shows; nothing is collected while it is 0 or below.
    int RiskId = 0;
    // Progress of the factor RiskId (true) or of the absolute risk (false).
    bool SingleRisk = false;

    // Whether the list the last FillSeries (FillPie, FillProgress) copied had any item; the
    // report prints the pie only when it had.
    bool LastFillHadItems() const { return lastFillHadItems_; }

    // The RESULT of the current country's compose text with that "Compose id", compiled against
    // the calculation's functions; the empty text when the id is not there. A compile or run
    // error is raised again, class kept, as "Compose error <Name>: <message>" (a text that
    // never assigns RESULT is such an error). The compose table's filter and current row are
    // as they were afterwards.
    void EvaluateCompose(int composeId, TDataNode& node);
    // The text of the NNT label: the current NumberNeededToTreat in the general number format,
    // "-" for 0.
    std::string ShowNNT() const;

    // One bar per series: the examination risk and the treatment risk as calculated for the
    // horizon in force, each coloured by the band of its 10-year risk. Away from 10 years the
    // module gives the figures at 10 years as a value (CalculationFor), leaving its own alone.
    // When the 10-year risk is not produced (the patient is outside that age range, or the
    // module does not calculate automatically) the band is that of the shown value. Each series' title and colour become
    // its band's text and colour. Calculation errors propagate.
    void FillBars(IChartSeries& examSeries, IChartSeries& treatSeries);
    // The band of a risk in per cent: the current country's first band, by rising "Max", whose
    // "Max" is not below it; above every band, the highest. No country or no bands: empty text
    // and the default colour.
    TRiskBand BandOf(double risk) const;

    // PieList := the share, in per cent of the current ExamPositiveSum, of every per-examination factor of
    // the calculation's risk terms that contributes more than 0, with its name and colour, in
    // term order. Reads the figures of the last calculation; evaluates each term once with the
    // examination values (UseTreatment is false afterwards). Expression errors propagate.
    void BuildContributions();
    void FillPie(IChartSeries& series) { FillSeries(pieList_, series); }

    // Fills ExamProgress and TreatProgress with one point per journal of the snapshot, labelled
    // with the journal's date: the values of the factor RiskId (SingleRisk) or the examination
    // and treatment risks at the horizon in force, as values from the module (otherwise). Does
    // nothing while RiskId is 0 or below. A journal whose risk is not calculated, or any while
    // the module does not calculate automatically, counts 0. Afterwards (also after an error,
    // which propagates) the snapshot is back on its journal; the module's figures are untouched.
    void CollectProgress();
    // The examination line, and the treatment line when ShowTreatment, from the progress lists;
    // titles "Examination" and "Treatment goal", translated.
    void FillProgress(IChartSeries& examSeries, IChartSeries& treatSeries);
    // Without ShowTreatment the left axis fits itself. With it the axis runs from the smallest
    // value of the chart's series to 8 per cent above the largest; a range that would be empty
    // (every value 0, or no values) becomes [bottom, bottom + 1].
    void ScaleProgressAxis(IChart& chart);

    // The grid of all examination values: a heading row of the visible, enabled per-examination
    // factors of the country's risk table (in its order) and one row per journal, its date in
    // column 0. A heading becomes the journal's longer name of the factor (with its unit) once
    // one of its values is placed. Values carried over from the journal before end in " *"
    // (HideTransferMark is left false). The snapshot is back on its journal afterwards, also
    // after an error.
    void FillNumberGrid(IStringGrid& grid);

    // Copies the list into the series (cleared first), point by point.
    void FillSeries(const TChartList& list, IChartSeries& series);

private:
    TCalculationModule& calc_;
    TChartList pieList_, examProgress_, treatProgress_;
    bool lastFillHadItems_ = false;
};

}  // namespace velto
