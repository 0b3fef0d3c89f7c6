// The arithmetic of the layout controls, apart from any widget so that it is tested alone: the
// arranger's cell data and columns, the position of a control in its grid of cells, the number
// of rows an adjusting grid fits into its height and the work window's size at its first start.
#pragma once

#include <functional>

namespace velto::ui {

// The cells of an arranger. A value below its lower bound is stored as the bound; any change
// calls OnChange (the arranger re-arranges).
class TArrangeData {
public:
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Border() const { return border_; }
    int MinColumns() const { return minColumns_; }
    bool Fixed() const { return fixed_; }

    void SetWidth(int value) { Set(width_, value < 1 ? 1 : value); }            // at least 1
    void SetHeight(int value) { Set(height_, value < 1 ? 1 : value); }          // at least 1
    void SetBorder(int value) { Set(border_, value < 0 ? 0 : value); }          // at least 0
    void SetMinColumns(int value) { Set(minColumns_, value < 1 ? 1 : value); }  // at least 1
    void SetFixed(bool value) {
        if (fixed_ == value) return;
        fixed_ = value;
        if (OnChange) OnChange();
    }

    std::function<void()> OnChange;

private:
    void Set(int& field, int value) {
        if (field == value) return;
        field = value;
        if (OnChange) OnChange();
    }

    int width_ = 1;
    int height_ = 1;
    int border_ = 0;
    int minColumns_ = 1;
    bool fixed_ = true;
};

// The columns of an arranger width pixels wide: MinColumns when fixed; otherwise the most
// columns whose cells, border and (when shown) vertical scroll bar stay narrower than the
// arranger, never fewer than MinColumns.
int ArrangeColumnCount(const TArrangeData& data, int width, int scrollBarWidth);

struct TCellPosition {
    int Left;
    int Top;
};
// Where control number index (0-based) of an arranger with columns columns goes.
TCellPosition ArrangeCell(const TArrangeData& data, int index, int columns);

// The rows an adjusting grid of height pixels shows with panels of fixedHeight pixels, less a
// horizontal scroll bar's height; at least one row, and a fixedHeight below 1 counts as 1.
int FitRowCount(int height, int fixedHeight, int scrollBarHeight);

struct TWindowSize {
    int Width;
    int Height;
};
// The work window's size at its first start, on a screen whose free area (without the desktop's
// panels and the window's frame) is availableWidth x availableHeight: the whole free area up to
// what a 1366 x 768 screen offers, and 85 % of a larger one where that is more; never more than
// the free area, never less than the window's minimum.
TWindowSize FirstStartSize(int availableWidth, int availableHeight, int minWidth, int minHeight);

}  // namespace velto::ui
