// The chart wrapper's chart interface on Qt Charts and Qt's tables: a bar set per risk bar, the
// slices of a pie, the points of a line over the examinations' dates, a chart's left value axis,
// and a table widget as the grid of examination values. Thin: every rule of what is drawn lives in
// the wrapper.
#pragma once

#include "model/ChartWrapSeries.h"

#include <QColor>

#include <memory>
#include <vector>

class QBarSet;
class QLineSeries;
class QPieSeries;
class QTableWidget;
class QValueAxis;
class QCategoryAxis;

namespace velto::ui {

QColor ToQColor(TChartColor color, const QColor& fallback);

// One bar of the bar chart: a bar set holding a single value, its label the legend's text.
class TQtBarSeries : public IChartSeries {
public:
    explicit TQtBarSeries(QBarSet& set) : set_(set) {}
    void Clear() override;
    void AddPoint(double value, const std::string& label, TChartColor color) override;
    void SetTitle(const std::string& title) override;
    void SetColor(TChartColor color) override;
    double MaxValue() const override;
    double MinValue() const override;

private:
    QBarSet& set_;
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
