// The in-memory record set: chunked copy-on-write row storage, ordered indexes, key searches,
// ranges, master-detail links, the change log with its resolver hooks, and data packets.
#include "core/data/ClientDataSet.h"

#include "core/base/Formats.h"
#include "core/data/DataSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace velto {
namespace detail {

constexpr uint32_t kChunkShift = 10;
constexpr uint32_t kChunkRows = 1u << kChunkShift;
constexpr uint32_t kNoRow = UINT32_MAX;

// Row status byte: the update status in the low bits, flags above.
constexpr uint8_t kStatusMask = 0x03;
constexpr uint8_t kDead = 0x80;    // removed for good (not in any order, not in the log)
constexpr uint8_t kShadow = 0x40;  // a copy of original values kept by the change log

struct TColumn {
    TFieldType Type;
    uint32_t Offset;  // of the fixed slot (unused for text)
    int StrOrdinal;   // index among the text columns, -1 for fixed ones
};

// How a row's bytes are laid out: [status][null bitmap][fixed slots ...].
struct TLayout {
    std::vector<TColumn> Cols;
    uint32_t NullOffset = 1;
    uint32_t RowSize = 0;
    int StringCount = 0;

    explicit TLayout(const TFieldDefs& defs) {
        uint32_t nullBytes = (static_cast<uint32_t>(defs.Count()) + 7) / 8;
        uint32_t off = 1 + nullBytes;
        for (const TFieldDef& d : defs) {
            TColumn c{d.DataType, 0, -1};
            switch (d.DataType) {
            case TFieldType::ftString:
            case TFieldType::ftMemo: c.StrOrdinal = StringCount++; break;
            case TFieldType::ftBoolean: c.Offset = off; off += 1; break;
            case TFieldType::ftSmallint: c.Offset = off; off += 2; break;
            case TFieldType::ftInteger:
            case TFieldType::ftAutoInc: c.Offset = off; off += 4; break;
            default: c.Offset = off; off += 8; break;
            }
            Cols.push_back(c);
        }
        RowSize = off;
    }
};

struct TRowRef {
    const uint8_t* B;
    const std::string* S;
};
struct TMutRowRef {
    uint8_t* B;
    std::string* S;
};

static bool ColHas(const TLayout& L, const uint8_t* b, int col) {
    return (b[L.NullOffset + static_cast<uint32_t>(col) / 8] >> (col % 8)) & 1;
}

static bool ReadCol(const TLayout& L, TRowRef r, int col, Variant& out) {
    if (!ColHas(L, r.B, col)) {
        out = Variant();
        return false;
    }
    const TColumn& c = L.Cols[static_cast<size_t>(col)];
    const uint8_t* p = r.B + c.Offset;
    switch (c.Type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo: out = Variant(r.S[c.StrOrdinal]); break;
    case TFieldType::ftBoolean: out = Variant(*p != 0); break;
    case TFieldType::ftSmallint: {
        int16_t v;
        std::memcpy(&v, p, 2);
        out = Variant(static_cast<int>(v));
        break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
        int32_t v;
        std::memcpy(&v, p, 4);
        out = Variant(static_cast<int>(v));
        break;
    }
    case TFieldType::ftFloat: {
        double v;
        std::memcpy(&v, p, 8);
        out = Variant(v);
        break;
    }
    default: {
        double v;
        std::memcpy(&v, p, 8);
        out = Variant::DateTime(v);
        break;
    }
    }
    return true;
}

static void WriteCol(const TLayout& L, TMutRowRef r, int col, const Variant& v) {
    const TColumn& c = L.Cols[static_cast<size_t>(col)];
    uint8_t& nb = r.B[L.NullOffset + static_cast<uint32_t>(col) / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (col % 8));
    if (v.IsNull()) {
        nb &= static_cast<uint8_t>(~bit);
        if (c.StrOrdinal >= 0) r.S[c.StrOrdinal].clear();
        return;
    }
    uint8_t* p = r.B + c.Offset;
    switch (c.Type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo: r.S[c.StrOrdinal] = v.AsString(); break;
    case TFieldType::ftBoolean: *p = v.AsBoolean() ? 1 : 0; break;
    case TFieldType::ftSmallint: {
        int16_t x = static_cast<int16_t>(v.AsInteger());
        std::memcpy(p, &x, 2);
        break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
        int32_t x = static_cast<int32_t>(v.AsInteger());
        std::memcpy(p, &x, 4);
        break;
    }
    default: {
        double x = v.AsFloat();
        std::memcpy(p, &x, 8);
        break;
    }
    }
    nb |= bit;
}

static int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

static int CompareStrings(const std::string& a, const std::string& b, bool ci) {
    return Sign(ci ? AnsiCompareText(a, b) : AnsiCompareStr(a, b));
}

static double FixedAsDouble(const TColumn& c, const uint8_t* p) {
    switch (c.Type) {
    case TFieldType::ftBoolean: return *p;
    case TFieldType::ftSmallint: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

static int CompareCols(const TLayout& L, TRowRef a, TRowRef b, int col, bool ci) {
    bool ha = ColHas(L, a.B, col), hb = ColHas(L, b.B, col);
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    const TColumn& c = L.Cols[static_cast<size_t>(col)];
    if (c.StrOrdinal >= 0) return CompareStrings(a.S[c.StrOrdinal], b.S[c.StrOrdinal], ci);
    double x = FixedAsDouble(c, a.B + c.Offset), y = FixedAsDouble(c, b.B + c.Offset);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares a row's column with a key value already of the column's type; with `partial`
// text compares only over the key's length.
static int CompareColKey(const TLayout& L, TRowRef a, int col, const Variant& key, bool ci, bool partial) {
    bool ha = ColHas(L, a.B, col), hk = !key.IsNull();
    if (!ha || !hk) return ha == hk ? 0 : (ha ? 1 : -1);
    const TColumn& c = L.Cols[static_cast<size_t>(col)];
    if (c.StrOrdinal >= 0) {
        std::string_view s = a.S[c.StrOrdinal];
        std::string converted;
        if (!key.IsString()) converted = key.AsString();
        std::string_view k = key.IsString() ? std::string_view(key.StringRef()) : std::string_view(converted);
        if (partial && s.size() > k.size()) s = s.substr(0, k.size());
        return Sign(ci ? AnsiCompareText(s, k) : AnsiCompareStr(s, k));
    }
    double x = FixedAsDouble(c, a.B + c.Offset);
    double y = key.Type() == TVarType::Boolean ? (key.IntegerRef() ? 1.0 : 0.0) : key.AsFloat();
    return x < y ? -1 : (x > y ? 1 : 0);
}

struct TChunk {
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Strings;
};
using TChunkTable = std::vector<std::shared_ptr<TChunk>>;
using TRowIds = std::vector<uint32_t>;

template <class T>
static T& Unshare(std::shared_ptr<T>& p) {
    if (!p)
        p = std::make_shared<T>();
    else if (p.use_count() > 1)
        p = std::make_shared<T>(*p);
    return *p;
}

// The rows: chunks of kChunkRows rows, shared copy-on-write with packets and other data sets.
struct TRowStore {
    std::shared_ptr<const TLayout> Layout;
    std::shared_ptr<TChunkTable> Chunks;
    uint32_t Count = 0;

    TRowRef Row(uint32_t id) const {
        const TChunk& ch = *(*Chunks)[id >> kChunkShift];
        uint32_t local = id & (kChunkRows - 1);
        return {ch.Bytes.data() + static_cast<size_t>(local) * Layout->RowSize,
                ch.Strings.data() + static_cast<size_t>(local) * static_cast<size_t>(Layout->StringCount)};
    }
    TMutRowRef MutableRow(uint32_t id) {
        TChunkTable& table = Unshare(Chunks);
        std::shared_ptr<TChunk>& ch = table[id >> kChunkShift];
        if (ch.use_count() > 1) ch = std::make_shared<TChunk>(*ch);
        uint32_t local = id & (kChunkRows - 1);
        return {ch->Bytes.data() + static_cast<size_t>(local) * Layout->RowSize,
                ch->Strings.data() + static_cast<size_t>(local) * static_cast<size_t>(Layout->StringCount)};
    }
    uint32_t AddRow() {
        TChunkTable& table = Unshare(Chunks);
        uint32_t id = Count;
        if ((id >> kChunkShift) >= table.size()) {
            auto ch = std::make_shared<TChunk>();
            ch->Bytes.assign(static_cast<size_t>(kChunkRows) * Layout->RowSize, 0);
            ch->Strings.resize(static_cast<size_t>(kChunkRows) * static_cast<size_t>(Layout->StringCount));
            table.push_back(std::move(ch));
        }
        ++Count;
        return id;
    }
    uint8_t Status(uint32_t id) const { return Row(id).B[0]; }
    void SetStatus(uint32_t id, uint8_t s) { MutableRow(id).B[0] = s; }
    void CopyRow(uint32_t from, TMutRowRef to) const {
        TRowRef src = Row(from);
        std::memcpy(to.B, src.B, Layout->RowSize);
        for (int i = 0; i < Layout->StringCount; ++i) to.S[i] = src.S[i];
    }
};

// Editing buffer with the row layout.
struct TRowBuffer {
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Strings;
    void Reset(const TLayout& L) {
        Bytes.assign(L.RowSize, 0);
        Strings.resize(static_cast<size_t>(L.StringCount));
        for (auto& s : Strings) s.clear();
    }
    TRowRef Ref() const { return {Bytes.data(), Strings.data()}; }
    TMutRowRef Mut() { return {Bytes.data(), Strings.data()}; }
};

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
    std::shared_ptr<TRowIds> Rows;
    // The first key column of every entry in index order, when that column is a number sorted
    // ascending (null as -infinity). Key searches narrow their range on this contiguous array
    // before they touch any row, so a search costs a few cache lines whatever the table's size.
    std::shared_ptr<std::vector<double>> Keys;
};

struct TPacketContent {
    TFieldDefs Defs;
    std::vector<TIndexDef> IndexDefs;
    TRowStore Store;
    std::shared_ptr<TRowIds> Phys;
    std::vector<TIndex> Indexes;
    std::vector<uint32_t> Log;
    std::unordered_map<uint32_t, uint32_t> Originals;
    std::vector<int64_t> AutoInc;  // highest value per column
    int64_t CurrentRow = -1;
    bool PhysSorted = true;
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
    std::shared_ptr<TRowIds> phys;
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
    const TRowIds& Order() const { return active >= 0 ? *indexes[static_cast<size_t>(active)].Rows : *phys; }
    int ActiveOrder() const { return active >= 0 ? active : -1; }

    void Changed() {
        ++version;
        countCache = -1;
    }

    // ---- setup ----
    void CreateEmpty(const TFieldDefs& defs) {
        store = TRowStore{};
        store.Layout = std::make_shared<TLayout>(defs);
        store.Chunks = std::make_shared<TChunkTable>();
        store.Count = 0;
        phys = std::make_shared<TRowIds>();
        indexes.clear();
        log.clear();
        originals.clear();
        autoInc.assign(static_cast<size_t>(defs.Count()), 0);
        physSorted = true;
        physPosValid = false;
        Changed();
    }

    void Adopt(const TPacketContent& c) {
        store = c.Store;
        phys = c.Phys;
        indexes = c.Indexes;
        log = c.Log;
        originals = c.Originals;
        autoInc = c.AutoInc;
        physSorted = c.PhysSorted;
        physPosValid = false;
        Changed();
    }

    void ResetKeys() {
        size_t n = static_cast<size_t>(ds.FieldDefs().Count());
        for (auto& k : keys) k.Reset(n);
    }

    // ---- indexes ----
    TIndexSpec MakeSpec(const std::string& name, const std::string& fields, TIndexOptions options,
                        const std::string& descFields, const std::string& caseInsFields) const {
        TIndexSpec spec;
        spec.Name = name;
        spec.FieldsText = fields;
        spec.Unique = (options & (ixUnique | ixPrimary)) != 0;
        std::vector<std::string> desc = SplitFieldNames(descFields), ci = SplitFieldNames(caseInsFields);
        auto in = [](const std::vector<std::string>& list, const std::string& n) {
            for (const auto& x : list)
                if (AnsiSameText(x, n)) return true;
            return false;
        };
        for (const std::string& n : SplitFieldNames(fields)) {
            int i = ds.FieldDefs().IndexOf(n);
            if (i < 0) {
                TField* f = ds.FindField(n);
                if (f && f->FieldKind != TFieldKind::fkData)
                    DatabaseError(Format("Field '%s' is not indexable", n));  // calculated fields cannot be keys
                DatabaseError(Format("Field '%s' not found", n));
            }
            spec.Cols.push_back(i);
            spec.Desc.push_back((options & ixDescending) || in(desc, n) ? 1 : 0);
            spec.Ci.push_back((options & ixCaseInsensitive) || in(ci, n) ? 1 : 0);
        }
        return spec;
    }

    int CompareRowsKey(const TIndexSpec& s, TRowRef a, TRowRef b) const {
        for (size_t i = 0; i < s.Cols.size(); ++i) {
            int c = CompareCols(L(), a, b, s.Cols[i], s.Ci[i] != 0);
            if (c) return s.Desc[i] ? -c : c;
        }
        return 0;
    }
    // Total order of an index: the key, then the row id (insertion order among equal keys).
    bool Less(const TIndexSpec& s, uint32_t a, uint32_t b) const {
        int c = CompareRowsKey(s, store.Row(a), store.Row(b));
        return c ? c < 0 : a < b;
    }

    int BuildIndex(TIndexSpec spec) {
        for (size_t i = 0; i < indexes.size(); ++i)
            if (indexes[i].Spec.Same(spec) && indexes[i].Spec.Name == spec.Name) return static_cast<int>(i);
        auto rows = std::make_shared<TRowIds>(*phys);
        // Tables arrive from their database in key order: one pass over neighbours checks the
        // order and the unique key together (n comparisons); only rows out of order are sorted.
        bool sorted = true, duplicate = false;
        for (size_t i = 1; i < rows->size() && sorted; ++i) {
            const uint32_t a = (*rows)[i - 1], b = (*rows)[i];
            const int c = CompareRowsKey(spec, store.Row(a), store.Row(b));
            if (c > 0 || (c == 0 && a > b)) sorted = false;
            if (c == 0) duplicate = true;
        }
        if (!sorted) {
            std::sort(rows->begin(), rows->end(), [&](uint32_t a, uint32_t b) { return Less(spec, a, b); });
            for (size_t i = 1; i < rows->size() && !duplicate; ++i)
                duplicate = CompareRowsKey(spec, store.Row((*rows)[i - 1]), store.Row((*rows)[i])) == 0;
        }
        if (spec.Unique && duplicate) throw EKeyViolation();
        TIndex ix{std::move(spec), std::move(rows), nullptr};
        if (KeyCached(ix.Spec)) {
            ix.Keys = std::make_shared<std::vector<double>>();
            ix.Keys->reserve(ix.Rows->size());
            for (uint32_t r : *ix.Rows) ix.Keys->push_back(CachedKey(ix.Spec, r));
        }
        indexes.push_back(std::move(ix));
        return static_cast<int>(indexes.size()) - 1;
    }

    bool KeyCached(const TIndexSpec& s) const {
        return !s.Cols.empty() && !s.Desc[0] && L().Cols[static_cast<size_t>(s.Cols[0])].StrOrdinal < 0;
    }
    double CachedKey(const TIndexSpec& s, uint32_t row) const {
        const TColumn& c = L().Cols[static_cast<size_t>(s.Cols[0])];
        TRowRef r = store.Row(row);
        if (!ColHas(L(), r.B, s.Cols[0])) return -std::numeric_limits<double>::infinity();
        return FixedAsDouble(c, r.B + c.Offset);
    }

    // Position of a row in an index (binary search on key and id); -1 when absent.
    int64_t FindInIndex(const TIndex& ix, uint32_t row) const {
        const TRowIds& v = *ix.Rows;
        auto it = std::lower_bound(v.begin(), v.end(), row, [&](uint32_t a, uint32_t r) { return Less(ix.Spec, a, r); });
        if (it != v.end() && *it == row) return it - v.begin();
        return -1;
    }

    void IndexRemove(TIndex& ix, uint32_t row) {
        int64_t p = FindInIndex(ix, row);
        if (p >= 0) {
            TRowIds& v = Unshare(ix.Rows);
            v.erase(v.begin() + p);
            if (ix.Keys) {
                std::vector<double>& k = Unshare(ix.Keys);
                k.erase(k.begin() + p);
            }
        }
    }
    void IndexInsert(TIndex& ix, uint32_t row) {
        TRowIds& v = Unshare(ix.Rows);
        auto it = std::lower_bound(v.begin(), v.end(), row, [&](uint32_t a, uint32_t r) { return Less(ix.Spec, a, r); });
        auto p = it - v.begin();
        v.insert(it, row);
        if (ix.Keys) {
            std::vector<double>& k = Unshare(ix.Keys);
            k.insert(k.begin() + p, CachedKey(ix.Spec, row));
        }
    }

    // Refuses a key that another row of a unique index already has.
    void CheckUnique(TRowRef candidate, uint32_t self) const {
        for (const TIndex& ix : indexes) {
            if (!ix.Spec.Unique) continue;
            const TRowIds& v = *ix.Rows;
            auto it = std::lower_bound(v.begin(), v.end(), 0, [&](uint32_t a, int) {
                return CompareRowsKey(ix.Spec, store.Row(a), candidate) < 0;
            });
            for (; it != v.end() && CompareRowsKey(ix.Spec, store.Row(*it), candidate) == 0; ++it)
                if (*it != self) throw EKeyViolation();
        }
    }

    // ---- positions ----
    int64_t PhysPosition(uint32_t row) const {
        // Appends and deletes keep insertion order sorted by row id: a binary search finds a
        // row without building the inverse table (which would make copies O(n)).
        if (physSorted) {
            auto it = std::lower_bound(phys->begin(), phys->end(), row);
            return (it != phys->end() && *it == row) ? it - phys->begin() : -1;
        }
        if (!physPosValid) {
            physPos.assign(store.Count, kNoRow);
            for (size_t i = 0; i < phys->size(); ++i) physPos[(*phys)[i]] = static_cast<uint32_t>(i);
            physPosValid = true;
        }
        if (row >= physPos.size() || physPos[row] == kNoRow) return -1;
        return physPos[row];
    }
    int64_t PositionOf(uint32_t row) const {
        if (row == kNoRow || row >= store.Count) return -1;
        if (store.Status(row) & (kDead | kShadow)) return -1;
        if ((store.Status(row) & kStatusMask) == static_cast<uint8_t>(TUpdateStatus::usDeleted)) return -1;
        return active >= 0 ? FindInIndex(indexes[static_cast<size_t>(active)], row) : PhysPosition(row);
    }
    void PhysRemove(uint32_t row) {
        TRowIds& v = Unshare(phys);
        int64_t p = PhysPosition(row);
        if (p >= 0) v.erase(v.begin() + p);
        physPosValid = false;
    }

    // ---- key search over the active order ----
    // Lower (or upper) bound of the key (first n columns of the active index) within [from, to).
    int64_t Bound(const TVariants& key, size_t n, bool upper, bool partial, int64_t from, int64_t to) const {
        const TIndex& ix = indexes[static_cast<size_t>(active)];
        const TIndexSpec& s = ix.Spec;
        const TRowIds& v = Order();
        if (ix.Keys && n > 0 && !key[0].IsNull()) {
            // Narrow to the entries whose first key column equals the key's first value.
            double k = key[0].Type() == TVarType::Boolean ? (key[0].IntegerRef() ? 1.0 : 0.0) : key[0].AsFloat();
            if (k != -std::numeric_limits<double>::infinity()) {
                const std::vector<double>& firstKeys = *ix.Keys;
                from = std::lower_bound(firstKeys.begin() + from, firstKeys.begin() + to, k) - firstKeys.begin();
                to = std::upper_bound(firstKeys.begin() + from, firstKeys.begin() + to, k) - firstKeys.begin();
                if (n == 1) return upper ? to : from;
            }
        }
        auto cmp = [&](uint32_t row) {
            TRowRef r = store.Row(row);
            for (size_t i = 0; i < n; ++i) {
                int c = CompareColKey(L(), r, s.Cols[i], key[i], s.Ci[i] != 0, partial && i + 1 == n);
                if (c) return s.Desc[i] ? -c : c;
            }
            return 0;
        };
        auto first = v.begin() + from, last = v.begin() + to;
        auto it = upper ? std::partition_point(first, last, [&](uint32_t r) { return cmp(r) <= 0; })
                        : std::partition_point(first, last, [&](uint32_t r) { return cmp(r) < 0; });
        return it - v.begin();
    }

    // Key values converted to the types of the active index's columns.
    TVariants CoerceKey(const TVariants& values, size_t n) const {
        const TIndexSpec& s = indexes[static_cast<size_t>(active)].Spec;
        TVariants out(n);
        for (size_t i = 0; i < n; ++i) {
            const Variant& v = values[i];
            if (v.IsNull()) continue;
            TField* f = FieldOfCol(s.Cols[i]);
            out[i] = f ? f->Coerce(v) : v;
        }
        return out;
    }

    TField* FieldOfCol(int col) const {
        for (const auto& f : ds.Fields())
            if (f->FieldNo() == col + 1) return f.get();
        return nullptr;
    }

    // ---- the view: active order, master range, user range ----
    bool MasterLinked() const {
        return masterSource && masterSource->DataSet() && !masterFields.empty() &&
               masterSource->DataSet()->Active();
    }

    void EnsureOrderForMaster() {
        if (!MasterLinked()) {
            if (active == masterIndex && indexFieldNames.empty() && indexName.empty()) active = -1;
            return;
        }
        if (active >= 0 && active != masterIndex) return;
        if (!indexFieldNames.empty() || !indexName.empty()) return;
        masterIndex = BuildIndex(MakeSpec("", masterFields, 0, "", ""));
        active = masterIndex;
    }

    void UpdateRange() {
        lo = 0;
        hi = static_cast<int64_t>(Order().size());
        if (active < 0) return;
        const TIndexSpec& s = indexes[static_cast<size_t>(active)].Spec;
        if (MasterLinked() && masterKnown) {
            size_t n = std::min(masterValues.size(), s.Cols.size());
            bool anyNull = false;
            for (size_t i = 0; i < n; ++i) anyNull |= masterValues[i].IsNull();
            if (anyNull) {
                lo = hi = 0;
                return;
            }
            TVariants key = CoerceKey(masterValues, n);
            int64_t a = Bound(key, n, false, false, lo, hi), b = Bound(key, n, true, false, lo, hi);
            lo = a;
            hi = b;
        }
        if (rangeActive) {
            const TKeyBuffer& st = keys[kiRangeStart];
            const TKeyBuffer& en = keys[kiRangeEnd];
            size_t ns = AssignedCount(st, s), ne = AssignedCount(en, s);
            if (ns > 0) {
                TVariants key = CoerceKey(KeyValues(st, s, ns), ns);
                lo = Bound(key, ns, st.Exclusive, false, lo, hi);
            }
            if (ne > 0) {
                TVariants key = CoerceKey(KeyValues(en, s, ne), ne);
                hi = Bound(key, ne, !en.Exclusive, false, lo, hi);
            }
            if (hi < lo) hi = lo;
        }
    }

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
    void Reposition() {
        UpdateRange();
        int64_t p = PositionOf(curRow);
        if (p >= lo && p < hi)
            pos = p;
        else if (pos >= hi)
            pos = hi;
        else if (pos < lo)
            pos = lo;
    }

    void MasterChanged(bool force);

    // Makes an index (or insertion order, -1) the view's order and keeps the cursor on its record.
    void ActivateOrder(int index) {
        active = index;
        EnsureOrderForMaster();
        Reposition();
        ds.Resync();
        ds.DataEvent(TDataEvent::deDataSetChange);
    }

    void EnterSetKey(bool notify) {
        ds.SetState(TDataSetState::dsSetKey);
        if (notify) ds.DataEvent(TDataEvent::deDataSetChange);
    }

    TVariants RowValues(uint32_t row) const {
        TVariants out(L().Cols.size());
        for (size_t i = 0; i < out.size(); ++i) ReadCol(L(), store.Row(row), static_cast<int>(i), out[i]);
        return out;
    }
    TVariants OriginalValues(uint32_t row) const {
        uint8_t st = store.Status(row) & kStatusMask;
        if (st == static_cast<uint8_t>(TUpdateStatus::usInserted)) return TVariants(L().Cols.size());
        auto it = originals.find(row);
        return RowValues(it != originals.end() ? it->second : row);
    }

    // ---- change log maintenance ----
    void LogRemove(uint32_t row) {
        auto it = std::find(log.begin(), log.end(), row);
        if (it != log.end()) log.erase(it);
    }
    void Unlink(uint32_t row) {  // out of every order
        for (TIndex& ix : indexes) IndexRemove(ix, row);
        PhysRemove(row);
    }
    void Link(uint32_t row) {  // back into every order; insertion order by row id
        TRowIds& v = Unshare(phys);
        if (physSorted)
            v.insert(std::upper_bound(v.begin(), v.end(), row), row);
        else
            v.push_back(row);
        physPosValid = false;
        for (TIndex& ix : indexes) IndexInsert(ix, row);
    }
    void Merge(uint32_t row) {
        uint8_t st = store.Status(row) & kStatusMask;
        originals.erase(row);
        store.SetStatus(row, st == static_cast<uint8_t>(TUpdateStatus::usDeleted) ? kDead : 0);
        LogRemove(row);
    }
    // Puts values into a row in place (the change log is not touched), keeping every index and
    // the auto-increment counters in step: how a resolver's generated key or a corrected record
    // reaches memory.
    void Overwrite(uint32_t row, const TVariants& values) {
        for (TIndex& ix : indexes) IndexRemove(ix, row);
        TMutRowRef r = store.MutableRow(row);
        for (size_t i = 0; i < values.size() && i < L().Cols.size(); ++i) {
            WriteCol(L(), r, static_cast<int>(i), values[i]);
            if (L().Cols[i].Type == TFieldType::ftAutoInc && !values[i].IsNull())
                autoInc[i] = std::max(autoInc[i], values[i].AsInteger());
        }
        for (TIndex& ix : indexes) IndexInsert(ix, row);
        Changed();
    }
    void Revert(uint32_t row) {
        uint8_t st = store.Status(row) & kStatusMask;
        auto it = originals.find(row);
        switch (static_cast<TUpdateStatus>(st)) {
        case TUpdateStatus::usInserted:
            Unlink(row);
            store.SetStatus(row, kDead);
            break;
        case TUpdateStatus::usModified:
            for (TIndex& ix : indexes) IndexRemove(ix, row);
            if (it != originals.end()) store.CopyRow(it->second, store.MutableRow(row));
            store.SetStatus(row, 0);
            for (TIndex& ix : indexes) IndexInsert(ix, row);
            break;
        case TUpdateStatus::usDeleted:
            if (it != originals.end()) store.CopyRow(it->second, store.MutableRow(row));
            store.SetStatus(row, 0);
            Link(row);
            break;
        case TUpdateStatus::usUnmodified: break;
        }
        originals.erase(row);
        LogRemove(row);
        Changed();
    }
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

void TMasterLink::DataSetEvent(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deRecordChange:
    case TDataEvent::deUpdateState:
        impl_.MasterChanged(false);
        break;
    case TDataEvent::deFieldChange:
        if (field && impl_.masterSource && impl_.masterSource->DataSet()) {
            for (const std::string& n : impl_.masterFieldNames)
                if (AnsiSameText(n, field->FieldName)) {
                    impl_.MasterChanged(false);
                    break;
                }
        }
        break;
    case TDataEvent::deCheckBrowseMode:
        if (impl_.ds.State() == TDataSetState::dsEdit || impl_.ds.State() == TDataSetState::dsInsert)
            impl_.ds.CheckBrowseMode();
        break;
    default:
        break;
    }
}

void TMasterLink::DataSourceDestroyed(TDataSource* source) {
    if (impl_.masterSource != source) return;
    impl_.masterSource = nullptr;
    impl_.MasterChanged(false);
}

void TClientImpl::MasterChanged(bool force) {
    if (!ds.Active()) return;
    TVariants values;
    bool linked = MasterLinked();
    if (linked) {
        TDataSet& m = *masterSource->DataSet();
        for (const std::string& n : masterFieldNames) values.push_back(m.FieldByName(n).Value());
    }
    if (!force && linked == masterKnown && values == masterValues) return;
    if (ds.State() == TDataSetState::dsEdit || ds.State() == TDataSetState::dsInsert) ds.CheckBrowseMode();
    masterValues = std::move(values);
    masterKnown = linked;
    EnsureOrderForMaster();
    UpdateRange();
    countCache = -1;
    ds.First();
}

}  // namespace detail

using detail::TClientImpl;
using detail::kNoRow;
using detail::kStatusMask;
using detail::kDead;
using detail::kShadow;

// ---- packets ----------------------------------------------------------------------------------

TDataPacket::TDataPacket() = default;
TDataPacket::~TDataPacket() = default;
TDataPacket::TDataPacket(const TDataPacket&) = default;
TDataPacket& TDataPacket::operator=(const TDataPacket&) = default;
TDataPacket::TDataPacket(TDataPacket&&) noexcept = default;
TDataPacket& TDataPacket::operator=(TDataPacket&&) noexcept = default;

int TDataPacket::RecordCount() const { return content_ ? static_cast<int>(content_->Phys->size()) : 0; }
int TDataPacket::ChangeCount() const { return content_ ? static_cast<int>(content_->Log.size()) : 0; }
const TFieldDefs& TDataPacket::FieldDefs() const {
    static const TFieldDefs none;
    return content_ ? content_->Defs : none;
}

TDataPacketWriter::TDataPacketWriter(const TFieldDefs& defs) : content_(std::make_shared<detail::TPacketContent>()) {
    content_->Defs = defs;
    content_->Store.Layout = std::make_shared<detail::TLayout>(defs);
    content_->Store.Chunks = std::make_shared<detail::TChunkTable>();
    content_->Phys = std::make_shared<detail::TRowIds>();
    content_->AutoInc.assign(static_cast<size_t>(defs.Count()), 0);
}
TDataPacketWriter::~TDataPacketWriter() = default;

void TDataPacketWriter::AppendRow(const TVariants& values) {
    if (!content_) DatabaseError("Data packet already finished");
    detail::TRowStore& st = content_->Store;
    uint32_t id = st.AddRow();
    detail::TMutRowRef r = st.MutableRow(id);
    const auto& L = *st.Layout;
    for (size_t i = 0; i < L.Cols.size() && i < values.size(); ++i) {
        detail::WriteCol(L, r, static_cast<int>(i), values[i]);
        if (L.Cols[i].Type == TFieldType::ftAutoInc && !values[i].IsNull())
            content_->AutoInc[i] = std::max(content_->AutoInc[i], values[i].AsInteger());
    }
    content_->Phys->push_back(id);
}

void TDataPacketWriter::NewRow() {
    if (!content_) DatabaseError("Data packet already finished");
    // The writer alone owns its rows until Finish: no copy-on-write checks per row.
    detail::TRowStore& st = content_->Store;
    const uint32_t id = st.Count;
    const uint32_t local = id & (detail::kChunkRows - 1);
    const detail::TLayout& L = *st.Layout;
    if (local == 0) {
        auto ch = std::make_shared<detail::TChunk>();
        ch->Bytes.assign(static_cast<size_t>(detail::kChunkRows) * L.RowSize, 0);
        ch->Strings.resize(static_cast<size_t>(detail::kChunkRows) * static_cast<size_t>(L.StringCount));
        st.Chunks->push_back(std::move(ch));
    }
    detail::TChunk& ch = *st.Chunks->back();
    ++st.Count;
    row_ = ch.Bytes.data() + static_cast<size_t>(local) * L.RowSize;
    rowText_ = ch.Strings.data() + static_cast<size_t>(local) * static_cast<size_t>(L.StringCount);
    content_->Phys->push_back(id);
}

void TDataPacketWriter::SetInteger(int col, int64_t value) {
    const auto& L = *content_->Store.Layout;
    const detail::TColumn& c = L.Cols[static_cast<size_t>(col)];
    uint8_t* p = row_ + c.Offset;
    switch (c.Type) {
    case TFieldType::ftBoolean: *p = value != 0 ? 1 : 0; break;
    case TFieldType::ftSmallint: {
        int16_t x = static_cast<int16_t>(value);
        std::memcpy(p, &x, 2);
        break;
    }
    case TFieldType::ftAutoInc:
        content_->AutoInc[static_cast<size_t>(col)] = std::max(content_->AutoInc[static_cast<size_t>(col)], value);
        [[fallthrough]];
    case TFieldType::ftInteger: {
        int32_t x = static_cast<int32_t>(value);
        std::memcpy(p, &x, 4);
        break;
    }
    case TFieldType::ftString:
    case TFieldType::ftMemo: rowText_[c.StrOrdinal] = IntToStr(value); break;
    default: {
        double x = static_cast<double>(value);
        std::memcpy(p, &x, 8);
        break;
    }
    }
    row_[L.NullOffset + static_cast<uint32_t>(col) / 8] |= static_cast<uint8_t>(1u << (col % 8));
}

void TDataPacketWriter::SetFloat(int col, double value) {
    const auto& L = *content_->Store.Layout;
    const detail::TColumn& c = L.Cols[static_cast<size_t>(col)];
    switch (c.Type) {
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
        std::memcpy(row_ + c.Offset, &value, 8);
        row_[L.NullOffset + static_cast<uint32_t>(col) / 8] |= static_cast<uint8_t>(1u << (col % 8));
        break;
    default: detail::WriteCol(L, {row_, rowText_}, col, Variant(value)); break;
    }
}

void TDataPacketWriter::SetText(int col, std::string_view value) {
    const auto& L = *content_->Store.Layout;
    const detail::TColumn& c = L.Cols[static_cast<size_t>(col)];
    if (c.StrOrdinal < 0) {
        detail::WriteCol(L, {row_, rowText_}, col, Variant(value));
        return;
    }
    rowText_[c.StrOrdinal].assign(value);
    row_[L.NullOffset + static_cast<uint32_t>(col) / 8] |= static_cast<uint8_t>(1u << (col % 8));
}

void TDataPacketWriter::SortBy(const std::vector<int>& columns) {
    if (!content_ || columns.empty()) return;
    const detail::TRowStore& st = content_->Store;
    const auto& L = *st.Layout;
    auto less = [&](uint32_t a, uint32_t b) {
        for (int col : columns) {
            int c = detail::CompareCols(L, st.Row(a), st.Row(b), col, false);
            if (c) return c < 0;
        }
        return false;
    };
    detail::TRowIds& phys = *content_->Phys;
    if (std::is_sorted(phys.begin(), phys.end(), less)) return;
    std::stable_sort(phys.begin(), phys.end(), less);
    content_->PhysSorted = false;
}

TDataPacket TDataPacketWriter::Finish() {
    TDataPacket p;
    p.content_ = std::move(content_);
    return p;
}

// ---- TClientDataSet ---------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner), impl_(std::make_unique<TClientImpl>(*this)) {}

TClientDataSet::~TClientDataSet() {
    CloseForDestroy();
    if (impl_->masterSource) impl_->masterSource->RemoveObserver(&impl_->masterLink);
}

void TClientDataSet::CreateDataSet() {
    CheckInactive();
    if (FieldDefs().Count() == 0) {
        for (const auto& f : Fields())
            if (f->FieldKind == TFieldKind::fkData) FieldDefs().Add(f->FieldName, f->DataType(), f->Size(), f->Required);
    }
    if (FieldDefs().Count() == 0) DatabaseError("Cannot create a dataset without fields");
    impl_->pending.reset();
    auto content = std::make_shared<detail::TPacketContent>();
    content->Defs = FieldDefs();
    impl_->CreateEmpty(FieldDefs());
    content->Store = impl_->store;
    content->Phys = impl_->phys;
    content->AutoInc = impl_->autoInc;
    impl_->pending = std::move(content);
    Open();
}

void TClientDataSet::InternalOpen() {
    TClientImpl& m = *impl_;
    if (!m.pending) {
        if (!HasProvider()) DatabaseError("Missing data provider or data packet");
        TDataPacket p = ProvidePacket();
        if (p.Empty()) DatabaseError("Missing data provider or data packet");
        m.pending = p.content_;
    }
    std::shared_ptr<const detail::TPacketContent> c = std::move(m.pending);
    m.pending.reset();
    FieldDefs() = c->Defs;
    if (!c->IndexDefs.empty() && m.indexDefs.empty()) m.indexDefs = c->IndexDefs;
    m.Adopt(*c);
    m.restoreRow = c->CurrentRow;
    m.active = -1;
    m.masterIndex = -1;
    m.pos = -1;
    m.curRow = kNoRow;
    m.rangeActive = false;
    m.masterKnown = false;
    m.masterValues.clear();
}

void TClientDataSet::AfterFieldsCreated() {
    TClientImpl& m = *impl_;
    m.ResetKeys();
    m.edit.Reset(m.L());
    // Named indexes and the index the data set is sorted by are built (or taken over from the
    // packet when it holds them already).
    for (const TIndexDef& d : m.indexDefs)
        m.BuildIndex(m.MakeSpec(d.Name, d.Fields, d.Options, d.DescFields, d.CaseInsFields));
    if (!m.indexName.empty()) {
        int found = -1;
        for (size_t i = 0; i < m.indexes.size(); ++i)
            if (AnsiSameText(m.indexes[i].Spec.Name, m.indexName)) found = static_cast<int>(i);
        if (found < 0) DatabaseError(Format("Index '%s' not found", m.indexName));
        m.active = found;
    } else if (!m.indexFieldNames.empty()) {
        m.active = m.BuildIndex(m.MakeSpec("", m.indexFieldNames, 0, "", ""));
    }
    if (m.MasterLinked()) {
        TDataSet& master = *m.masterSource->DataSet();
        for (const std::string& n : m.masterFieldNames) m.masterValues.push_back(master.FieldByName(n).Value());
        m.masterKnown = true;
        m.EnsureOrderForMaster();
    }
    m.UpdateRange();
}

void TClientDataSet::InternalClose() {
    TClientImpl& m = *impl_;
    m.store = detail::TRowStore{};
    m.phys.reset();
    m.indexes.clear();
    m.log.clear();
    m.originals.clear();
    m.physPos.clear();
    m.physPosValid = false;
    m.active = -1;
    m.masterIndex = -1;
    m.lo = m.hi = 0;
    m.pos = -1;
    m.curRow = kNoRow;
    m.Changed();
}

void TClientDataSet::InternalFirst() { impl_->pos = impl_->lo - 1; }
void TClientDataSet::InternalLast() { impl_->pos = impl_->hi; }

TGetResult TClientDataSet::GetRecord(TGetMode mode) {
    TClientImpl& m = *impl_;
    const detail::TRowIds& order = m.Order();
    switch (mode) {
    case TGetMode::gmCurrent:
        if (m.pos >= m.lo && m.pos < m.hi) break;
        return m.pos < m.lo ? TGetResult::grBOF : TGetResult::grEOF;
    case TGetMode::gmNext: {
        int64_t np = std::max(m.pos + 1, m.lo);
        if (np >= m.hi) return TGetResult::grEOF;
        m.pos = np;
        break;
    }
    case TGetMode::gmPrior: {
        int64_t np = std::min(m.pos - 1, m.hi - 1);
        if (np < m.lo) return TGetResult::grBOF;
        m.pos = np;
        break;
    }
    }
    m.curRow = order[static_cast<size_t>(m.pos)];
    return TGetResult::grOK;
}

void TClientDataSet::InternalInitRecord(bool append) {
    TClientImpl& m = *impl_;
    m.edit.Reset(m.L());
    m.editing = true;
    m.insertBefore = (!append && m.pos >= m.lo && m.pos < m.hi) ? m.curRow : kNoRow;
    if (append && m.active < 0) m.pos = m.hi;  // a cancelled append leaves the cursor on the last record
}

void TClientDataSet::InternalEdit() {
    TClientImpl& m = *impl_;
    m.edit.Reset(m.L());
    m.store.CopyRow(m.curRow, m.edit.Mut());
    m.editing = true;
}

void TClientDataSet::InternalCancel() { impl_->editing = false; }

void TClientDataSet::InternalPost() {
    TClientImpl& m = *impl_;
    const uint32_t r = m.curRow;
    m.CheckUnique(m.edit.Ref(), r);
    std::vector<size_t> moved;
    for (size_t i = 0; i < m.indexes.size(); ++i)
        if (m.CompareRowsKey(m.indexes[i].Spec, m.store.Row(r), m.edit.Ref()) != 0) moved.push_back(i);
    for (size_t i : moved) m.IndexRemove(m.indexes[i], r);
    const uint8_t status = m.store.Status(r);
    uint8_t newStatus = status;
    if (LogChanges && (status & kStatusMask) == 0) {
        uint32_t shadow = m.store.AddRow();
        m.store.CopyRow(r, m.store.MutableRow(shadow));
        m.store.SetStatus(shadow, kShadow);
        m.originals[r] = shadow;
        newStatus = static_cast<uint8_t>(TUpdateStatus::usModified);
        m.log.push_back(r);
    }
    detail::TMutRowRef dst = m.store.MutableRow(r);
    std::memcpy(dst.B, m.edit.Bytes.data(), m.L().RowSize);
    for (int i = 0; i < m.L().StringCount; ++i) dst.S[i] = m.edit.Strings[static_cast<size_t>(i)];
    dst.B[0] = newStatus;
    for (size_t i : moved) m.IndexInsert(m.indexes[i], r);
    m.editing = false;
    m.Changed();
    m.Reposition();
}

void TClientDataSet::InternalAddRecord(bool append) {
    TClientImpl& m = *impl_;
    const auto& L = m.L();
    // Auto-increment columns left empty get the next number.
    for (size_t i = 0; i < L.Cols.size(); ++i) {
        if (L.Cols[i].Type != TFieldType::ftAutoInc) continue;
        Variant v;
        if (!detail::ReadCol(L, m.edit.Ref(), static_cast<int>(i), v))
            detail::WriteCol(L, m.edit.Mut(), static_cast<int>(i), Variant(m.autoInc[i] + 1));
    }
    m.CheckUnique(m.edit.Ref(), kNoRow);
    for (size_t i = 0; i < L.Cols.size(); ++i) {
        if (L.Cols[i].Type != TFieldType::ftAutoInc) continue;
        Variant v;
        if (detail::ReadCol(L, m.edit.Ref(), static_cast<int>(i), v)) m.autoInc[i] = std::max(m.autoInc[i], v.AsInteger());
    }
    const uint32_t r = m.store.AddRow();
    detail::TMutRowRef dst = m.store.MutableRow(r);
    std::memcpy(dst.B, m.edit.Bytes.data(), L.RowSize);
    for (int i = 0; i < L.StringCount; ++i) dst.S[i] = m.edit.Strings[static_cast<size_t>(i)];
    dst.B[0] = LogChanges ? static_cast<uint8_t>(TUpdateStatus::usInserted) : 0;
    if (LogChanges) m.log.push_back(r);
    detail::TRowIds& ph = detail::Unshare(m.phys);
    int64_t before = (append || m.insertBefore == kNoRow) ? -1 : m.PhysPosition(m.insertBefore);
    if (before < 0) {
        ph.push_back(r);
        if (m.physPosValid) {
            if (m.physPos.size() <= r) m.physPos.resize(static_cast<size_t>(r) + 1, kNoRow);
            m.physPos[r] = static_cast<uint32_t>(ph.size() - 1);
        }
    } else {
        ph.insert(ph.begin() + before, r);
        m.physPosValid = false;
        m.physSorted = false;
    }
    for (detail::TIndex& ix : m.indexes) m.IndexInsert(ix, r);
    m.curRow = r;
    m.editing = false;
    m.Changed();
    m.Reposition();
}

void TClientDataSet::InternalDelete() {
    TClientImpl& m = *impl_;
    const uint32_t r = m.curRow;
    m.Unlink(r);
    const uint8_t st = m.store.Status(r) & kStatusMask;
    if (!LogChanges) {
        m.originals.erase(r);
        m.LogRemove(r);
        m.store.SetStatus(r, kDead);
    } else if (st == static_cast<uint8_t>(TUpdateStatus::usInserted)) {
        m.LogRemove(r);
        m.store.SetStatus(r, kDead);
    } else {
        if (st == 0) m.log.push_back(r);
        m.store.SetStatus(r, static_cast<uint8_t>(TUpdateStatus::usDeleted));
    }
    m.curRow = kNoRow;
    m.editing = false;
    m.Changed();
    m.UpdateRange();
}

TBookmark TClientDataSet::InternalGetBookmark() const {
    TBookmark b;
    if (impl_->curRow == kNoRow) return b;
    b.Position = impl_->curRow;
    b.Assigned = true;
    return b;
}

void TClientDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
    TClientImpl& m = *impl_;
    int64_t p = bookmark.Assigned ? m.PositionOf(static_cast<uint32_t>(bookmark.Position)) : -1;
    if (p >= m.lo && p < m.hi) {
        m.pos = p;
        m.curRow = static_cast<uint32_t>(bookmark.Position);
    } else {
        m.pos = m.hi;  // not in view: GetRecord reports the end
    }
}

bool TClientDataSet::BookmarkValid(const TBookmark& bookmark) const {
    if (!Active() || !bookmark.Assigned || bookmark.Position < 0) return false;
    int64_t p = impl_->PositionOf(static_cast<uint32_t>(bookmark.Position));
    return p >= impl_->lo && p < impl_->hi;
}

int TClientDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
    if (!a.Assigned || !b.Assigned) return a.Assigned == b.Assigned ? 0 : (a.Assigned ? 1 : -1);
    int64_t pa = impl_->PositionOf(static_cast<uint32_t>(a.Position));
    int64_t pb = impl_->PositionOf(static_cast<uint32_t>(b.Position));
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

bool TClientDataSet::GetFieldData(const TField& field, Variant& value) const {
    const TClientImpl& m = *impl_;
    const int col = field.FieldNo() - 1;
    if (col < 0 || !m.store.Layout) {
        value = Variant();
        return false;
    }
    const bool onRow = m.curRow != kNoRow && m.curRow < m.store.Count;
    if (m.scanRow || State() == TDataSetState::dsFilter) {
        if (!onRow) return (value = Variant(), false);
        return detail::ReadCol(m.L(), m.store.Row(m.curRow), col, value);
    }
    switch (BufferState()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
        return detail::ReadCol(m.L(), m.edit.Ref(), col, value);
    case TDataSetState::dsSetKey:
        value = m.keys[m.keyIndex].Values[static_cast<size_t>(col)];
        return !value.IsNull();
    case TDataSetState::dsNewValue:
        if (m.editing) return detail::ReadCol(m.L(), m.edit.Ref(), col, value);
        break;
    default:
        break;
    case TDataSetState::dsOldValue: {
        if (!onRow) return (value = Variant(), false);
        uint8_t st = m.store.Status(m.curRow) & kStatusMask;
        if (st == static_cast<uint8_t>(TUpdateStatus::usInserted)) return (value = Variant(), false);
        auto it = m.originals.find(m.curRow);
        return detail::ReadCol(m.L(), m.store.Row(it != m.originals.end() ? it->second : m.curRow), col, value);
    }
    }
    if (!onRow) return (value = Variant(), false);
    return detail::ReadCol(m.L(), m.store.Row(m.curRow), col, value);
}

void TClientDataSet::SetFieldData(TField& field, const Variant& value) {
    TClientImpl& m = *impl_;
    const int col = field.FieldNo() - 1;
    if (col < 0) return;
    if (State() == TDataSetState::dsSetKey) {
        m.keys[m.keyIndex].Values[static_cast<size_t>(col)] = value;
        m.keys[m.keyIndex].Assigned[static_cast<size_t>(col)] = 1;
        return;
    }
    detail::WriteCol(m.L(), m.edit.Mut(), col, value);
}

int TClientDataSet::GetRecordCount() const {
    TClientImpl& m = *impl_;
    auto& self = const_cast<TClientDataSet&>(*this);
    if (!self.FilterActive()) return static_cast<int>(m.hi - m.lo);
    if (m.countCache >= 0 && m.countVersion == m.version) return static_cast<int>(m.countCache);
    int64_t count = 0;
    {
        detail::TScanScope scan(m);
        for (int64_t p = m.lo; p < m.hi; ++p) {
            scan.Visit(p);
            if (self.RecordAccepted()) ++count;
        }
    }
    self.CalculateFields();
    m.countCache = count;
    m.countVersion = m.version;
    return static_cast<int>(count);
}

int TClientDataSet::GetRecNo() const {
    TClientImpl& m = *impl_;
    if (State() == TDataSetState::dsInsert || IsEmpty() || m.pos < m.lo || m.pos >= m.hi) return -1;
    auto& self = const_cast<TClientDataSet&>(*this);
    if (!self.FilterActive()) return static_cast<int>(m.pos - m.lo + 1);
    const int64_t current = m.pos;
    int n = 0;
    {
        detail::TScanScope scan(m);
        for (int64_t p = m.lo; p <= current; ++p) {
            scan.Visit(p);
            if (self.RecordAccepted()) ++n;
        }
    }
    self.CalculateFields();
    return n;
}

void TClientDataSet::SetRecNoInternal(int recNo) {
    TClientImpl& m = *impl_;
    if (recNo < 1) recNo = 1;
    if (!FilterActive()) {
        m.pos = std::min(m.lo + recNo - 1, m.hi - 1);
        return;
    }
    int n = 0;
    detail::TScanScope scan(m);
    for (int64_t p = m.lo; p < m.hi; ++p) {
        scan.Visit(p);
        if (RecordAccepted() && ++n == recNo) break;
    }
    scan.Keep();
}

void TClientDataSet::InternalRefresh() {
    if (!HasProvider()) return;
    TClientImpl& m = *impl_;
    TDataPacket p = ProvidePacket();
    if (p.Empty()) DatabaseError("Missing data provider or data packet");
    uint32_t keep = m.curRow;
    // The indexes in use are rebuilt over the new records: take their definitions before the
    // packet's (index-less) content replaces them.
    std::vector<detail::TIndexSpec> specs;
    for (const auto& ix : m.indexes) specs.push_back(ix.Spec);
    FieldDefs() = p.content_->Defs;
    m.Adopt(*p.content_);
    int activeWas = m.active, masterWas = m.masterIndex;
    m.indexes.clear();
    for (auto& s : specs) m.BuildIndex(s);
    m.active = activeWas;
    m.masterIndex = masterWas;
    m.curRow = keep < m.store.Count ? keep : kNoRow;
    m.Reposition();
}

void TClientDataSet::DoOnNewRecord() {
    TClientImpl& m = *impl_;
    if (m.MasterLinked() && m.active >= 0) {
        const detail::TIndexSpec& s = m.indexes[static_cast<size_t>(m.active)].Spec;
        TDataSet& master = *m.masterSource->DataSet();
        const std::vector<std::string>& names = m.masterFieldNames;
        for (size_t i = 0; i < names.size() && i < s.Cols.size(); ++i) {
            TField* f = m.FieldOfCol(s.Cols[i]);
            if (f) f->SetAsVariant(master.FieldByName(names[i]).Value());
        }
    }
    TDataSet::DoOnNewRecord();
}

void TClientDataSet::EmptyDataSet() {
    CheckActive();
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
    TClientImpl& m = *impl_;
    std::vector<detail::TIndexSpec> specs;
    for (const auto& ix : m.indexes) specs.push_back(ix.Spec);
    int activeWas = m.active, masterWas = m.masterIndex;
    m.CreateEmpty(FieldDefs());
    for (auto& s : specs) m.BuildIndex(s);
    m.active = activeWas;
    m.masterIndex = masterWas;
    m.curRow = kNoRow;
    m.pos = -1;
    m.UpdateRange();
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
}

// ---- indexes ----------------------------------------------------------------------------------

const std::string& TClientDataSet::IndexFieldNames() const { return impl_->indexFieldNames; }
const std::string& TClientDataSet::IndexName() const { return impl_->indexName; }
std::vector<TIndexDef>& TClientDataSet::IndexDefs() { return impl_->indexDefs; }

void TClientDataSet::SetIndexFieldNames(const std::string& names) {
    TClientImpl& m = *impl_;
    if (!Active()) {
        m.indexFieldNames = names;
        if (!names.empty()) m.indexName.clear();
        return;
    }
    CheckBrowseMode();
    int idx = names.empty() ? -1 : m.BuildIndex(m.MakeSpec("", names, 0, "", ""));
    m.indexFieldNames = names;
    if (!names.empty()) m.indexName.clear();
    m.ActivateOrder(idx);
}

void TClientDataSet::SetIndexName(const std::string& name) {
    TClientImpl& m = *impl_;
    if (!Active()) {
        m.indexName = name;
        if (!name.empty()) m.indexFieldNames.clear();
        return;
    }
    CheckBrowseMode();
    int idx = -1;
    if (!name.empty()) {
        for (size_t i = 0; i < m.indexes.size(); ++i)
            if (AnsiSameText(m.indexes[i].Spec.Name, name)) idx = static_cast<int>(i);
        if (idx < 0) DatabaseError(Format("Index '%s' not found", name));
    }
    m.indexName = name;
    if (!name.empty()) m.indexFieldNames.clear();
    m.ActivateOrder(idx);
}

void TClientDataSet::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                              const std::string& descFields, const std::string& caseInsFields) {
    TClientImpl& m = *impl_;
    for (const TIndexDef& d : m.indexDefs)
        if (AnsiSameText(d.Name, name)) DatabaseError(Format("Index '%s' already exists", name));
    TIndexDef def{name, fields, options, descFields, caseInsFields};
    if (Active()) {
        CheckBrowseMode();
        m.BuildIndex(m.MakeSpec(name, fields, options, descFields, caseInsFields));
    }
    m.indexDefs.push_back(std::move(def));
}

