// TDataSet: the record-set abstraction every table, in-memory data set and file-backed data set
// of the program derives from. It owns the fields, runs the state machine (browse, edit, insert,
// set-key, calculating ...), fires the before/after events in the platform's order, filters,
// computes calculated and lookup fields, and tells its data sources (and through them the user
// interface and detail data sets) what changed.
//
// Record-access contract for derived storages
// -------------------------------------------
// A storage keeps a cursor and one "active record" (whatever it needs: a row id, a line buffer).
// TDataSet drives it only through these virtual operations:
//   InternalOpen / InternalClose   open the storage; InternalOpen fills FieldDefs() when the
//                                  storage defines them; TDataSet then creates the fields.
//   InternalFirst / InternalLast   put the cursor on the crack before the first / after the last
//                                  record (no record is loaded).
//   GetRecord(gmCurrent|gmNext|gmPrior)
//                                  load the current / next / previous record as the active
//                                  record and return grOK, or grBOF / grEOF when there is none;
//                                  a failed move leaves the active record where it was. Filters
//                                  and calculated fields are TDataSet's business, not the
//                                  storage's.
//   InternalInitRecord(append)     prepare a blank new record (insert state) before the current
//                                  record, or at the end when append is true.
//   InternalEdit / InternalCancel  begin / abandon changing the active record.
//   InternalPost                   store the edited active record (edit state).
//   InternalAddRecord(append)      store the new record (insert state) and make it current.
//   InternalDelete                 remove the active record; the cursor stays at its place so
//                                  that GetRecord(gmCurrent) finds the record that followed it.
//   InternalGetBookmark / InternalGotoBookmark / BookmarkValid / CompareBookmarks
//                                  bookmarks are small values (an id, a byte offset ...).
//   GetFieldData / SetFieldData    read and write a data field of the buffer that State()
//                                  selects (the active record in browse, the edit buffer in
//                                  edit and insert, the original values in dsOldValue ...).
//   GetRecordCount / GetRecNo / SetRecNo / GetCanModify / InternalRefresh
// TDataSet never asks a storage to hold more than one record, so a storage can read records
// one by one from a file; an in-memory storage may override Locate, Lookup and the counting
// operations to answer faster.
#pragma once

#include "core/base/Component.h"
#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/data/DataSetFilter.h"
#include "core/data/Fields.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class TDataSource;

enum class TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsInternalCalc,
    dsOpening
};

const char* DataSetStateName(TDataSetState state);

enum class TDataEvent : uint8_t {
    deFieldChange,      // a field of the current record changed (field given)
    deRecordChange,     // the current record changed as a whole (edit began, cancel ...)
    deDataSetChange,    // anything may have changed: re-read everything
    deDataSetScroll,    // the cursor moved
    deLayoutChange,     // fields were added, removed, reordered
    deUpdateRecord,     // about to post: controls write their pending text
    deUpdateState,      // the state changed
    deCheckBrowseMode   // about to leave the record: details and controls finish editing
};

// Receives the events of a data set (through a TDataSource). Observers must unregister
// themselves before they are destroyed.
class IDataSetObserver {
public:
    virtual ~IDataSetObserver() = default;
    virtual void DataSetEvent(TDataEvent event, TField* field) = 0;
    // The source the observer is registered with is being destroyed.
    virtual void DataSourceDestroyed(TDataSource* /*source*/) {}
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptionSet = unsigned;

// A position in a data set: what it means belongs to the storage (a row id, a byte offset).
struct TBookmark {
    int64_t Position = 0;
    int64_t Tag = 0;
    bool Assigned = false;
    friend bool operator==(const TBookmark&, const TBookmark&) = default;
};

class TDataSet : public TComponent {
public:
    using TDataSetNotify = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
    using TDataSetErrorEvent = std::function<void(TDataSet&, const Exception&, TDataAction&)>;

