// What the chart wrapper knows of a chart: a colour, a series of labelled points, a value axis,
// a chart holding series and its left axis, and a grid of texts. The wrapper fills charts only
// through these, so its rules run and are tested without a display; the window and the report
// adapt them to their chart widgets and tables.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

// A point's or series' colour. Colours in the model database are one integer, red + 256 x
// green + 65536 x blue (red in the low byte); chart toolkits want the three components, so the
// conversion is made here once and nowhere else. The default marker means "the series' own
// colour".
struct TChartColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    bool IsDefault = true;

    // The series' own colour.
    static constexpr TChartColor Default() noexcept { return {}; }
    static constexpr TChartColor Rgb(uint8_t red, uint8_t green, uint8_t blue) noexcept {
        return {red, green, blue, false};
    }
    // A model colour. Values outside 0 .. 0xFFFFFF are no RGB colour (other programs keep
    // system colours and "none" there) and give the default marker; nothing raises.
    static constexpr TChartColor FromModel(int64_t value) noexcept {
        if (value < 0 || value > 0xFFFFFF) return Default();
        return Rgb(static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
                   static_cast<uint8_t>((value >> 16) & 0xFF));
    }
    // The model integer of the colour; -1 for the default marker.
    constexpr int64_t ToModel() const noexcept {
        return IsDefault ? -1 : Red + 256 * static_cast<int64_t>(Green) + 65536 * static_cast<int64_t>(Blue);
    }

    friend constexpr bool operator==(const TChartColor&, const TChartColor&) = default;
};

// One series of a chart: bars, pie slices or the points of a line.
class IChartSeries {
public:
    virtual ~IChartSeries() = default;
    // Removes every point.
    virtual void Clear() = 0;
    // Appends a point; a default colour draws it in the series' colour.
    virtual void AddPoint(double value, const std::string& label, TChartColor color) = 0;
    // The series' name as the legend shows it.
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetColor(TChartColor color) = 0;
    // The largest and smallest point value; 0 for a series without points.
    virtual double MaxValue() const = 0;
    virtual double MinValue() const = 0;
};

// A value axis. While a bound is automatic the chart fits it to the data itself and the set
// value is not used.
class IChartAxis {
public:
    virtual ~IChartAxis() = default;
    virtual void SetAutomaticMinimum(bool automatic) = 0;
    virtual void SetAutomaticMaximum(bool automatic) = 0;
    virtual double Minimum() const = 0;
    virtual double Maximum() const = 0;
    // The wrapper never sets a minimum above the current maximum or a maximum below the current
    // minimum, so an adapter may refuse (or clamp) such a call.
    virtual void SetMinimum(double value) = 0;
    virtual void SetMaximum(double value) = 0;
};

// A chart: its series, in the order they were added, and the value axis on the left.
class IChart {
public:
    virtual ~IChart() = default;
    virtual int SeriesCount() const = 0;
    virtual IChartSeries& Series(int index) = 0;
    virtual IChartAxis& LeftAxis() = 0;
};

// A table of texts addressed (column, row), both counted from 0.
class IStringGrid {
public:
    virtual ~IStringGrid() = default;
    // Gives the grid that many rows and columns, every cell empty.
    virtual void SetSize(int rowCount, int colCount) = 0;
    virtual void SetCell(int col, int row, const std::string& text) = 0;
};

// Widens a range whose maximum is not above its minimum (all values equal, all zero, or no
// values at all) to [minimum, minimum + 1], so that an axis never collapses to a point; other
// ranges are left alone. For adapters that fit an automatic axis themselves.
constexpr void WidenEmptyRange(double& minimum, double& maximum) noexcept {
    if (!(maximum > minimum)) maximum = minimum + 1;
}

}  // namespace velto