void TClientDataSet::DeleteIndex(const std::string& name) {
    TClientImpl& m = *impl_;
    auto it = std::find_if(m.indexDefs.begin(), m.indexDefs.end(), [&](const TIndexDef& d) { return AnsiSameText(d.Name, name); });
    if (it == m.indexDefs.end()) DatabaseError(Format("Index '%s' not found", name));
    m.indexDefs.erase(it);
    if (AnsiSameText(m.indexName, name)) SetIndexName("");
    if (Active()) {
        for (size_t i = 0; i < m.indexes.size(); ++i) {
            if (!AnsiSameText(m.indexes[i].Spec.Name, name)) continue;
            m.indexes.erase(m.indexes.begin() + static_cast<std::ptrdiff_t>(i));
            if (m.active > static_cast<int>(i)) --m.active;
            if (m.masterIndex > static_cast<int>(i)) --m.masterIndex;
            break;
        }
    }
}

int TClientDataSet::IndexFieldCount() const {
    return impl_->active >= 0 ? static_cast<int>(impl_->indexes[static_cast<size_t>(impl_->active)].Spec.Cols.size()) : 0;
}

TField* TClientDataSet::IndexFields(int i) const {
    if (impl_->active < 0) return nullptr;
    const auto& cols = impl_->indexes[static_cast<size_t>(impl_->active)].Spec.Cols;
    if (i < 0 || i >= static_cast<int>(cols.size())) return nullptr;
    return impl_->FieldOfCol(cols[static_cast<size_t>(i)]);
}

