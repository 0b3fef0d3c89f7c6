// The chart interface on Qt Charts and table widgets.
#include "ui/controls/QtCharts.h"

#include "core/base/Formats.h"
#include "gui/GuiTexts.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QGraphicsRectItem>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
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
void TQtBarSeries::AddPoint(double value, const std::string& label, TChartColor color) {
    // The other bars' categories hold 0 in this set: each bar stands alone over its caption.
    Clear();
    for (int i = 0; i < bars_; ++i) set_.append(i == slot_ ? value : 0);
    if (!color.IsDefault) set_.setColor(ToQColor(color, set_.color()));
    label_ = Q(label);
    // The axis takes no category twice: blanks of different lengths keep the room of a line.
    QStringList blanks;
    for (int i = 0; i < bars_; ++i) blanks.append(QString(i + 1, ' '));
    if (categories_.categories() != blanks) categories_.setCategories(blanks);
}
void TQtBarSeries::SetTitle(const std::string& title) { set_.setLabel(Q(title)); }
void TQtBarSeries::SetColor(TChartColor color) { set_.setColor(ToQColor(color, set_.color())); }
double TQtBarSeries::MaxValue() const { return Value(); }
double TQtBarSeries::MinValue() const { return Value(); }
bool TQtBarSeries::HasValue() const { return set_.count() > slot_; }
double TQtBarSeries::Value() const { return HasValue() ? set_.at(slot_) : 0; }
QString TQtBarSeries::Label() const { return label_; }

TQtBarLabels::TQtBarLabels(QChart& chart, QAbstractBarSeries& series, QValueAxis& axis,
                           std::vector<const TQtBarSeries*> bars)
    : chart_(chart), series_(series), axis_(axis), bars_(std::move(bars)), context_(new QObject) {
    for (size_t i = 0; i < bars_.size(); ++i) {
        auto* back = new QGraphicsRectItem(&chart_);
        back->setPen(Qt::NoPen);
        back->setBrush(QColor(255, 255, 255, 200));
        back->setZValue(10);
        auto* text = new QGraphicsSimpleTextItem(&chart_);
        QFont font = text->font();
        font.setBold(true);
        text->setFont(font);
        text->setZValue(11);
        backs_.push_back(back);
        texts_.push_back(text);
        captions_.push_back(new QGraphicsSimpleTextItem(&chart_));
    }
    QObject::connect(&chart_, &QChart::plotAreaChanged, context_, [this] { Refresh(); });
    QObject::connect(&axis_, &QValueAxis::rangeChanged, context_, [this] { Refresh(); });
}

TQtBarLabels::~TQtBarLabels() { delete context_; }

QString TQtBarLabels::Text(int bar) const {
    const TQtBarSeries& b = *bars_[static_cast<size_t>(bar)];
    if (!b.HasValue()) return {};
    const QString value = Q(FormatFloat("#,##0.#", b.Value())) + " %";
    return PastScale(bar) ? QString::fromUtf8("\u25B2 ") + value : value;
}

bool TQtBarLabels::PastScale(int bar) const {
    const TQtBarSeries& b = *bars_[static_cast<size_t>(bar)];
    return b.HasValue() && b.Value() > axis_.max();
}

void TQtBarLabels::Refresh() {
    for (size_t i = 0; i < bars_.size(); ++i) {
        const TQtBarSeries& bar = *bars_[i];
        const int index = static_cast<int>(i);
        QGraphicsSimpleTextItem* text = texts_[i];
        QGraphicsRectItem* back = backs_[i];
        const bool shown = bar.HasValue();
        text->setVisible(shown);
        back->setVisible(shown);
        captions_[i]->setVisible(shown);
        if (!shown) continue;
        // The caption under the bar, within the bar's share of the plot's width.
        const QRectF plot = chart_.plotArea();
        const double room = plot.width() / static_cast<double>(bars_.size()) - 4;
        const QFontMetricsF metrics(captions_[i]->font());
        captions_[i]->setText(metrics.elidedText(bar.Label(), Qt::ElideRight, std::max(room, 0.0)));
        const QPointF base = chart_.mapToPosition(QPointF(bar.Slot(), axis_.min()), &series_);
        captions_[i]->setPos(base.x() - captions_[i]->boundingRect().width() / 2, plot.bottom() + 4);
        text->setText(Text(index));
        const bool past = PastScale(index);
        const double top = std::max(axis_.min(), std::min(bar.Value(), axis_.max()));
        const QPointF at = chart_.mapToPosition(QPointF(bar.Slot(), top), &series_);
        const QRectF size = text->boundingRect();
        // Over the bar; a bar cut at the top carries its label inside, under the cut.
        double y = past ? at.y() + 3 : at.y() - size.height() - 3;
        y = std::max(y, 0.0);
        text->setPos(at.x() - size.width() / 2, y);
        back->setRect(QRectF(text->pos(), size.size()).adjusted(-3, -1, 3, 1));
    }
}

// ---- pie ----

void TQtPieSeries::Clear() { series_.clear(); }
void TQtPieSeries::AddPoint(double value, const std::string& label, TChartColor color) {
    QPieSlice* slice = series_.append(Q(label), value);
    if (!color.IsDefault) slice->setColor(ToQColor(color, slice->color()));
    // Names around a pie are cut short where they do not fit: the window lists them beside it.
    slice->setLabelVisible(false);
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
    if (!labels_.categoriesLabels().contains(text)) labels_.append(text, x);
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
