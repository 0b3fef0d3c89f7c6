// The record clipboard that data grids share: cut and copy note the selected records of one grid
// (by bookmark), paste copies their values into another grid's record set, and a cut's records
// leave their source once they are pasted. Progress shows in a gauge.
#pragma once

#include "core/data/DataSet.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace velto {
class TClientDataSet;
}

namespace velto::ui {

class TNlDBGrid;

class TNlClipboard : public QObject {
    Q_OBJECT
public:
    enum TMode { cmEmpty = 0, cmCut = 1, cmCopy = 2 };

    // One record noted: its data set and its bookmark.
    struct TItem {
        TClientDataSet* Source = nullptr;
        TBookmark Bookmark;
    };

    using QObject::QObject;

    TMode Mode() const { return mode_; }
    TNlDBGrid* SourceGrid() const { return source_; }
    const std::vector<TItem>& Items() const { return items_; }

    // Forgets every item and takes the mode and source grid.
    void Reset(TMode mode, TNlDBGrid* source);
    void Add(TClientDataSet& source, const TBookmark& bookmark);
    // Runs paste for every item with a gauge captioned "Pasting"; a cut clipboard is empty
    // afterwards, its source records deleted.
    void PasteAll(const std::function<void(const TItem&)>& paste);

private:
    TMode mode_ = cmEmpty;
    QPointer<TNlDBGrid> source_;
    std::vector<TItem> items_;
};

}  // namespace velto::ui
