// The private state of TClientDataSet, shared by the files that implement it: the indexes and
// their key buffers, the content of a data packet, the view (active order, master and user
// ranges, cursor), the change log, and the scope that lets a search walk the cursor. Private to
// core/data. The members that raise say so; everything else only rearranges memory.
#pragma once

#include "core/data/ClientDataSet.h"
#include "core/data/ClientDataSetRows.h"
#include "core/data/DataSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velto::detail {

struct TIndexSpec {
    std::string Name;        // empty for an index made from IndexFieldNames
    std::string FieldsText;  // as given
    std::vector<int> Cols;
    std::vector<uint8_t> Desc, Ci;
    bool Unique = false;
    bool Same(const TIndexSpec& o) const { return Cols == o.Cols && Desc == o.Desc && Ci == o.Ci && Unique == o.Unique; }
};

struct TIndex {
    TIndexSpec Spec;
    // The row ids in index order, with the first key column of every entry beside them when
    // that column is a number sorted ascending (null as -infinity): key searches narrow their
    // range on those numbers before they touch any row, so a search costs a few cache lines
    // whatever the table's size.
    std::shared_ptr<TRowOrder> Rows;
};

// The columns the insertion order is sorted by (ascending, case-sensitive, equal keys in row-id
// order), as found when the rows were read, and whether two rows have the same key: an index on
// exactly those columns is the insertion order itself.
struct TKeyOrder {
    std::vector<int> Cols;
    bool Duplicates = false;
};

struct TPacketContent {
    TFieldDefs Defs;
    std::vector<TIndexDef> IndexDefs;
    TRowStore Store;
    std::shared_ptr<TRowOrder> Phys;
    std::vector<TIndex> Indexes;
    std::vector<uint32_t> Log;
    std::unordered_map<uint32_t, uint32_t> Originals;
    std::vector<int64_t> AutoInc;  // highest value per column
    int64_t CurrentRow = -1;
    bool PhysSorted = true;
    std::shared_ptr<const TKeyOrder> KeyOrder;
};

struct TKeyBuffer {
    TVariants Values;
    std::vector<uint8_t> Assigned;
    bool Exclusive = false;
    void Reset(size_t n) {
        Values.assign(n, Variant());
        Assigned.assign(n, 0);
        Exclusive = false;
    }
};

enum TKeyIndex { kiLookup = 0, kiRangeStart = 1, kiRangeEnd = 2 };

class TMasterLink : public IDataSetObserver {
public:
    explicit TMasterLink(TClientImpl& impl) : impl_(impl) {}
    void DataSetEvent(TDataEvent event, TField* field) override;
    void DataSourceDestroyed(TDataSource* source) override;

private:
    TClientImpl& impl_;
};

struct TClientImpl {
    TClientDataSet& ds;
    explicit TClientImpl(TClientDataSet& owner) : ds(owner), masterLink(*this) {}

    // data
    TRowStore store;
    std::shared_ptr<TRowOrder> phys;
    std::vector<TIndex> indexes;
    std::vector<TIndexDef> indexDefs;
    std::vector<uint32_t> log;
    std::unordered_map<uint32_t, uint32_t> originals;
    std::vector<int64_t> autoInc;
    std::shared_ptr<const TPacketContent> pending;  // adopted at the next open
    int64_t restoreRow = -1;

    // view
    int active = -1;  // index into indexes, -1: insertion order
    int masterIndex = -1;  // index made for the master link when no index is active
    std::string indexFieldNames, indexName;
    int64_t lo = 0, hi = 0, pos = -1;
    uint32_t curRow = kNoRow;
    TRowBuffer edit;
    uint32_t insertBefore = kNoRow;
    bool editing = false;  // the edit buffer holds the record being edited or inserted
    bool scanRow = false;  // filter scans read the cursor row whatever the state
    bool physSorted = true;  // insertion order is ascending row ids (no insert in the middle)
    std::shared_ptr<const TKeyOrder> physKeyOrder;  // while the rows are as read
    mutable std::vector<uint32_t> physPos;
    mutable bool physPosValid = false;
    mutable int64_t countCache = -1;
    uint64_t version = 0;
    mutable uint64_t countVersion = ~0ull;

    // keys and ranges
    TKeyBuffer keys[3];
    int keyIndex = kiLookup;
    TKeyBuffer savedKey;
    bool rangeActive = false;

    // master
    TDataSource* masterSource = nullptr;
    std::string masterFields;
    std::vector<std::string> masterFieldNames;  // masterFields split once, read on every master scroll
    TMasterLink masterLink;
    TVariants masterValues;
    bool masterKnown = false;

    const TLayout& L() const { return *store.Layout; }
    const TRowOrder& Order() const { return active >= 0 ? *indexes[static_cast<size_t>(active)].Rows : *phys; }
    int ActiveOrder() const { return active >= 0 ? active : -1; }
    bool MasterLinked() const {
        return masterSource && masterSource->DataSet() && !masterFields.empty() &&
               masterSource->DataSet()->Active();
    }