// ---- keys and ranges --------------------------------------------------------------------------

static void RequireIndex(const TClientImpl& m) {
    if (m.active < 0) DatabaseError("No index currently active");
}

// Enters the set-key state on one of the key buffers (lookup key, range start or range end),
// remembering the buffer so that Cancel can restore it; `clear` starts from an empty key.
static void BeginKeyEdit(TClientDataSet& ds, TClientImpl& m, int which, bool clear, bool notify) {
    ds.CheckBrowseMode();
    RequireIndex(m);
    m.keyIndex = which;
    m.savedKey = m.keys[which];
    if (clear) m.keys[which].Reset(static_cast<size_t>(ds.FieldDefs().Count()));
    m.EnterSetKey(notify);
}

void TClientDataSet::SetKey() { BeginKeyEdit(*this, *impl_, detail::kiLookup, true, true); }
void TClientDataSet::EditKey() { BeginKeyEdit(*this, *impl_, detail::kiLookup, false, true); }

bool TClientDataSet::KeyExclusive() const { return impl_->keys[impl_->keyIndex].Exclusive; }
void TClientDataSet::SetKeyExclusive(bool exclusive) {
    if (State() == TDataSetState::dsSetKey)
        impl_->keys[impl_->keyIndex].Exclusive = exclusive;
    else
        impl_->keys[detail::kiLookup].Exclusive = exclusive;
}

