// The record clipboard.
#include "ui/controls/NlClipboard.h"

#include "core/base/NlGauge.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSetGuards.h"
#include "ui/controls/NlDBGrid.h"

namespace velto::ui {

void TNlClipboard::Reset(TMode mode, TNlDBGrid* source) {
    items_.clear();
    mode_ = mode;
    source_ = source;
}

void TNlClipboard::Add(TClientDataSet& source, const TBookmark& bookmark) { items_.push_back({&source, bookmark}); }

void TNlClipboard::PasteAll(const std::function<void(const TItem&)>& paste) {
    TNlGauge gauge(TranslateText("Pasting"));
    gauge.BeginLevel("", static_cast<int>(items_.size()));
    gauge.Show();
    int step = 0;
    for (const TItem& item : items_) {
        gauge.Step(++step);
        // A record that went meanwhile is passed over.
        if (!item.Source->BookmarkValid(item.Bookmark)) continue;
        paste(item);
    }
    gauge.EndLevel();
    if (mode_ != cmCut) return;
    // The cut records leave their source once all are pasted, without its delete handlers.
    for (const TItem& item : items_) {
        TClientDataSet& source = *item.Source;
        if (!source.BookmarkValid(item.Bookmark)) continue;
        const auto before = source.BeforeDelete;
        const auto after = source.AfterDelete;
        source.BeforeDelete = nullptr;
        source.AfterDelete = nullptr;
        TScopeExit restore([&source, before, after] {
            source.BeforeDelete = before;
            source.AfterDelete = after;
        });
        source.GotoBookmark(item.Bookmark);
        source.Delete();
    }
    Reset(cmEmpty, nullptr);
}

}  // namespace velto::ui
