// The adjusting control grid: one panel of controls per record, stacked, that fits the number of
// rows it shows to its height when Fixed (each panel FixedHeight high), reports every key pressed
// in a control of a panel before the control handles it, and tells which row's panel took the
// focus. The grid itself never takes the focus: its controls take its place in the window's tab
// order, row by row. The journal page's baseline and examination grids are adjusting grids.
#pragma once

#include <QScrollArea>

#include <functional>
#include <vector>

class QGridLayout;

namespace velto::ui {

class TNlAdjustGrid : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(int currentRow READ CurrentRow)
public:
    // A key in a panel's control: the control, the key (the handler may change it; 0 swallows
    // it) and the modifiers held at that moment.
    using TChildKey = std::function<void(QWidget& sender, int& key, Qt::KeyboardModifiers shift)>;
    // Makes the controls of one panel (parented to panel) for the record at row.
    using TPanelFactory = std::function<void(QWidget& panel, int row)>;

    explicit TNlAdjustGrid(QWidget* parent = nullptr);

    bool Fixed() const { return fixed_; }
    // On: the panels take FixedHeight and the rows shown fit the height; the panel height in
    // force is remembered. Off: that height comes back.
    void SetFixed(bool fixed);
    int FixedHeight() const { return fixedHeight_; }
    void SetFixedHeight(int height);  // below 1 counts as 1
    int PanelHeight() const { return panelHeight_; }
    void SetPanelHeight(int height);
    // The rows the grid shows at once (its height fitted when Fixed).
    int RowCount() const { return rowCount_; }
    // Panels side by side before the next row of panels begins (at least 1); takes effect at
    // the next Rebuild.
    int ColumnCount() const { return columnCount_; }
    void SetColumnCount(int columns) { columnCount_ = columns < 1 ? 1 : columns; }

    // Builds the panels anew: count panels made by factory (the record set changed). Their
    // controls then follow, in row order, the control before the grid in the window's tab order.
    void Rebuild(int count, const TPanelFactory& factory);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    QWidget* Panel(int row) const;
    // The controls of the panels that Tab stops at, row by row and within a row in the order
    // they were made; a control's own parts (a combo box's edit) are not counted apart.
    std::vector<QWidget*> Controls() const;
    // The row of the current record (-1 for none): the row whose control last took the focus,
    // or what the record set says.
    int CurrentRow() const { return currentRow_; }
    void SetCurrentRow(int row) { currentRow_ = row; }

    TChildKey OnChildKey;

signals:
    // A control in the row's panel took the focus: the caller moves its record set there.
    void RowFocused(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitRows();
    void ChainControls();
    void Watch(QWidget& widget);
    int RowOf(const QObject* object) const;

    QWidget* content_;
    QGridLayout* layout_;
    std::vector<QWidget*> panels_;
    bool fixed_ = false;
    int fixedHeight_ = 25;
    int panelHeight_ = 25;
    int savedHeight_ = 25;
    int rowCount_ = 1;
    int columnCount_ = 1;
    int currentRow_ = -1;
};

}  // namespace velto::ui
