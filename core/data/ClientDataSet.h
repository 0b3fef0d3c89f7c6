// TClientDataSet: the in-memory record set. Rows live in a typed fixed-width layout (a null
// bitmap, numbers in place, text out of line) in chunks of 1024 rows that are shared
// copy-on-write between data sets and data packets, so copying a data set costs O(1) until one
// side changes a row. Ordered row-id vectors serve as indexes (IndexFieldNames, named indexes,
// unique keys), key searches, ranges and master-detail links in O(log n). A change log keeps
// the original values of changed rows so that a subclass can write every change through to a
// database (ResolveUpdate) and settle conflicts (ReconcileError).
#pragma once

#include "core/base/Prompt.h"  // TUpdateKind, TReconcileAction
#include "core/data/DataSet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto {

class TDataSource;
class TClientDataSet;

enum class TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };

enum TIndexOption : unsigned { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
using TIndexOptions = unsigned;

struct TIndexDef {
    std::string Name;
    std::string Fields;         // "A;B"
    TIndexOptions Options = 0;
    std::string DescFields;     // fields sorted descending (all of them with ixDescending)
    std::string CaseInsFields;  // text fields compared ignoring case (all with ixCaseInsensitive)
};

namespace detail {
struct TPacketContent;
struct TClientImpl;
}  // namespace detail

// All records of a client data set with their field definitions, change state and current
// position, as a value. Copying a packet is O(1): rows are shared until someone writes.
class TDataPacket {
public:
    TDataPacket();
    ~TDataPacket();
    TDataPacket(const TDataPacket&);
    TDataPacket& operator=(const TDataPacket&);
    TDataPacket(TDataPacket&&) noexcept;
    TDataPacket& operator=(TDataPacket&&) noexcept;

    bool Empty() const { return !content_; }
    int RecordCount() const;
    int ChangeCount() const;
    const TFieldDefs& FieldDefs() const;

private:
    friend class TClientDataSet;
    friend class TDataPacketWriter;
    std::shared_ptr<const detail::TPacketContent> content_;
};

// Builds a packet row by row (how a provider hands a whole table to a client data set).
class TDataPacketWriter {
public:
    explicit TDataPacketWriter(const TFieldDefs& defs);
    ~TDataPacketWriter();
    // One value per field definition (missing trailing values are null).
    void AppendRow(const TVariants& values);
    // Typed row building for providers that read many rows: NewRow starts a row whose columns
    // are all null and the setters fill columns of it, without a Variant per value.
    void NewRow();
    void SetInteger(int col, int64_t value);
    void SetFloat(int col, double value);
    void SetText(int col, std::string_view value);
    // Moves the rows of another writer of the same field definitions after this one's, in the
    // order they were added to it (not sorted; how rows read in parts come together); `other` is
    // left without rows. Raises
    // EDatabaseError "Data packet already finished" when either has finished.
    void AppendRows(TDataPacketWriter& other);
    // Puts the rows in the order of these columns (ascending, stable), unless they already are.
    void SortBy(const std::vector<int>& columns);
    TDataPacket Finish();

private:
    std::shared_ptr<detail::TPacketContent> content_;
    uint8_t* row_ = nullptr;  // the row NewRow started
    std::string* rowText_ = nullptr;
};

class TClientDataSet : public TDataSet {
public:
    using TReconcileErrorEvent =
        std::function<void(TClientDataSet&, const Exception&, TUpdateKind, TReconcileAction&)>;

    explicit TClientDataSet(TComponent* owner = nullptr);
    ~TClientDataSet() override;

    bool ReadOnly = false;
    bool LogChanges = true;
    TReconcileErrorEvent OnReconcileError;

    // Creates an empty data set from FieldDefs (or from the persistent fields) and opens it.
    void CreateDataSet();
    // Removes all records (and the change log).
    void EmptyDataSet();