void TClientDataSet::Post() {
    if (State() == TDataSetState::dsSetKey) {
        DataEvent(TDataEvent::deCheckBrowseMode);
        SetState(TDataSetState::dsBrowse);
        DataEvent(TDataEvent::deDataSetChange);
        return;
    }
    TDataSet::Post();
}

void TClientDataSet::Cancel() {
    if (State() == TDataSetState::dsSetKey) {
        impl_->keys[impl_->keyIndex] = impl_->savedKey;
        SetState(TDataSetState::dsBrowse);
        DataEvent(TDataEvent::deDataSetChange);
        return;
    }
    TDataSet::Cancel();
}

bool TClientDataSet::GotoKey() {
    CheckBrowseMode();
    TClientImpl& m = *impl_;
    RequireIndex(m);
    const detail::TIndexSpec& s = m.indexes[static_cast<size_t>(m.active)].Spec;
    const detail::TKeyBuffer& k = m.keys[detail::kiLookup];
    size_t n = detail::TClientImpl::AssignedCount(k, s);
    if (n == 0) return false;
    DoBeforeScroll();
    TVariants key = m.CoerceKey(detail::TClientImpl::KeyValues(k, s, n), n);
    int64_t p = m.Bound(key, n, false, false, m.lo, m.hi);
    int64_t end = m.Bound(key, n, true, false, p, m.hi);
    bool found = false;
    {
        detail::TScanScope scan(m);
        for (; p < end && !found; ++p) {
            scan.Visit(p);
            found = !FilterActive() || RecordAccepted();
        }
        if (found) scan.Keep();
    }
    if (!found) {
        if (FilterActive()) CalculateFields();
        return false;
    }
    Resync();
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
    return true;
}

