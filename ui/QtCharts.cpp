// The chart interface on Qt Charts and table widgets.
#include "ui/QtCharts.h"

#include "core/gui/GuiTexts.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <QPen>
#include <QPieSeries>
#include <QPieSlice>
#include <QTableWidget>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace velto::ui {

using gui::Q;

namespace {

// The largest (or smallest) of count values read by value(i); 0 without values.
template <class F>
double Extreme(int count, F value, bool largest) {
    double m = 0;
    for (int i = 0; i < count; ++i) {
        const double v = value(i);
        if (i == 0 || (largest ? v > m : v < m)) m = v;
    }
    return m;
}

}  // namespace

QColor ToQColor(TChartColor color, const QColor& fallback) {
    return color.IsDefault ? fallback : QColor(color.Red, color.Green, color.Blue);
}

// ---- bars ----

void TQtBarSeries::Clear() {
    if (set_.count() > 0) set_.remove(0, set_.count());
}
void TQtBarSeries::AddPoint(double value, const std::string& /*label*/, TChartColor color) {
    set_.append(value);
    if (!color.IsDefault) set_.setColor(ToQColor(color, set_.color()));
}
void TQtBarSeries::SetTitle(const std::string& title) { set_.setLabel(Q(title)); }
void TQtBarSeries::SetColor(TChartColor color) { set_.setColor(ToQColor(color, set_.color())); }
double TQtBarSeries::MaxValue() const { return Extreme(set_.count(), [this](int i) { return set_.at(i); }, true); }
double TQtBarSeries::MinValue() const { return Extreme(set_.count(), [this](int i) { return set_.at(i); }, false); }

// ---- pie ----

void TQtPieSeries::Clear() { series_.clear(); }
void TQtPieSeries::AddPoint(double value, const std::string& label, TChartColor color) {
    QPieSlice* slice = series_.append(Q(label), value);
    if (!color.IsDefault) slice->setColor(ToQColor(color, slice->color()));
    slice->setLabelVisible(value > 0);
}
void TQtPieSeries::SetTitle(const std::string& title) { series_.setName(Q(title)); }
void TQtPieSeries::SetColor(TChartColor /*color*/) {}
double TQtPieSeries::MaxValue() const {
    const QList<QPieSlice*> slices = series_.slices();
    return Extreme(static_cast<int>(slices.size()), [&slices](int i) { return slices[i]->value(); }, true);
}
double TQtPieSeries::MinValue() const {
    const QList<QPieSlice*> slices = series_.slices();
    return Extreme(static_cast<int>(slices.size()), [&slices](int i) { return slices[i]->value(); }, false);
}

// ---- lines ----

void TQtLineSeries::Clear() {
    series_.clear();
    for (const QString& label : labels_.categoriesLabels()) labels_.remove(label);
}
void TQtLineSeries::AddPoint(double value, const std::string& label, TChartColor /*color*/) {
    const int x = static_cast<int>(series_.count());
    series_.append(x, value);
    // Each point's date stands under it; a date already there (both lines) is kept once.
    const QString text = Q(label);
    if (!labels_.categoriesLabels().contains(text)) labels_.append(text, x + 0.5);
    labels_.setRange(-0.5, std::max(0.5, x + 0.5));
}
void TQtLineSeries::SetTitle(const std::string& title) { series_.setName(Q(title)); }
void TQtLineSeries::SetColor(TChartColor color) {
    QPen pen = series_.pen();
    pen.setColor(ToQColor(color, pen.color()));
    series_.setPen(pen);
}
double TQtLineSeries::MaxValue() const {
    return Extreme(static_cast<int>(series_.count()), [this](int i) { return series_.at(i).y(); }, true);
}
double TQtLineSeries::MinValue() const {
    return Extreme(static_cast<int>(series_.count()), [this](int i) { return series_.at(i).y(); }, false);
}

// ---- axis and chart ----

void TQtValueAxis::SetAutomaticMinimum(bool automatic) {
    autoMin_ = automatic;
    Fit();
}
void TQtValueAxis::SetAutomaticMaximum(bool automatic) {
    autoMax_ = automatic;
    Fit();
}
double TQtValueAxis::Minimum() const { return axis_.min(); }
double TQtValueAxis::Maximum() const { return axis_.max(); }
void TQtValueAxis::SetMinimum(double value) {
    autoMin_ = false;
    axis_.setMin(value);
}
void TQtValueAxis::SetMaximum(double value) {
    autoMax_ = false;
    axis_.setMax(value);
}
void TQtValueAxis::Fit() {
    if (!autoMin_ && !autoMax_) return;
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    bool any = false;
    for (int i = 0; i < chart_.SeriesCount(); ++i) {
        low = std::min(low, chart_.Series(i).MinValue());
        high = std::max(high, chart_.Series(i).MaxValue());
        any = true;
    }
    if (!any) low = high = 0;
    double minimum = autoMin_ ? std::min(0.0, low) : axis_.min();
    double maximum = autoMax_ ? high * 1.05 : axis_.max();
    WidenEmptyRange(minimum, maximum);
    axis_.setRange(minimum, maximum);
}

// ---- grid ----

void TQtStringGrid::SetSize(int rowCount, int colCount) {
    table_.clearContents();
    table_.setRowCount(rowCount);
    table_.setColumnCount(colCount);
}
void TQtStringGrid::SetCell(int col, int row, const std::string& text) {
    auto* item = new QTableWidgetItem(Q(text));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table_.setItem(row, col, item);
}

}  // namespace velto::ui
