// The chart wrapper's chart interface on Qt Charts and Qt's tables: a bar set per risk bar, the
// slices of a pie, the points of a line over the examinations' dates, a chart's left value axis,
// and a table widget as the grid of examination values. Thin: every rule of what is drawn lives in
// the wrapper.
#pragma once

#include "model/risk/ChartWrapSeries.h"

#include <QColor>
#include <QString>

#include <memory>
#include <vector>

class QAbstractBarSeries;
class QBarCategoryAxis;
class QBarSet;
class QChart;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QObject;
class QLineSeries;
class QPieSeries;
class QTableWidget;
class QValueAxis;
class QCategoryAxis;

namespace velto::ui {

QColor ToQColor(TChartColor color, const QColor& fallback);

// One bar of the bar chart: a bar set of a stacked series in which each bar has a category of
// its own. The bar's value stands at its category (slot) and 0 at the others; the point's label
// is the caption under the bar (drawn by TQtBarLabels: the axis would cut it short, its own
// categories are blanks that keep the room); the set's label is the legend's text.
class TQtBarSeries : public IChartSeries {
public:
    TQtBarSeries(QBarSet& set, QBarCategoryAxis& categories, int slot, int bars)
        : set_(set), categories_(categories), slot_(slot), bars_(bars) {}
    void Clear() override;
    void AddPoint(double value, const std::string& label, TChartColor color) override;
    void SetTitle(const std::string& title) override;
    void SetColor(TChartColor color) override;
    double MaxValue() const override;
    double MinValue() const override;
    // Whether the bar has a value, the value, and the text under the bar.
    bool HasValue() const;
    double Value() const;
    QString Label() const;
    int Slot() const { return slot_; }
    QBarSet& Set() const { return set_; }

private:
    QBarSet& set_;
    QBarCategoryAxis& categories_;
    int slot_, bars_;
    QString label_;
};

// The value over each bar of a bar chart ("13.9 %"), kept in place as the chart is resized or
// rescaled. A bar that runs past the value axis's maximum is cut there by the chart; its label
// then stands inside the bar's top with an arrow ("▲ 13.9 %"), so the cut is never silent.
class TQtBarLabels {
public:
    TQtBarLabels(QChart& chart, QAbstractBarSeries& series, QValueAxis& axis, std::vector<const TQtBarSeries*> bars);
    ~TQtBarLabels();
    TQtBarLabels(const TQtBarLabels&) = delete;
    TQtBarLabels& operator=(const TQtBarLabels&) = delete;
    // The labels anew from the bars' values and the axis.
    void Refresh();
    // What bar i's label shows (empty without a value), and whether the bar runs past the scale.
    // Under each bar its caption, cut at its end only where the bar's share of the width ends.
    QString Text(int bar) const;
    bool PastScale(int bar) const;

private:
    QChart& chart_;
    QAbstractBarSeries& series_;
    QValueAxis& axis_;
    std::vector<const TQtBarSeries*> bars_;
    std::vector<QGraphicsSimpleTextItem*> texts_;
    std::vector<QGraphicsRectItem*> backs_;
    std::vector<QGraphicsSimpleTextItem*> captions_;
    QObject* context_;
};

class TQtPieSeries : public IChartSeries {
public:
    explicit TQtPieSeries(QPieSeries& series) : series_(series) {}
    void Clear() override;
    void AddPoint(double value, const std::string& label, TChartColor color) override;
    void SetTitle(const std::string& title) override;
    void SetColor(TChartColor color) override;
    double MaxValue() const override;
    double MinValue() const override;

private:
    QPieSeries& series_;
};

// A line over categories: point i sits at x = i and the category axis shows its label there.
class TQtLineSeries : public IChartSeries {
public:
    TQtLineSeries(QLineSeries& series, QCategoryAxis& labels) : series_(series), labels_(labels) {}
    void Clear() override;
    void AddPoint(double value, const std::string& label, TChartColor color) override;
    void SetTitle(const std::string& title) override;
    void SetColor(TChartColor color) override;
    double MaxValue() const override;
    double MinValue() const override;

private:
    QLineSeries& series_;
    QCategoryAxis& labels_;
};

// A value axis whose automatic bounds are fitted here to the chart's series (never to an empty
// range).
class TQtValueAxis : public IChartAxis {
public:
    TQtValueAxis(QValueAxis& axis, IChart& chart) : axis_(axis), chart_(chart) {}
    void SetAutomaticMinimum(bool automatic) override;
    void SetAutomaticMaximum(bool automatic) override;
    double Minimum() const override;
    double Maximum() const override;
    void SetMinimum(double value) override;
    void SetMaximum(double value) override;
    // Fits the automatic bounds to the series' values.
    void Fit();

private:
    QValueAxis& axis_;
    IChart& chart_;
    bool autoMin_ = true, autoMax_ = true;
};

// A chart of line series with a left value axis.
class TQtLineChart : public IChart {
public:
    explicit TQtLineChart(QValueAxis& axis) : axis_(axis, *this) {}
    void Add(std::unique_ptr<IChartSeries> series) { series_.push_back(std::move(series)); }
    int SeriesCount() const override { return static_cast<int>(series_.size()); }
    IChartSeries& Series(int index) override { return *series_[static_cast<size_t>(index)]; }
    IChartAxis& LeftAxis() override { return axis_; }
    TQtValueAxis& Axis() { return axis_; }

private:
    std::vector<std::unique_ptr<IChartSeries>> series_;
    TQtValueAxis axis_;
};

class TQtStringGrid : public IStringGrid {
public:
    explicit TQtStringGrid(QTableWidget& table) : table_(table) {}
    void SetSize(int rowCount, int colCount) override;
    void SetCell(int col, int row, const std::string& text) override;

private:
    QTableWidget& table_;
};

}  // namespace velto::ui
