// The value grids of the journal page: an adjusting grid with one panel per record of a value
// table (a patient's base values, an examination's values), each panel the record's name and one
// editable drop-down box per value field. Every box shows its own record's text; the box that
// takes the focus makes its record current. What is typed reaches the field whenever the record is
// about to be posted, however the post comes, and a value chosen from a box's list is stored
// through the caller (the country's pick texts and range question).
#pragma once

#include "core/data/DataSet.h"

#include <QObject>
#include <QWidget>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;

namespace velto {
class TClientDataSet;
class TDataSource;
}  // namespace velto

namespace velto::ui {

class TNlAdjustGrid;

class TValueGrid : public QObject, private IDataSetObserver {
    Q_OBJECT
public:
    struct TColumn {
        std::string FieldName;  // "Examination", "Treatment"
        QString ObjectName;     // "DBExamExamination" ...
    };
    // A box's event: the box, the column of its field, the row of its record.
    using TBoxEvent = std::function<void(QComboBox& box, int column, int row)>;
    // The drop-down texts of a record's risk.
    using TPickTexts = std::function<std::vector<std::string>(int riskId)>;

    // Binds grid to table (neither owned; both outlive this object).
    TValueGrid(TNlAdjustGrid& grid, TClientDataSet& table, std::vector<TColumn> columns, TPickTexts picks);
    ~TValueGrid() override;

    // Panels anew from the records: after the patient, the examination or the model changed.
    void Rebuild();
    // Every box's text from its record, the panels kept.
    void RefreshTexts();
    // The box of a row and column, null when there is none.
    QComboBox* Box(int row, int column) const;
    int Rows() const { return static_cast<int>(riskIds_.size()); }
    // The risk of a row's record (-1 for no such row).
    int RiskId(int row) const;
    // The name a row's panel shows.
    QString Name(int row) const { return row >= 0 && row < Rows() ? names_[static_cast<size_t>(row)] : QString(); }
    // Writes the typed text of the current record's boxes into their fields; the field's
    // conversion errors are raised, and the box of the text goes back to the focus. The same
    // text failing again before it was typed anew or its box left raises the silent EAbort.
    void UpdateRecord();

    // The width every box of a value column has (the widest box's wish, at least 70 pixels), so
    // that the column stands straight and its heading can stand over it.
    int ColumnWidth(int column) const;
    // A request of the user's that is not about one box (closing the window): the errors of the
    // typed texts are told again rather than silently refused.
    void RetellErrors();
    // Widths the value columns need besides their boxes (their headings); the boxes follow.
    void SetMinimumColumnWidths(const std::vector<int>& widths);

    TBoxEvent OnEnter;   // a box took the focus
    TBoxEvent OnPick;    // an entry was chosen from a box's list
    TBoxEvent OnExit;    // the focus left a box
    TBoxEvent OnReturn;  // Enter in a box

signals:
    // The panels were made anew, with their columns' widths.
    void Rebuilt();

private:
    void DataSetEvent(TDataEvent event, TField* field) override;
    void MakePanel(QWidget& panel, int row);
    // Every box of a value column as wide as the widest box's wish or the column's minimum.
    void ApplyWidths();
    void Typed(int row, int column);
    // The record of the row becomes current (posting the one being edited).
    void MoveTo(int row);
    // Gives the focus back to the box of a refused text in the current row, once it has settled.
    void FocusRefused();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TNlAdjustGrid& grid_;
    TClientDataSet& table_;
    std::vector<TColumn> columns_;
    TPickTexts picks_;
    std::unique_ptr<TDataSource> source_;
    std::vector<int> riskIds_;
    std::vector<QString> names_;
    std::vector<std::vector<QString>> texts_;
    std::vector<std::vector<QComboBox*>> boxes_;
    std::vector<bool> pending_;  // per column of the current row
    // Per column of the current row: the typed text whose error the user has been told. Leaving
    // a box sets off several writes (the next box's record, the row's focus, the deferred post);
    // the error of one text is shown once, until the text is typed anew or the box left again.
    std::vector<QString> told_;
    std::vector<int> widths_;     // per value column
    std::vector<int> minWidths_;  // per value column
    bool loading_ = false;
    bool refreshQueued_ = false;
};

// The headings over a value grid's columns ("Examination", "Treatment goal"): each as wide as its
// column and right above it, whatever the width of the window, the grid's scroll bar or the
// widths of the boxes; set again whenever the grid is rebuilt or resized.
class TValueHeadings : public QWidget {
    Q_OBJECT
public:
    // One label per value column of values, in column order (the labels become children).
    TValueHeadings(TValueGrid& values, TNlAdjustGrid& grid, const std::vector<QLabel*>& labels, QWidget* parent);

protected:
    // A heading's text changed (another language): the columns are fitted to it.
    bool event(QEvent* event) override;

private:
    void Align();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TValueGrid& values_;
    TNlAdjustGrid& grid_;
    std::vector<QLabel*> labels_;
    QHBoxLayout* layout_;
};

}  // namespace velto::ui