    // ---- indexes ----
    const std::string& IndexFieldNames() const;
    void SetIndexFieldNames(const std::string& names);
    const std::string& IndexName() const;
    void SetIndexName(const std::string& name);
    std::vector<TIndexDef>& IndexDefs();
    void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options = 0,
                  const std::string& descFields = "", const std::string& caseInsFields = "");
    void DeleteIndex(const std::string& name);
    // Number of fields of the active index (0 in insertion order).
    int IndexFieldCount() const;
    TField* IndexFields(int i) const;

    // ---- keys and ranges (through the active index) ----
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const TVariants& values);
    void FindNearest(const TVariants& values);
    bool KeyExclusive() const;
    void SetKeyExclusive(bool exclusive);
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const TVariants& startValues, const TVariants& endValues);

    // ---- master-detail ----
    TDataSource* MasterSource() const;
    void SetMasterSource(TDataSource* source);
    const std::string& MasterFields() const;
    void SetMasterFields(const std::string& names);

    // ---- change log ----
    int ChangeCount() const;
    TUpdateStatus UpdateStatus() const;
    // Walks the pending changes and hands each to ResolveUpdate; returns the number of errors.
    // maxErrors -1 goes on after any number of errors, 0 stops at the first.
    int ApplyUpdates(int maxErrors);
    void MergeChangeLog();
    void CancelUpdates();
    void RevertRecord();

    // ---- data packets ----
    TDataPacket Data() const;
    // Replaces all records (and field definitions) by the packet's and goes to its position;
    // an empty packet closes the data set.
    void SetData(const TDataPacket& packet);
    // Makes this data set a copy of the source's records and goes to the source's record.
    void CloneData(const TClientDataSet& source);

    // ---- fast reading ----
    // Hands the stored values of `fields` (data fields of this data set) of every record of the
    // current view (the range or master link, in index order) to `visit`, one record at a time,
    // without moving the cursor, firing events, filtering or computing calculated fields. For
    // code that reads a handful of stored values often, such as a calculation.
    void ReadViewRows(const std::vector<TField*>& fields, const std::function<void(const TVariants&)>& visit) const;
    // Changes whenever the records change (a post, insert or delete, new data, open or close),
    // so that a reader can tell whether what it derived from them still holds.
    uint64_t DataVersion() const;

    bool Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options = 0) override;
    using TDataSet::Locate;
    Variant Lookup(std::string_view keyFields, const TVariants& keyValues, std::string_view resultField) override;
    void Post() override;
    void Cancel() override;
    bool BookmarkValid(const TBookmark& bookmark) const override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

protected:
    // The resolver: a subclass that writes changes through implements these.
    virtual bool HasResolver() const { return false; }
    // Applies one change; raises on failure. Values are per field definition; for an insert
    // the old values are all null, for a delete the new values are the old ones. A resolver
    // may change newValues (a key the database generated): after success the record takes them.
    virtual void ResolveUpdate(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues);
    // Decides what happens to a change that failed; newValues may be corrected (raCorrect) or
    // merged (raMerge), and the record takes them. The default asks OnReconcileError and skips
    // when there is none.
    virtual TReconcileAction ReconcileError(const Exception& error, TUpdateKind kind,
                                            const TVariants& oldValues, TVariants& newValues);
    // A provider: where Open (without a packet) and Refresh get the records from.
    virtual bool HasProvider() const { return false; }
    virtual TDataPacket ProvidePacket();

    void InternalOpen() override;
    void InternalClose() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TGetMode mode) override;
    void InternalInitRecord(bool append) override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalAddRecord(bool append) override;
    void InternalDelete() override;
    TBookmark InternalGetBookmark() const override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    bool GetFieldData(const TField& field, Variant& value) const override;
    void SetFieldData(TField& field, const Variant& value) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    void SetRecNoInternal(int recNo) override;
    bool GetCanModify() const override { return !ReadOnly; }
    void InternalRefresh() override;
    void AfterFieldsCreated() override;
    void DoOnNewRecord() override;

private:
    friend struct detail::TClientImpl;
    std::unique_ptr<detail::TClientImpl> impl_;
};

}  // namespace velto