    explicit TDataSet(TComponent* owner = nullptr);
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    bool AutoCalcFields = true;
    // Calculated and lookup fields are computed when one of them is first read after the
    // record changed, not each time a record is loaded: for data sets whose records are copied
    // and moved over far more often than their calculated fields are looked at.
    bool LazyCalcFields = false;

    // ---- events (each costs nothing when unset) ----
    TDataSetNotify BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotify BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotify BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotify BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotify BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
    TFilterRecordEvent OnFilterRecord;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

    // ---- fields ----
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    // Raises "Field '%s' not found".
    TField& FieldByName(std::string_view name) const;
    // Adds a persistent field (created by code before the data set opens); returns it.
    TField& AddField(std::unique_ptr<TField> field, std::string fieldName,
                     TFieldKind kind = TFieldKind::fkData);
    template <class T, class... Args>
    T& CreateField(std::string fieldName, TFieldKind kind = TFieldKind::fkData, Args&&... args) {
        return static_cast<T&>(
            AddField(std::make_unique<T>(std::forward<Args>(args)...), std::move(fieldName), kind));
    }
    // Removes (and destroys) a field of a closed data set.
    void RemoveField(TField& field);
    // The fields named by "A;B" (raises for an unknown name).
    std::vector<TField*> GetFieldList(std::string_view names) const;
    Variant FieldValues(std::string_view name) const { return FieldByName(name).Value(); }
    void SetFieldValues(std::string_view name, const Variant& value) { FieldByName(name).SetAsVariant(value); }

    // ---- state ----
    TDataSetState State() const { return state_; }
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    virtual void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Modified() const { return modified_; }
    bool CanModify() const { return Active() && GetCanModify(); }
    // SQL queries are re-run, not refreshed, by the routines that refresh a module's tables.
    virtual bool IsSqlQuery() const { return false; }

    // ---- navigation ----
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return bof_ && eof_; }
    int RecordCount() const;
    int RecNo() const;
    void SetRecNo(int recNo);

    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark) const;
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

    // ---- editing ----
    void Append();
    void Insert();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void AppendRecord(const TVariants& values);
    void InsertRecord(const TVariants& values);
    void CheckBrowseMode();
    void UpdateRecord();
    void Refresh();

    // ---- searching ----
    virtual bool Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options = 0);
    bool Locate(std::string_view keyField, const Variant& keyValue, TLocateOptions options = 0) {
        return Locate(keyField, TVariants{keyValue}, options);
    }
    // The result fields ("A;B" gives one value per field, joined in a vector) of the first
    // record whose key fields equal the values, without moving the cursor; null when none.
    virtual Variant Lookup(std::string_view keyFields, const TVariants& keyValues, std::string_view resultField);

    // ---- filtering ----
    const std::string& Filter() const { return filterText_; }
    void SetFilter(std::string text);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);
    TFilterOptionSet FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(TFilterOptionSet options);

    // ---- controls ----
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- internals used by fields and data sources ----
    // Values of the record the state selects; data fields go to the storage, calculated and
    // lookup fields to the calculated-values buffer.
    bool GetFieldValue(const TField& field, Variant& value) const;
    void SetFieldValue(TField& field, const Variant& value);
    Variant GetStateFieldValue(TDataSetState state, const TField& field) const;
    void RegisterDataSource(TDataSource* source);
    void UnregisterDataSource(TDataSource* source);

    [[noreturn]] static void Error(const std::string& message) { DatabaseError(message); }