void TClientDataSet::GotoNearest() {
    CheckBrowseMode();
    TClientImpl& m = *impl_;
    RequireIndex(m);
    const detail::TIndexSpec& s = m.indexes[static_cast<size_t>(m.active)].Spec;
    const detail::TKeyBuffer& k = m.keys[detail::kiLookup];
    size_t n = detail::TClientImpl::AssignedCount(k, s);
    DoBeforeScroll();
    int64_t p = m.lo;
    if (n > 0) {
        TVariants key = m.CoerceKey(detail::TClientImpl::KeyValues(k, s, n), n);
        p = m.Bound(key, n, k.Exclusive, false, m.lo, m.hi);
    }
    if (p >= m.hi) p = m.hi - 1;
    m.pos = p;
    Resync();
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
}

static void FillKey(TClientDataSet& ds, TClientImpl& m, const TVariants& values) {
    RequireIndex(m);
    const detail::TIndexSpec& s = m.indexes[static_cast<size_t>(m.active)].Spec;
    if (values.size() > s.Cols.size()) DatabaseError("Too many key values");
    detail::TKeyBuffer& k = m.keys[detail::kiLookup];
    bool excl = k.Exclusive;
    k.Reset(static_cast<size_t>(ds.FieldDefs().Count()));
    k.Exclusive = excl;
    for (size_t i = 0; i < values.size(); ++i) {
        TField* f = m.FieldOfCol(s.Cols[i]);
        k.Values[static_cast<size_t>(s.Cols[i])] = (f && !values[i].IsNull()) ? f->Coerce(values[i]) : values[i];
        k.Assigned[static_cast<size_t>(s.Cols[i])] = 1;
    }
}

