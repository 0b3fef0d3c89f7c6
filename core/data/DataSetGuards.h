// Guards that change something about a data set for the life of a scope and put it back when
// the scope ends, also when an exception leaves it: controls switched off, the cursor's record,
// AutoCalcFields, the filter, and a client data set's index and master link. Several guards in
// one scope undo their changes in the reverse order of their declaration.
//
// Putting a setting back may raise (a filter that no longer compiles, an index that was
// deleted meanwhile). When the scope ends normally that error propagates; when the scope is
// left by an exception, the restoring error is dropped and the first error goes on (see
// core/base/ScopeGuard.h).
#pragma once

#include "core/data/DataSet.h"

#include <string>

namespace velto {

class TClientDataSet;
class TDataSource;

// DisableControls now, EnableControls at the end of the scope.
class [[nodiscard]] TControlsDisabled {
public:
    explicit TControlsDisabled(TDataSet& dataSet);
    ~TControlsDisabled() noexcept(false);
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TDataSet& dataSet_;
    int uncaught_;
};

// Remembers the current record and goes back to it at the end of the scope when it still
// exists (and is in view); otherwise the cursor stays where the scope left it.
class [[nodiscard]] TKeepPosition {
public:
    explicit TKeepPosition(TDataSet& dataSet);
    ~TKeepPosition() noexcept(false);
    TKeepPosition(const TKeepPosition&) = delete;
    TKeepPosition& operator=(const TKeepPosition&) = delete;

private:
    TDataSet& dataSet_;
    TBookmark bookmark_;
    int uncaught_;
};

// Sets AutoCalcFields for the scope and restores the previous value afterwards.
class [[nodiscard]] TAutoCalcFieldsScope {
public:
    TAutoCalcFieldsScope(TDataSet& dataSet, bool autoCalcFields);
    ~TAutoCalcFieldsScope();
    TAutoCalcFieldsScope(const TAutoCalcFieldsScope&) = delete;
    TAutoCalcFieldsScope& operator=(const TAutoCalcFieldsScope&) = delete;

private:
    TDataSet& dataSet_;
    bool saved_;
};

// Restores the filter text and the Filtered switch (in that order) at the end of the scope.
class [[nodiscard]] TKeepFilter {
public:
    explicit TKeepFilter(TDataSet& dataSet);
    ~TKeepFilter() noexcept(false);
    TKeepFilter(const TKeepFilter&) = delete;
    TKeepFilter& operator=(const TKeepFilter&) = delete;

private:
    TDataSet& dataSet_;
    std::string filter_;
    bool filtered_;
    int uncaught_;
};

// Restores a client data set's order at the end of the scope: IndexFieldNames when they were
// in use, else IndexName (the two exclude each other, so only the one in use is set).
class [[nodiscard]] TKeepIndex {
public:
    explicit TKeepIndex(TClientDataSet& table);
    ~TKeepIndex() noexcept(false);
    TKeepIndex(const TKeepIndex&) = delete;
    TKeepIndex& operator=(const TKeepIndex&) = delete;

private:
    TClientDataSet& table_;
    std::string indexFieldNames_;
    std::string indexName_;
    int uncaught_;
};

// Restores a client data set's master source at the end of the scope.
class [[nodiscard]] TKeepMasterSource {
public:
    explicit TKeepMasterSource(TClientDataSet& table);
    ~TKeepMasterSource() noexcept(false);
    TKeepMasterSource(const TKeepMasterSource&) = delete;
    TKeepMasterSource& operator=(const TKeepMasterSource&) = delete;

private:
    TClientDataSet& table_;
    TDataSource* masterSource_;
    int uncaught_;
};

}  // namespace velto