    void Changed() {
        ++version;
        countCache = -1;
        physKeyOrder.reset();
    }

    // ---- setup (ClientDataSetStore.cpp) ----
    // An empty store with the layout of `defs`, no indexes and no change log.
    void CreateEmpty(const TFieldDefs& defs);
    // Takes over a packet's rows, orders and change log (sharing them until written).
    void Adopt(const TPacketContent& c);

    // ---- indexes, positions and the view (ClientDataSetIndex.cpp) ----
    void ResetKeys();
    // Raises EDatabaseError when a field is unknown or is not a stored field.
    TIndexSpec MakeSpec(const std::string& name, const std::string& fields, TIndexOptions options,
                        const std::string& descFields, const std::string& caseInsFields) const;
    int CompareRowsKey(const TIndexSpec& s, TRowRef a, TRowRef b) const;
    // Total order of an index: the key, then the row id (insertion order among equal keys).
    bool Less(const TIndexSpec& s, uint32_t a, uint32_t b) const;
    // The index of that spec (an existing one, or a new one); raises EKeyViolation when a unique
    // index would hold a key twice.
    int BuildIndex(TIndexSpec spec);
    bool KeyCached(const TIndexSpec& s) const;
    double CachedKey(const TIndexSpec& s, uint32_t row) const;
    // Position of a row in an index (binary search on key and id); -1 when absent.
    int64_t FindInIndex(const TIndex& ix, uint32_t row) const;
    void IndexRemove(TIndex& ix, uint32_t row);
    void IndexInsert(TIndex& ix, uint32_t row);
    // Refuses (EKeyViolation) a key that another row of a unique index already has.
    void CheckUnique(TRowRef candidate, uint32_t self) const;
    int64_t PhysPosition(uint32_t row) const;
    // Position of a row in the active order; -1 for a row that is not in it.
    int64_t PositionOf(uint32_t row) const;
    void PhysRemove(uint32_t row);
    // Lower (or upper) bound of the key (first n columns of the active index) within [from, to).
    int64_t Bound(const TVariants& key, size_t n, bool upper, bool partial, int64_t from, int64_t to) const;
    // Key values converted to the types of the active index's columns.
    TVariants CoerceKey(const TVariants& values, size_t n) const;
    TField* FieldOfCol(int col) const;
    void EnsureOrderForMaster();
    void UpdateRange();
    // How many leading columns of the index the key buffer has values for, and those values.
    static size_t AssignedCount(const TKeyBuffer& k, const TIndexSpec& s) {
        size_t n = 0;
        while (n < s.Cols.size() && k.Assigned[static_cast<size_t>(s.Cols[n])]) ++n;
        return n;
    }
    static TVariants KeyValues(const TKeyBuffer& k, const TIndexSpec& s, size_t n) {
        TVariants out;
        for (size_t i = 0; i < n; ++i) out.push_back(k.Values[static_cast<size_t>(s.Cols[i])]);
        return out;
    }
    // Puts the cursor back on curRow after the order changed (or near its old place).
    void Reposition();
    void MasterChanged(bool force);
    // Makes an index (or insertion order, -1) the view's order and keeps the cursor on its record.
    void ActivateOrder(int index);
    void EnterSetKey(bool notify);
    void Unlink(uint32_t row);  // out of every order
    void Link(uint32_t row);    // back into every order; insertion order by row id

    // ---- change log (ClientDataSetLog.cpp) ----
    TVariants RowValues(uint32_t row) const;
    TVariants OriginalValues(uint32_t row) const;
    void LogRemove(uint32_t row);
    void Merge(uint32_t row);
    // Puts values into a row in place (the change log is not touched), keeping every index and
    // the auto-increment counters in step: how a resolver's generated key or a corrected record
    // reaches memory.
    void Overwrite(uint32_t row, const TVariants& values);
    void Revert(uint32_t row);
};

// Lets a search or count walk the cursor over rows and puts it back when the walk ends, also
// when a filter handler raises, unless the walk found the place to stay (Keep).
class TScanScope {
public:
    explicit TScanScope(TClientImpl& m) : m_(m), pos_(m.pos), row_(m.curRow) { m_.scanRow = true; }
    ~TScanScope() {
        m_.scanRow = false;
        if (restore_) {
            m_.pos = pos_;
            m_.curRow = row_;
        }
    }
    TScanScope(const TScanScope&) = delete;
    TScanScope& operator=(const TScanScope&) = delete;
    void Visit(int64_t p) {
        m_.pos = p;
        m_.curRow = m_.Order()[static_cast<size_t>(p)];
    }
    void Keep() { restore_ = false; }

private:
    TClientImpl& m_;
    const int64_t pos_;
    const uint32_t row_;
    bool restore_ = true;
};

}  // namespace velto::detail