protected:
    // ---- the storage contract (see the top of this file) ----
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual TGetResult GetRecord(TGetMode mode) = 0;
    virtual void InternalInitRecord(bool append) = 0;
    virtual void InternalEdit() {}
    virtual void InternalCancel() {}
    virtual void InternalPost() = 0;
    virtual void InternalAddRecord(bool append) = 0;
    virtual void InternalDelete() = 0;
    virtual TBookmark InternalGetBookmark() const = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual bool GetFieldData(const TField& field, Variant& value) const = 0;
    virtual void SetFieldData(TField& field, const Variant& value) = 0;
    virtual int GetRecordCount() const;  // default: counts by walking the records
    virtual int GetRecNo() const { return -1; }
    virtual void SetRecNoInternal(int /*recNo*/) {}
    virtual bool GetCanModify() const { return true; }
    virtual void InternalRefresh() {}
    // Called after the fields exist at open and before they go at close.
    virtual void AfterFieldsCreated() {}
    virtual void BeforeFieldsDestroyed() {}
    // The text of the error raised when a data field is written outside an editing state; a
    // storage with its own wording (and context such as its file name) gives it here.
    virtual std::string NotEditingMessage() const { return "Dataset not in edit or insert mode"; }
    // Called (in insert state) before OnNewRecord; detail data sets fill their link fields.
    virtual void DoOnNewRecord();
    // The state an in-memory storage's key buffers need.
    void SetState(TDataSetState state);

    // ---- helpers for storages ----
    // After a storage moved its cursor by itself (locate, key search, range): reload the
    // current record and recompute calculated fields; empty when nothing is there.
    void Resync();
    // Whether the active record passes Filter and OnFilterRecord (computes calculated fields
    // first, as filters may use them).
    bool RecordAccepted();
    bool FilterActive() const { return filtered_ && (compiledFilter_ || OnFilterRecord); }
    void CalculateFields();
    // Fires the data event to the data sources (suppressed while controls are disabled).
    void DataEvent(TDataEvent event, TField* field = nullptr);
    void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(*this); }
    void DoAfterScroll() { if (AfterScroll) AfterScroll(*this); }
    void CheckActive() const;
    void CheckInactive() const;
    bool InsertAppending() const { return insertAppend_; }
    // The state that decides which buffer fields read: in calculated/filter states, the state
    // the data set was in before it.
    TDataSetState BufferState() const { return bufferState_; }
    // Loads the next/prior record that passes the filter (restoring the active record when
    // none does).
    TGetResult FetchAccepted(TGetMode mode);
    // GetRecord / InternalFirst / InternalLast that keep track of whether a record is loaded.
    TGetResult LoadRecord(TGetMode mode);
    void ToCrack(bool first);
    // Closes without events: derived storages call it from their destructors.
    void CloseForDestroy();
    // Compares the current record's key fields with the values (Locate semantics).
    bool RecordMatches(const std::vector<TField*>& fields, const TVariants& values, TLocateOptions options);
    // Recompiles the filter text (after the fields changed).
    void CompileFilter();
    bool HasCalcFields() const { return calcCount_ > 0; }

private:
    class TTempState;
    void OpenCursor();
    void MoveToEnd(bool first);
    void PostRecordFields(const TVariants& values);
    void CloseCursor();
    void CreateDynamicFields();
    void DestroyDynamicFields();
    void BindFields();
    void BeginInsertAppend();
    void EndInsertAppend(bool append);
    void CheckRequiredFields();
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
    void NotifySources(TDataEvent event, TField* field);

    TFieldDefs fieldDefs_;
    TFields fields_;
    TDataSetState state_ = TDataSetState::dsInactive;
    TDataSetState bufferState_ = TDataSetState::dsInactive;
    bool bof_ = true, eof_ = true;
    bool current_ = false;  // the storage has a record loaded
    bool modified_ = false;
    bool insertAppend_ = false;
    int disableCount_ = 0;
    TDataSetState disableState_ = TDataSetState::dsInactive;
    std::vector<TDataSource*> dataSources_;

    std::vector<Variant> calcValues_;
    int calcCount_ = 0;
    bool calcPending_ = false;  // LazyCalcFields: calcValues_ do not yet belong to the record
    void ComputeCalcFields();
    void ClearCalcValues();

    std::string filterText_;
    bool filtered_ = false;
    TFilterOptionSet filterOptions_ = 0;
    std::unique_ptr<TDataSetFilter> compiledFilter_;
    class TFilterRecordAdapter;
    std::unique_ptr<TFilterRecordAdapter> filterAdapter_;
    std::vector<TField*> filterFields_;
};

}  // namespace velto
