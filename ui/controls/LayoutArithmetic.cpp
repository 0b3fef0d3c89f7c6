// The layout controls' arithmetic.
#include "ui/controls/LayoutArithmetic.h"

#include <algorithm>

namespace velto::ui {

int ArrangeColumnCount(const TArrangeData& data, int width, int scrollBarWidth) {
    if (data.Fixed()) return data.MinColumns();
    int columns = data.MinColumns();
    // Widened to 64 bits: the sum of cells must not wrap round for a very wide arranger.
    long long used = data.Width();
    const long long extra = static_cast<long long>(data.Border()) + data.Width() + scrollBarWidth;
    while (used + extra < width) {
        ++columns;
        used += data.Width();
    }
    return std::max(columns, data.MinColumns());
}

TCellPosition ArrangeCell(const TArrangeData& data, int index, int columns) {
    if (columns < 1) columns = 1;
    return {(index % columns) * data.Width() + data.Border(), (index / columns) * data.Height() + data.Border()};
}

int FitRowCount(int height, int fixedHeight, int scrollBarHeight) {
    // A panel height of 0 would divide by zero; a grid too low for one panel still shows one.
    const int panel = std::max(fixedHeight, 1);
    return std::max((height - scrollBarHeight) / panel, 1);
}

TWindowSize FirstStartSize(int availableWidth, int availableHeight, int minWidth, int minHeight) {
    // What a 1366 x 768 screen offers is what the window needs to show everything at once;
    // a larger screen gives the charts and the archive more room without hiding the desktop.
    constexpr int kWidth = 1366, kHeight = 768, kPercent = 85;
    const int width = std::max(availableWidth, 0);
    const int height = std::max(availableHeight, 0);
    return {std::max(std::min(width, std::max(kWidth, width * kPercent / 100)), minWidth),
            std::max(std::min(height, std::max(kHeight, height * kPercent / 100)), minHeight)};
}

}  // namespace velto::ui
