// The data set guards: each remembers a setting when made and puts it back when destroyed.
#include "core/data/DataSetGuards.h"

#include "core/base/ScopeGuard.h"
#include "core/data/ClientDataSet.h"

#include <exception>

namespace velto {

// Captures a data set's state in each constructor and writes it back in the destructor through a
// held reference, so the data set must outlive its guard. The destructors that may raise hand
// RunScopeCleanup the number of exceptions in flight at construction, which separates a normal
// scope end from unwinding.
TControlsDisabled::TControlsDisabled(TDataSet& dataSet)
    : dataSet_(dataSet), uncaught_(std::uncaught_exceptions()) {
    dataSet_.DisableControls();
}

TControlsDisabled::~TControlsDisabled() noexcept(false) {
    detail::RunScopeCleanup(uncaught_, [this] { dataSet_.EnableControls(); });
}

TKeepPosition::TKeepPosition(TDataSet& dataSet)
    : dataSet_(dataSet), bookmark_(dataSet.GetBookmark()), uncaught_(std::uncaught_exceptions()) {}

TKeepPosition::~TKeepPosition() noexcept(false) {
    detail::RunScopeCleanup(uncaught_, [this] {
        // Assigned is tested first, so BookmarkValid and GotoBookmark never receive an unassigned
        // bookmark.
        if (bookmark_.Assigned && dataSet_.BookmarkValid(bookmark_)) dataSet_.GotoBookmark(bookmark_);
    });
}

TAutoCalcFieldsScope::TAutoCalcFieldsScope(TDataSet& dataSet, bool autoCalcFields)
    : dataSet_(dataSet), saved_(dataSet.AutoCalcFields) {
    dataSet_.AutoCalcFields = autoCalcFields;
}

// Implicitly noexcept, unlike the other guards' destructors, so no exception count is kept.
TAutoCalcFieldsScope::~TAutoCalcFieldsScope() { dataSet_.AutoCalcFields = saved_; }

TKeepFilter::TKeepFilter(TDataSet& dataSet)
    : dataSet_(dataSet), filter_(dataSet.Filter()), filtered_(dataSet.Filtered()),
      uncaught_(std::uncaught_exceptions()) {}

TKeepFilter::~TKeepFilter() noexcept(false) {
    detail::RunScopeCleanup(uncaught_, [this] {
        // Text goes first so that switching Filtered back on applies the saved filter, not the one
        // the scope set.
        dataSet_.SetFilter(filter_);
        dataSet_.SetFiltered(filtered_);
    });
}

TKeepIndex::TKeepIndex(TClientDataSet& table)
    : table_(table), indexFieldNames_(table.IndexFieldNames()), indexName_(table.IndexName()),
      uncaught_(std::uncaught_exceptions()) {}

TKeepIndex::~TKeepIndex() noexcept(false) {
    detail::RunScopeCleanup(uncaught_, [this] {
        // Empty field names select the IndexName branch, even when that name is empty too.
        if (!indexFieldNames_.empty())
            table_.SetIndexFieldNames(indexFieldNames_);
        else
            table_.SetIndexName(indexName_);
    });
}

TKeepMasterSource::TKeepMasterSource(TClientDataSet& table)
    : table_(table), masterSource_(table.MasterSource()), uncaught_(std::uncaught_exceptions()) {}

TKeepMasterSource::~TKeepMasterSource() noexcept(false) {
    // A saved null is written back as well, unlinking a table that the scope had linked.
    detail::RunScopeCleanup(uncaught_, [this] { table_.SetMasterSource(masterSource_); });
}

}  // namespace velto