bool TClientDataSet::FindKey(const TVariants& values) {
    CheckBrowseMode();
    FillKey(*this, *impl_, values);
    return GotoKey();
}

void TClientDataSet::FindNearest(const TVariants& values) {
    CheckBrowseMode();
    FillKey(*this, *impl_, values);
    GotoNearest();
}

void TClientDataSet::SetRangeStart() { BeginKeyEdit(*this, *impl_, detail::kiRangeStart, true, false); }
void TClientDataSet::SetRangeEnd() { BeginKeyEdit(*this, *impl_, detail::kiRangeEnd, true, false); }
void TClientDataSet::EditRangeStart() { BeginKeyEdit(*this, *impl_, detail::kiRangeStart, false, false); }
void TClientDataSet::EditRangeEnd() { BeginKeyEdit(*this, *impl_, detail::kiRangeEnd, false, false); }

void TClientDataSet::ApplyRange() {
    CheckBrowseMode();
    RequireIndex(*impl_);
    impl_->rangeActive = true;
    impl_->UpdateRange();
    impl_->Changed();
    First();
}

void TClientDataSet::CancelRange() {
    CheckBrowseMode();
    if (!impl_->rangeActive) return;
    impl_->rangeActive = false;
    impl_->UpdateRange();
    impl_->Changed();
    First();
}

