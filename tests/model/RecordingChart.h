// Charts without a display for the chart wrapper's tests: series that keep their points, title
// and colour; an axis that refuses what a real chart refuses (a minimum above its maximum or
// the reverse, so a wrong order of setting the two shows); a chart of such series; a grid of
// texts that refuses cells outside its size.
#pragma once

#include "model/risk/ChartWrapSeries.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velto::test {

struct TRecordedPoint {
    double Value = 0;
    std::string Label;
    TChartColor Color;
};

class TRecordingSeries : public IChartSeries {
public:
    std::vector<TRecordedPoint> Points;
    std::string Title;
    TChartColor Color;
    int Clears = 0;

    void Clear() override {
        Points.clear();
        ++Clears;
    }
    void AddPoint(double value, const std::string& label, TChartColor color) override {
        Points.push_back({value, label, color});
    }
    void SetTitle(const std::string& title) override { Title = title; }
    void SetColor(TChartColor color) override { Color = color; }
    double MaxValue() const override {
        double top = 0;
        for (size_t i = 0; i < Points.size(); ++i) top = i == 0 ? Points[i].Value : std::max(top, Points[i].Value);
        return top;
    }
    double MinValue() const override {
        double bottom = 0;
        for (size_t i = 0; i < Points.size(); ++i)
            bottom = i == 0 ? Points[i].Value : std::min(bottom, Points[i].Value);
        return bottom;
    }
    std::vector<double> Values() const {
        std::vector<double> values;
        for (const TRecordedPoint& p : Points) values.push_back(p.Value);
        return values;
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> labels;
        for (const TRecordedPoint& p : Points) labels.push_back(p.Label);
        return labels;
    }
};

class TStrictAxis : public IChartAxis {
public:
    TStrictAxis(double minimum = 0, double maximum = 100) : minimum_(minimum), maximum_(maximum) {}
    bool AutomaticMinimum = true, AutomaticMaximum = true;

    void SetAutomaticMinimum(bool automatic) override { AutomaticMinimum = automatic; }
    void SetAutomaticMaximum(bool automatic) override { AutomaticMaximum = automatic; }
    double Minimum() const override { return minimum_; }
    double Maximum() const override { return maximum_; }
    void SetMinimum(double value) override {
        if (value > maximum_) throw std::logic_error("axis minimum above its maximum");
        minimum_ = value;
    }
    void SetMaximum(double value) override {
        if (value < minimum_) throw std::logic_error("axis maximum below its minimum");
        maximum_ = value;
    }

private:
    double minimum_, maximum_;
};

// The progress chart: the examination line and the treatment line over one axis.
class TRecordingChart : public IChart {
public:
    TRecordingSeries Exam, Treat;
    TStrictAxis Axis;

    int SeriesCount() const override { return 2; }
    IChartSeries& Series(int index) override { return index == 0 ? Exam : Treat; }
    IChartAxis& LeftAxis() override { return Axis; }
};

class TRecordingGrid : public IStringGrid {
public:
    std::vector<std::vector<std::string>> Rows;  // Rows[row][col]

    void SetSize(int rowCount, int colCount) override {
        Rows.assign(static_cast<size_t>(rowCount), std::vector<std::string>(static_cast<size_t>(colCount)));
    }
    void SetCell(int col, int row, const std::string& text) override {
        if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount()) throw std::out_of_range("cell outside the grid");
        Rows[static_cast<size_t>(row)][static_cast<size_t>(col)] = text;
    }
    int RowCount() const { return static_cast<int>(Rows.size()); }
    int ColCount() const { return Rows.empty() ? 0 : static_cast<int>(Rows[0].size()); }
    const std::string& Cell(int col, int row) const { return Rows.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)); }
};

}  // namespace velto::test