void TClientDataSet::SetRange(const TVariants& startValues, const TVariants& endValues) {
    CheckBrowseMode();
    TClientImpl& m = *impl_;
    RequireIndex(m);
    const detail::TIndexSpec& s = m.indexes[static_cast<size_t>(m.active)].Spec;
    auto fill = [&](detail::TKeyBuffer& k, const TVariants& values) {
        bool excl = m.keys[detail::kiLookup].Exclusive;
        k.Reset(static_cast<size_t>(FieldDefs().Count()));
        k.Exclusive = excl;
        for (size_t i = 0; i < values.size() && i < s.Cols.size(); ++i) {
            k.Values[static_cast<size_t>(s.Cols[i])] = values[i];
            k.Assigned[static_cast<size_t>(s.Cols[i])] = 1;
        }
    };
    fill(m.keys[detail::kiRangeStart], startValues);
    fill(m.keys[detail::kiRangeEnd], endValues);
    ApplyRange();
}

// ---- master-detail ----------------------------------------------------------------------------

TDataSource* TClientDataSet::MasterSource() const { return impl_->masterSource; }
const std::string& TClientDataSet::MasterFields() const { return impl_->masterFields; }

void TClientDataSet::SetMasterSource(TDataSource* source) {
    TClientImpl& m = *impl_;
    if (source == m.masterSource) return;
    if (m.masterSource) m.masterSource->RemoveObserver(&m.masterLink);
    m.masterSource = source;
    if (source) source->AddObserver(&m.masterLink);
    if (Active()) m.MasterChanged(true);
}

void TClientDataSet::SetMasterFields(const std::string& names) {
    if (names == impl_->masterFields) return;
    impl_->masterFields = names;
    impl_->masterFieldNames = SplitFieldNames(names);
    if (Active()) impl_->MasterChanged(true);
}

// ---- searching --------------------------------------------------------------------------------

namespace {

// Finds the first record of the view whose fields equal the values; -1 when none.
int64_t FindInView(TClientImpl& m, const std::vector<TField*>& fields, const TVariants& rawValues,
                   TLocateOptions options, const std::function<bool()>& accepted,
                   const std::function<bool()>& loadedMatches) {
    const bool ci = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    bool allData = true;
    std::vector<int> cols;
    TVariants values(rawValues.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->FieldKind != TFieldKind::fkData) allData = false;
        cols.push_back(fields[i]->FieldNo() - 1);
        values[i] = rawValues[i].IsNull() ? Variant() : fields[i]->Coerce(rawValues[i]);
        if (fields[i]->DataType() == TFieldType::ftString && !rawValues[i].IsNull())
            values[i] = Variant(rawValues[i].AsString());  // a key longer than the field never matches
    }
    const auto& L = m.L();
    auto isText = [&](int col) { return L.Cols[static_cast<size_t>(col)].StrOrdinal >= 0; };
    auto rowMatches = [&](uint32_t row) {
        detail::TRowRef r = m.store.Row(row);
        for (size_t i = 0; i < cols.size(); ++i)
            if (detail::CompareColKey(L, r, cols[i], values[i], ci && isText(cols[i]), partial && isText(cols[i])) != 0)
                return false;
        return true;
    };
    auto tryAt = [&](int64_t p) {
        m.pos = p;
        m.curRow = m.Order()[static_cast<size_t>(p)];
        return accepted();
    };
    if (allData) {
        // An index whose leading columns are the key columns (in any order) finds the rows in
        // O(log n); a case-sensitive index cannot serve a case-insensitive search.
        auto serves = [&](const detail::TIndexSpec& s, std::vector<size_t>& perm) {
            if (s.Cols.size() < cols.size()) return false;
            perm.clear();
            for (size_t i = 0; i < cols.size(); ++i) {
                auto it = std::find(cols.begin(), cols.end(), s.Cols[i]);
                if (it == cols.end()) return false;
                size_t k = static_cast<size_t>(it - cols.begin());
                if (isText(cols[k]) && (s.Ci[i] != 0) != ci) return false;
                if (partial && isText(cols[k]) && i + 1 != cols.size()) return false;
                perm.push_back(k);
            }
            return true;
        };
        std::vector<size_t> perm;
        if (m.active >= 0 && serves(m.indexes[static_cast<size_t>(m.active)].Spec, perm)) {
            TVariants key;
            for (size_t k : perm) key.push_back(values[k]);
            int64_t p = m.Bound(key, key.size(), false, partial, m.lo, m.hi);
            for (; p < m.hi && rowMatches(m.Order()[static_cast<size_t>(p)]); ++p)
                if (tryAt(p)) return p;
            return -1;
        }
        for (size_t ixn = 0; ixn < m.indexes.size(); ++ixn) {
            const detail::TIndex& ix = m.indexes[ixn];
            if (!serves(ix.Spec, perm)) continue;
            TVariants key;
            for (size_t k : perm) key.push_back(values[k]);
            int activeWas = m.active;
            m.active = static_cast<int>(ixn);
            int64_t a = m.Bound(key, key.size(), false, partial, 0, static_cast<int64_t>(ix.Rows->size()));
            int64_t b = a;
            while (b < static_cast<int64_t>(ix.Rows->size()) && rowMatches((*ix.Rows)[static_cast<size_t>(b)])) ++b;
            m.active = activeWas;
            int64_t best = -1;
            for (int64_t q = a; q < b; ++q) {
                int64_t p = m.PositionOf((*ix.Rows)[static_cast<size_t>(q)]);
                if (p < m.lo || p >= m.hi || (best >= 0 && p >= best)) continue;
                if (tryAt(p)) best = p;
            }
            return best;
        }
        for (int64_t p = m.lo; p < m.hi; ++p)
            if (rowMatches(m.Order()[static_cast<size_t>(p)]) && tryAt(p)) return p;
        return -1;
    }
    // Calculated key fields: load each record.
    for (int64_t p = m.lo; p < m.hi; ++p) {
        m.pos = p;
        m.curRow = m.Order()[static_cast<size_t>(p)];
        if (accepted() && loadedMatches()) return p;
    }
    return -1;
}

}  // namespace

void TClientDataSet::ReadViewRows(const std::vector<TField*>& fields,
                                  const std::function<void(const TVariants&)>& visit) const {
    const TClientImpl& m = *impl_;
    if (!Active() || !m.store.Layout) return;
    std::vector<int> cols;
    cols.reserve(fields.size());
    for (const TField* f : fields) {
        if (f->DataSet() != this || f->FieldKind != TFieldKind::fkData)
            DatabaseError(Format("Field '%s' is not a stored field of this data set", f->FieldName));
        cols.push_back(f->FieldNo() - 1);
    }
    TVariants row(cols.size());
    const detail::TRowIds& order = m.Order();
    for (int64_t p = m.lo; p < m.hi; ++p) {
        const detail::TRowRef r = m.store.Row(order[static_cast<size_t>(p)]);
        for (size_t i = 0; i < cols.size(); ++i) detail::ReadCol(m.L(), r, cols[i], row[i]);
        visit(row);
    }
}

uint64_t TClientDataSet::DataVersion() const { return impl_->version; }

bool TClientDataSet::Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    TClientImpl& m = *impl_;
    std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.size() != keyValues.size()) DatabaseError("Field value required");
    DoBeforeScroll();
    int64_t p;
    {
        detail::TScanScope scan(m);
        p = FindInView(m, fields, keyValues, options, [this] { return !FilterActive() || RecordAccepted(); },
                       [&] {
                           CalculateFields();
                           return RecordMatches(fields, keyValues, options);
                       });
        if (p >= 0) scan.Keep();
    }
    if (p < 0) {
        CalculateFields();
        return false;
    }
    m.pos = p;
    Resync();
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
    return true;
}

Variant TClientDataSet::Lookup(std::string_view keyFields, const TVariants& keyValues, std::string_view resultField) {
    CheckActive();
    TClientImpl& m = *impl_;
    std::vector<TField*> fields = GetFieldList(keyFields);
    TField& result = FieldByName(resultField);
    if (fields.size() != keyValues.size()) DatabaseError("Field value required");
    Variant value;
    {
        detail::TScanScope scan(m);
        int64_t p = FindInView(m, fields, keyValues, 0, [this] { return !FilterActive() || RecordAccepted(); },
                               [&] {
                                   CalculateFields();
                                   return RecordMatches(fields, keyValues, 0);
                               });
        if (p >= 0) {
            if (result.FieldKind == TFieldKind::fkData)
                detail::ReadCol(m.L(), m.store.Row(m.curRow), result.FieldNo() - 1, value);
            else {
                CalculateFields();
                value = result.Value();
            }
        }
    }
    if (HasCalcFields()) CalculateFields();
    return value;
}

// ---- change log -------------------------------------------------------------------------------

int TClientDataSet::ChangeCount() const { return static_cast<int>(impl_->log.size()); }

TUpdateStatus TClientDataSet::UpdateStatus() const {
    const TClientImpl& m = *impl_;
    if (State() == TDataSetState::dsInsert) return TUpdateStatus::usInserted;
    if (m.curRow == kNoRow || IsEmpty()) return TUpdateStatus::usUnmodified;
    return static_cast<TUpdateStatus>(m.store.Status(m.curRow) & kStatusMask);
}

void TClientDataSet::ResolveUpdate(TUpdateKind, const TVariants&, TVariants&) {
    DatabaseError("Missing data provider or data packet");
}

TReconcileAction TClientDataSet::ReconcileError(const Exception& error, TUpdateKind kind, const TVariants&, TVariants&) {
    TReconcileAction action = TReconcileAction::raSkip;
    if (OnReconcileError) OnReconcileError(*this, error, kind, action);
    return action;
}

TDataPacket TClientDataSet::ProvidePacket() { DatabaseError("Missing data provider or data packet"); }

int TClientDataSet::ApplyUpdates(int maxErrors) {
    CheckActive();
    CheckBrowseMode();
    if (!HasResolver()) DatabaseError("Missing data provider or data packet");
    TClientImpl& m = *impl_;
    int errors = 0;
    const std::vector<uint32_t> pending = m.log;
    for (uint32_t row : pending) {
        if (std::find(m.log.begin(), m.log.end(), row) == m.log.end()) continue;
        const auto st = static_cast<TUpdateStatus>(m.store.Status(row) & kStatusMask);
        const TUpdateKind kind = st == TUpdateStatus::usInserted ? TUpdateKind::ukInsert
                                 : st == TUpdateStatus::usDeleted ? TUpdateKind::ukDelete
                                                                  : TUpdateKind::ukModify;
        const TVariants oldValues = m.OriginalValues(row);
        TVariants newValues = kind == TUpdateKind::ukDelete ? oldValues : m.RowValues(row);
        try {
            const TVariants sent = newValues;
            ResolveUpdate(kind, oldValues, newValues);
            // The resolver may hand back values the database generated (a new key).
            if (kind != TUpdateKind::ukDelete && newValues != sent) m.Overwrite(row, newValues);
            m.Merge(row);
            continue;
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            ++errors;
            TReconcileAction action = ReconcileError(e, kind, oldValues, newValues);
            bool stop = false;
            switch (action) {
            case TReconcileAction::raSkip: break;
            case TReconcileAction::raAbort: stop = true; break;
            case TReconcileAction::raMerge:
                // The record takes the merged values the reconciler settled on.
                if (kind != TUpdateKind::ukDelete) m.Overwrite(row, newValues);
                m.Merge(row);
                break;
            case TReconcileAction::raCorrect:
                // The corrected values replace the record's; the change stays pending.
                if (kind != TUpdateKind::ukDelete) m.Overwrite(row, newValues);
                break;
            case TReconcileAction::raCancel:
            case TReconcileAction::raRefresh: m.Revert(row); break;
            }
            if (stop || (maxErrors >= 0 && errors > maxErrors)) break;
        }
    }
    m.Changed();
    m.Reposition();
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
    return errors;
}

void TClientDataSet::MergeChangeLog() {
    CheckActive();
    TClientImpl& m = *impl_;
    const std::vector<uint32_t> pending = m.log;
    for (uint32_t row : pending) m.Merge(row);
    m.Changed();
}

void TClientDataSet::CancelUpdates() {
    CheckActive();
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
    TClientImpl& m = *impl_;
    const std::vector<uint32_t> pending = m.log;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) m.Revert(*it);
    m.Reposition();
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
}

void TClientDataSet::RevertRecord() {
    CheckActive();
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
    TClientImpl& m = *impl_;
    if (m.curRow == kNoRow || IsEmpty()) return;
    m.Revert(m.curRow);
    m.Reposition();
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
}

// ---- packets ----------------------------------------------------------------------------------

TDataPacket TClientDataSet::Data() const {
    TDataPacket p;
    if (!Active()) return p;
    const TClientImpl& m = *impl_;
    auto c = std::make_shared<detail::TPacketContent>();
    c->Defs = FieldDefs();
    c->IndexDefs = m.indexDefs;
    c->Store = m.store;
    c->Phys = m.phys;
    c->Indexes = m.indexes;
    c->Log = m.log;
    c->Originals = m.originals;
    c->AutoInc = m.autoInc;
    c->PhysSorted = m.physSorted;
    c->CurrentRow = (m.curRow != kNoRow && !IsEmpty() && State() != TDataSetState::dsInsert) ? static_cast<int64_t>(m.curRow) : int64_t{-1};
    p.content_ = std::move(c);
    return p;
}

void TClientDataSet::SetData(const TDataPacket& packet) {
    if (Active()) Close();
    if (packet.Empty()) return;
    impl_->pending = packet.content_;
    Open();
    TClientImpl& m = *impl_;
    if (m.restoreRow >= 0) {
        int64_t p = m.PositionOf(static_cast<uint32_t>(m.restoreRow));
        if (p >= m.lo && p < m.hi) {
            m.pos = p;
            m.curRow = static_cast<uint32_t>(m.restoreRow);
            Resync();
            DataEvent(TDataEvent::deDataSetScroll);
        }
    }
}

void TClientDataSet::CloneData(const TClientDataSet& source) { SetData(source.Data()); }

}  // namespace velto
