// Indexes, key searches, ranges and master-detail links of TClientDataSet: building and
// maintaining the ordered row-id vectors, positions in them, the view (the active order cut to
// the master's key and the user's range), and the public index, key and range calls.
#include "core/data/ClientDataSetImpl.h"

#include "core/data/DataSource.h"

#include <algorithm>
#include <limits>

namespace velto {
namespace detail {

// Sizes the key buffers by the number of field definitions, not by the columns of an index,
// because FillKey and SetRange store each value under its column number. One buffer can therefore
// serve whichever index is active.
void TClientImpl::ResetKeys() {
    size_t n = static_cast<size_t>(ds.FieldDefs().Count());
    for (auto& k : keys) k.Reset(n);
}

// Turns field name lists into column numbers with parallel direction and case flags, so entry i of
// Cols, Desc and Ci describes the same key column. The ixDescending and ixCaseInsensitive options
// apply to the whole key, while descFields and caseInsFields pick out single columns. With fields
// "A;B" and descFields "B", Desc becomes 0, 1.
TIndexSpec TClientImpl::MakeSpec(const std::string& name, const std::string& fields, TIndexOptions options,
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
        // The column number is the position in FieldDefs. FindField is asked only after this
        // lookup fails, to tell a field that exists but holds no stored data from a name that is
        // unknown.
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

// Compares column by column and lets the first difference decide, its sign flipped for a
// descending column. Returns 0 only when the full key is equal; row ids play no part here, which
// is what the uniqueness check needs.
int TClientImpl::CompareRowsKey(const TIndexSpec& s, TRowRef a, TRowRef b) const {
    for (size_t i = 0; i < s.Cols.size(); ++i) {
        int c = CompareCols(L(), a, b, s.Cols[i], s.Ci[i] != 0);
        if (c) return s.Desc[i] ? -c : c;
    }
    return 0;
}

// Breaks ties between equal keys by row id, so two different rows are never equivalent. With equal
// keys, row 4 comes before row 9. FindInIndex depends on this to land on one exact entry by binary
// search.
bool TClientImpl::Less(const TIndexSpec& s, uint32_t a, uint32_t b) const {
    int c = CompareRowsKey(s, store.Row(a), store.Row(b));
    return c ? c < 0 : a < b;
}

// Returns the position in `indexes` of an order for this spec, building it when there is none. It
// starts from the insertion order, establishes key order and the presence of duplicates, and
// appends the index only at the end, so a unique key violation leaves `indexes` as it was.
int TClientImpl::BuildIndex(TIndexSpec spec) {
    // An existing index is reused only if the name matches as well as the spec, so a named index
    // and an unnamed one over the same fields stay separate entries and deleting the named one
    // cannot take away the other.
    for (size_t i = 0; i < indexes.size(); ++i)
        if (indexes[i].Spec.Same(spec) && indexes[i].Spec.Name == spec.Name) return static_cast<int>(i);
    std::vector<uint32_t> rows = phys->Ids();
    bool duplicate = false;
    if (physKeyOrder && physKeyOrder->Cols == spec.Cols && std::all_of(spec.Desc.begin(), spec.Desc.end(), [](uint8_t d) { return !d; }) &&
        std::all_of(spec.Ci.begin(), spec.Ci.end(), [](uint8_t c) { return !c; })) {
        // The rows came in this very order, checked when they were read (equal keys keep their
        // rows in reading order, which is row-id order).
        duplicate = physKeyOrder->Duplicates;
    } else {
        // Tables arrive from their database in key order, or in the order of a longer or
        // similar key: one pass over neighbours checks the key order and the unique key
        // together (n comparisons). When the keys are in order, only runs of equal keys may
        // need their rows put in row-id order; otherwise everything is sorted.
        // Text compared ignoring case is folded once per row here, not at each of the n log n
        // comparisons of a sort; comparing the folded copies orders as AnsiCompareText does.
        std::vector<std::vector<std::string>> folded(spec.Cols.size());
        bool anyFolded = false;
        for (size_t i = 0; i < spec.Cols.size(); ++i) {
            const TColumn& column = L().Cols[static_cast<size_t>(spec.Cols[i])];
            if (!spec.Ci[i] || column.StrOrdinal < 0) continue;
            anyFolded = true;
            // The vector is addressed by row id, not by position in `rows`, hence the size of
            // store.Count. Columns that need no folding keep an empty vector, and compareKey uses
            // that emptiness to choose its path.
            folded[i].resize(store.Count);
            for (const uint32_t r : rows) {
                const TRowRef ref = store.Row(r);
                if (ColHas(L(), ref.B, spec.Cols[i])) folded[i][r] = AnsiLowerCase(ref.S[column.StrOrdinal]);
            }
        }
        auto compareKey = [&](uint32_t a, uint32_t b) {
            const TRowRef ra = store.Row(a), rb = store.Row(b);
            if (!anyFolded) return CompareRowsKey(spec, ra, rb);
            for (size_t i = 0; i < spec.Cols.size(); ++i) {
                int c = 0;
                if (folded[i].empty()) {
                    c = CompareCols(L(), ra, rb, spec.Cols[i], spec.Ci[i] != 0);
                } else {
                    const bool ha = ColHas(L(), ra.B, spec.Cols[i]), hb = ColHas(L(), rb.B, spec.Cols[i]);
                    // A missing value sorts before a present one, and two missing values count as
                    // equal. The sign for a descending column is applied after this, so such a
                    // column puts its missing values last.
                    c = !ha || !hb ? (ha == hb ? 0 : (ha ? 1 : -1)) : Sign(folded[i][a].compare(folded[i][b]));
                }
                if (c) return spec.Desc[i] ? -c : c;
            }
            return 0;
        };
        bool sorted = true, idsSorted = true;
        std::vector<uint8_t> sameAsPrevious(rows.size(), 0);
        // Stops at the first pair out of order. `duplicate` may already be set by then and stays
        // true, but sameAsPrevious is complete only if the pass reaches the end, so only the
        // branch for sorted keys uses it.
        for (size_t i = 1; i < rows.size() && sorted; ++i) {
            const uint32_t a = rows[i - 1], b = rows[i];
            const int c = compareKey(a, b);
            if (c > 0) sorted = false;
            if (c == 0) {
                duplicate = true;
                sameAsPrevious[i] = 1;
                if (a > b) idsSorted = false;
            }
        }
        if (!sorted) {
            std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
                const int c = compareKey(a, b);
                return c ? c < 0 : a < b;
            });
            // After sorting, equal keys are neighbours, so one pass finds a duplicate. It is
            // skipped when the earlier pass already met one.
            for (size_t i = 1; i < rows.size() && !duplicate; ++i) duplicate = compareKey(rows[i - 1], rows[i]) == 0;
        } else if (!idsSorted) {
            // Walks the runs of equal keys and sorts each by row id. For keys 1, 1, 2 in rows 4,
            // 3, 7 the first run covers positions 0 and 1 and becomes 3, 4, while row 7 is a run
            // of one and is left alone.
            for (size_t i = 0; i < rows.size();) {
                size_t end = i + 1;
                while (end < rows.size() && sameAsPrevious[end]) ++end;
                if (end - i > 1)
                    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.begin() + static_cast<std::ptrdiff_t>(end));
                i = end;
            }
        }
    }
    if (spec.Unique && duplicate) throw EKeyViolation();
    // Decided and used before `spec` is moved into the new index below. The key values are
    // collected in the same order as `rows`, since the two vectors are handed over as a pair.
    const bool cached = KeyCached(spec);
    std::vector<double> firstKeys;
    if (cached) {
        firstKeys.reserve(rows.size());
        for (uint32_t r : rows) firstKeys.push_back(CachedKey(spec, r));
    }
    auto order = std::make_shared<TRowOrder>(cached);
    order->Assign(rows, firstKeys);
    indexes.push_back(TIndex{std::move(spec), std::move(order)});
    return static_cast<int>(indexes.size()) - 1;
}

// Tells whether the order can carry its first key column as doubles beside the row ids. Text
// columns do not qualify, and neither does a descending first column, because Bound searches the
// cached values on the assumption that they ascend.
bool TClientImpl::KeyCached(const TIndexSpec& s) const {
    return !s.Cols.empty() && !s.Desc[0] && L().Cols[static_cast<size_t>(s.Cols[0])].StrOrdinal < 0;
}

double TClientImpl::CachedKey(const TIndexSpec& s, uint32_t row) const {
    const TColumn& c = L().Cols[static_cast<size_t>(s.Cols[0])];
    TRowRef r = store.Row(row);
    // A missing value is cached as minus infinity, which keeps it ahead of the finite numbers, as
    // nulls are in the key order. Bound has to treat a search for that same value specially.
    if (!ColHas(L(), r.B, s.Cols[0])) return -std::numeric_limits<double>::infinity();
    return FixedAsDouble(c, r.B + c.Offset);
}

// Looks for the first entry not less than the row and accepts it only if it is the row itself;
// otherwise the result is -1. The row's key is read from the store, so the search works only while
// the stored values match the place where the row was filed.
int64_t TClientImpl::FindInIndex(const TIndex& ix, uint32_t row) const {
    const TRowOrder& v = *ix.Rows;
    const size_t p = v.PartitionPoint(0, v.size(), [&](uint32_t a) { return Less(ix.Spec, a, row); });
    if (p < v.size() && v[p] == row) return static_cast<int64_t>(p);
    return -1;
}

// Must run before the row's key values change, because the entry is found through the key
// currently in the store. A row that is not in the index is ignored.
void TClientImpl::IndexRemove(TIndex& ix, uint32_t row) {
    int64_t p = FindInIndex(ix, row);
    if (p >= 0) Unshare(ix.Rows).Erase(static_cast<size_t>(p));
}

// Files the row by the key now in the store, so the new values must be written first. Less places
// it among equal keys by row id, and the cached first key is passed along when the order keeps
// such keys.
void TClientImpl::IndexInsert(TIndex& ix, uint32_t row) {
    TRowOrder& v = Unshare(ix.Rows);
    const size_t p = v.PartitionPoint(0, v.size(), [&](uint32_t a) { return Less(ix.Spec, a, row); });
    v.Insert(p, row, v.HasKeys() ? CachedKey(ix.Spec, row) : 0);
}

// Checks a row's values against the unique indexes before they are accepted. `self` is the id of
// the row being changed, whose own entry is no conflict. The comparison leaves out row ids, so the
// search stops at the first entry with an equal key and the loop then walks the whole run of
// equals.
void TClientImpl::CheckUnique(TRowRef candidate, uint32_t self) const {
    for (const TIndex& ix : indexes) {
        if (!ix.Spec.Unique) continue;
        const TRowOrder& v = *ix.Rows;
        size_t p = v.PartitionPoint(0, v.size(), [&](uint32_t a) { return CompareRowsKey(ix.Spec, store.Row(a), candidate) < 0; });
        for (; p < v.size() && CompareRowsKey(ix.Spec, store.Row(v[p]), candidate) == 0; ++p)
            if (v[p] != self) throw EKeyViolation();
    }
}

int64_t TClientImpl::PhysPosition(uint32_t row) const {
    // Appends and deletes keep insertion order sorted by row id: a binary search finds a
    // row without building the inverse table (which would make copies O(n)).
    if (physSorted) {
        const size_t p = phys->PartitionPoint(0, phys->size(), [&](uint32_t a) { return a < row; });
        return (p < phys->size() && (*phys)[p] == row) ? static_cast<int64_t>(p) : -1;
    }
    // With rows out of id order, a table from row id to position is filled in one pass and kept
    // until physPosValid is cleared. Code that inserts into or removes from `phys` must clear that
    // flag, as PhysRemove and Link do, or old positions would be returned.
    if (!physPosValid) {
        physPos.assign(store.Count, kNoRow);
        uint32_t i = 0;
        phys->ForEach(0, phys->size(), [&](uint32_t r) { physPos[r] = i++; });
        physPosValid = true;
    }
    if (row >= physPos.size() || physPos[row] == kNoRow) return -1;
    return physPos[row];
}

// Gives the row's position in the order in use: the active index, or insertion order when `active`
// is negative. Rows marked dead, shadow or deleted have no position and yield -1 before a search
// is made. The view's limits are not applied here; Reposition compares the result with them.
int64_t TClientImpl::PositionOf(uint32_t row) const {
    if (row == kNoRow || row >= store.Count) return -1;
    if (store.Status(row) & (kDead | kShadow)) return -1;
    if ((store.Status(row) & kStatusMask) == static_cast<uint8_t>(TUpdateStatus::usDeleted)) return -1;
    return active >= 0 ? FindInIndex(indexes[static_cast<size_t>(active)], row) : PhysPosition(row);
}

void TClientImpl::PhysRemove(uint32_t row) {
    TRowOrder& v = Unshare(phys);
    int64_t p = PhysPosition(row);
    if (p >= 0) v.Erase(static_cast<size_t>(p));
    // Removing one entry moves the later ones down by one, so the table from row id to position no
    // longer holds.
    physPosValid = false;
}

// Binary search in the active index for the first n key columns, within positions from..to. The
// lower bound is the first entry not before the key, the upper bound the first entry after it. For
// keys 10, 20, 20, 30 and the key 20 they are 1 and 3, so the matches are the positions from lower
// up to but not including upper. `active` must not be negative.
int64_t TClientImpl::Bound(const TVariants& key, size_t n, bool upper, bool partial, int64_t from, int64_t to) const {
    const TIndex& ix = indexes[static_cast<size_t>(active)];
    const TIndexSpec& s = ix.Spec;
    const TRowOrder& v = Order();
    if (v.HasKeys() && n > 0 && !key[0].IsNull()) {
        // Narrow to the entries whose first key column equals the key's first value.
        double k = key[0].Type() == TVarType::Boolean ? (key[0].IntegerRef() ? 1.0 : 0.0) : key[0].AsFloat();
        // Null entries are cached as minus infinity, so a search for that value would take them in
        // as well. It goes through the full comparison instead.
        if (k != -std::numeric_limits<double>::infinity()) {
            from = static_cast<int64_t>(
                v.KeyPartitionPoint(static_cast<size_t>(from), static_cast<size_t>(to), [k](double x) { return x < k; }));
            to = static_cast<int64_t>(
                v.KeyPartitionPoint(static_cast<size_t>(from), static_cast<size_t>(to), [k](double x) { return !(k < x); }));
            // With one key column the narrowed limits are already the two bounds. With more
            // columns, the search below runs only over the entries that share the first value.
            if (n == 1) return upper ? to : from;
        }
    }
    auto cmp = [&](uint32_t row) {
        TRowRef r = store.Row(row);
        for (size_t i = 0; i < n; ++i) {
            // Only the last key value given may match partially; the columns before it have to
            // match in full, otherwise the matching rows would not lie next to each other.
            int c = CompareColKey(L(), r, s.Cols[i], key[i], s.Ci[i] != 0, partial && i + 1 == n);
            if (c) return s.Desc[i] ? -c : c;
        }
        return 0;
    };
    const size_t first = static_cast<size_t>(from), last = static_cast<size_t>(to);
    return static_cast<int64_t>(upper ? v.PartitionPoint(first, last, [&](uint32_t r) { return cmp(r) <= 0; })
                                      : v.PartitionPoint(first, last, [&](uint32_t r) { return cmp(r) < 0; }));
}

// Converts the first n key values through the fields of the index columns, so that they are
// compared in the column's own type. Nulls stay null, and a column without a field object keeps
// the value as given. `values` must hold at least n entries.
TVariants TClientImpl::CoerceKey(const TVariants& values, size_t n) const {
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

TField* TClientImpl::FieldOfCol(int col) const {
    // FieldNo counts from 1 and column numbers from 0, hence the offset. A column for which no
    // field object exists gives nullptr, which callers must handle.
    for (const auto& f : ds.Fields())
        if (f->FieldNo() == col + 1) return f.get();
    return nullptr;
}

// Supplies an order on the master fields when the user chose none, because the detail rows can be
// cut out as one stretch only if they are sorted by the link key. An order set through
// indexFieldNames or indexName takes precedence. Once the link is gone, the order made for it is
// dropped and insertion order returns.
void TClientImpl::EnsureOrderForMaster() {
    if (!MasterLinked()) {
        if (active == masterIndex && indexFieldNames.empty() && indexName.empty()) active = -1;
        return;
    }
    if (active >= 0 && active != masterIndex) return;
    if (!indexFieldNames.empty() || !indexName.empty()) return;
    // Runs again on each call while the master's order is active, so a change of masterFields
    // takes effect. BuildIndex returns the existing index when the fields are unchanged, which
    // keeps the repetition cheap.
    masterIndex = BuildIndex(MakeSpec("", masterFields, 0, "", ""));
    active = masterIndex;
}

// Recomputes the view as positions lo up to but not including hi in the active order: first the
// full order, then the master's key, then the user's range inside that. Without an active index
// the view is the whole insertion order. It has to run again after a change to the order, the
// master values or the range.
void TClientImpl::UpdateRange() {
    lo = 0;
    hi = static_cast<int64_t>(Order().size());
    if (active < 0) return;
    const TIndexSpec& s = indexes[static_cast<size_t>(active)].Spec;
    if (MasterLinked() && masterKnown) {
        // Master values pair with the index columns by position, not by name. A user's index on a
        // linked dataset therefore has to begin with the link columns in the order of the master
        // fields.
        size_t n = std::min(masterValues.size(), s.Cols.size());
        bool anyNull = false;
        for (size_t i = 0; i < n; ++i) anyNull |= masterValues[i].IsNull();
        // A null in the master's key matches no detail rows, not even those with a null in the
        // same column, so the view becomes empty.
        if (anyNull) {
            lo = hi = 0;
            return;
        }
        TVariants key = CoerceKey(masterValues, n);
        // Both bounds are computed before lo and hi are changed. With detail keys 10, 10, 20, 20,
        // 20, 30 and master value 20, the view becomes lo = 2, hi = 5.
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
            // An exclusive start uses the upper bound to skip the rows equal to it, and an
            // exclusive end uses the lower bound. For keys 5, 10, 10, 15, 20 the range 10 to 15
            // gives lo = 1, hi = 4; with both ends exclusive it gives lo = hi = 3, an empty view.
            lo = Bound(key, ns, st.Exclusive, false, lo, hi);
        }
        if (ne > 0) {
            TVariants key = CoerceKey(KeyValues(en, s, ne), ne);
            hi = Bound(key, ne, !en.Exclusive, false, lo, hi);
        }
        if (hi < lo) hi = lo;
    }
}

// Keeps the cursor on the same row across a change of order or range by looking up the new
// position of curRow. If that row is no longer in the view, `pos` is only pulled back to the
// nearer limit: with a view of 2 to 5, position 7 becomes 5, one past the last row.
void TClientImpl::Reposition() {
    UpdateRange();
    int64_t p = PositionOf(curRow);
    if (p >= lo && p < hi)
        pos = p;
    else if (pos >= hi)
        pos = hi;
    else if (pos < lo)
        pos = lo;
}

void TClientImpl::ActivateOrder(int index) {
    active = index;
    // Comes before Reposition because an index of -1 may be replaced here by the master's order,
    // and the position has to be looked up in the order that is finally active.
    EnsureOrderForMaster();
    Reposition();
    ds.Resync();
    ds.DataEvent(TDataEvent::deDataSetChange);
}

void TClientImpl::EnterSetKey(bool notify) {
    ds.SetState(TDataSetState::dsSetKey);
    if (notify) ds.DataEvent(TDataEvent::deDataSetChange);
}

void TClientImpl::Unlink(uint32_t row) {  // out of every order
    // The indexes find the row by its stored key, so the row's values must still be the ones it
    // was linked with.
    for (TIndex& ix : indexes) IndexRemove(ix, row);
    PhysRemove(row);
}

void TClientImpl::Link(uint32_t row) {  // back into every order; insertion order by row id
    TRowOrder& v = Unshare(phys);
    // Inserts before the first larger id, so 4 goes between 3 and 5 in 1, 3, 5. When the order is
    // not sorted by id there is no such place, and the row goes to the end.
    if (physSorted)
        v.Insert(v.PartitionPoint(0, v.size(), [row](uint32_t a) { return !(row < a); }), row);
    else
        v.PushBack(row);
    physPosValid = false;
    for (TIndex& ix : indexes) IndexInsert(ix, row);
}

// Reacts to events of the master dataset. Scrolls and data changes lead to MasterChanged, which
// returns early when the link values are the same, so frequent events cost little. A field change
// matters only if that field is part of the link.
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
        // When the master is asked to leave its edit, the detail finishes its own pending edit
        // first, while it still belongs to the current master row.
        if (impl_.ds.State() == TDataSetState::dsEdit || impl_.ds.State() == TDataSetState::dsInsert)
            impl_.ds.CheckBrowseMode();
        break;
    default:
        break;
    }
}

void TMasterLink::DataSourceDestroyed(TDataSource* source) {
    if (impl_.masterSource != source) return;
    // Cleared before MasterChanged runs, since that method reads the master's dataset through this
    // pointer.
    impl_.masterSource = nullptr;
    impl_.MasterChanged(false);
}

// Reads the link values again and, if they or the link itself changed, rebuilds the view and moves
// to its first row. `force` skips the comparison for a new source or new master fields, where
// equal values can still need another order.
void TClientImpl::MasterChanged(bool force) {
    if (!ds.Active()) return;
    TVariants values;
    bool linked = MasterLinked();
    if (linked) {
        TDataSet& m = *masterSource->DataSet();
        for (const std::string& n : masterFieldNames) values.push_back(m.FieldByName(n).Value());
    }
    if (!force && linked == masterKnown && values == masterValues) return;
    // A pending edit is settled while masterValues and the view still belong to the old master
    // row; only then are the new values taken over.
    if (ds.State() == TDataSetState::dsEdit || ds.State() == TDataSetState::dsInsert) ds.CheckBrowseMode();
    masterValues = std::move(values);
    masterKnown = linked;
    EnsureOrderForMaster();
    UpdateRange();
    // The cached count belongs to the previous view.
    countCache = -1;
    ds.First();
}

}  // namespace detail

using detail::TClientImpl;
using detail::kNoRow;
using detail::kStatusMask;
using detail::kDead;
using detail::kShadow;

// ---- indexes ----------------------------------------------------------------------------------

const std::string& TClientDataSet::IndexFieldNames() const { return impl_->indexFieldNames; }
const std::string& TClientDataSet::IndexName() const { return impl_->indexName; }
std::vector<TIndexDef>& TClientDataSet::IndexDefs() { return impl_->indexDefs; }

// While closed, only the names are stored. When open, the index is built before any setting
// changes, so an unknown field raises its error with the old order still in place. Field names and
// an index name exclude each other, so setting one clears the other.
void TClientDataSet::SetIndexFieldNames(const std::string& names) {
    TClientImpl& m = *impl_;
    if (!Active()) {
        m.indexFieldNames = names;
        if (!names.empty()) m.indexName.clear();
        return;
    }
    CheckBrowseMode();
    int idx = names.empty() ? -1 : m.BuildIndex(m.MakeSpec("", names, 0, "", ""));
    // Stored before ActivateOrder, because EnsureOrderForMaster reads both names to decide whether
    // the user has chosen an order.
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
    // An empty name keeps -1, which means insertion order, or the master's order if the dataset is
    // linked. Names are compared without regard to case.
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
    // On an open dataset the index is built at once and its definition stored afterwards, so a bad
    // field name or a duplicate in a unique key leaves no definition behind. On a closed dataset
    // only the definition is recorded.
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
    // Moves away from the index before it is erased, so that `active` does not point at the entry
    // being removed.
    if (AnsiSameText(m.indexName, name)) SetIndexName("");
    if (Active()) {
        for (size_t i = 0; i < m.indexes.size(); ++i) {
            if (!AnsiSameText(m.indexes[i].Spec.Name, name)) continue;
            m.indexes.erase(m.indexes.begin() + static_cast<std::ptrdiff_t>(i));
            // Indexes are referred to by position, so references behind the erased entry move down
            // by one: with entry 1 erased, an active index of 3 becomes 2.
            if (m.active > static_cast<int>(i)) --m.active;
            if (m.masterIndex > static_cast<int>(i)) --m.masterIndex;
            break;
        }
    }
}

int TClientDataSet::IndexFieldCount() const {
    return impl_->active >= 0 ? static_cast<int>(impl_->indexes[static_cast<size_t>(impl_->active)].Spec.Cols.size()) : 0;
}

// Returns nullptr when no index is active, when i is out of range, or when the key column has no
// field object.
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
    // The copy is taken before the buffer is cleared, so Cancel after SetKey brings back the
    // earlier key and not an empty one.
    m.savedKey = m.keys[which];
    if (clear) m.keys[which].Reset(static_cast<size_t>(ds.FieldDefs().Count()));
    m.EnterSetKey(notify);
}

void TClientDataSet::SetKey() { BeginKeyEdit(*this, *impl_, detail::kiLookup, true, true); }
void TClientDataSet::EditKey() { BeginKeyEdit(*this, *impl_, detail::kiLookup, false, true); }

bool TClientDataSet::KeyExclusive() const { return impl_->keys[impl_->keyIndex].Exclusive; }
void TClientDataSet::SetKeyExclusive(bool exclusive) {
    // During key entry the flag goes to the buffer being edited, which may be a range limit;
    // otherwise it goes to the lookup key.
    if (State() == TDataSetState::dsSetKey)
        impl_->keys[impl_->keyIndex].Exclusive = exclusive;
    else
        impl_->keys[detail::kiLookup].Exclusive = exclusive;
}

// In the set-key state this only accepts the key: the edited buffer stays as it is, no record is
// written, and the dataset returns to browsing. Neither a search nor a range is started here.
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

// Looks in the current view for a row equal to the lookup key over its assigned columns and
// returns false if no value is assigned or no row matches. The key's Exclusive flag has no effect
// on this search.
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
        // With a filter on, the first row with the right key may be rejected, so the run of equal
        // keys is tried until one row passes. Without a filter the first one is taken, and an
        // empty run finds nothing.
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
        // An exclusive key starts behind the rows equal to it, otherwise at the first of them. For
        // keys 10, 20, 20, 30 and the key 20 that is position 3 or position 1. Without key values
        // the search result is the start of the view.
        p = m.Bound(key, n, k.Exclusive, false, m.lo, m.hi);
    }
    // A key beyond the last row of the view selects that last row.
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
    // Reset starts the key afresh, so the Exclusive flag is carried over by hand; a setting made
    // before FindNearest thus still counts.
    bool excl = k.Exclusive;
    k.Reset(static_cast<size_t>(ds.FieldDefs().Count()));
    k.Exclusive = excl;
    for (size_t i = 0; i < values.size(); ++i) {
        TField* f = m.FieldOfCol(s.Cols[i]);
        // Values are given in index order but stored by column number. A null is stored uncoerced
        // and still marked as assigned, so it takes part in the search as a null key.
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
    // The flag must be set before UpdateRange, which ignores the two range buffers without it.
    // First then moves the cursor into the new view.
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

// Fills both range buffers in index column order and applies them. Both ends take over the
// Exclusive flag of the lookup key. Values beyond the number of index columns are ignored here,
// whereas FillKey reports them as an error, and conversion to the column types is left to
// UpdateRange.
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
    // The link is taken off the old source before the new one is stored, so the detail reacts to
    // the events of one master source at a time.
    if (m.masterSource) m.masterSource->RemoveObserver(&m.masterLink);
    m.masterSource = source;
    if (source) source->AddObserver(&m.masterLink);
    if (Active()) m.MasterChanged(true);
}

void TClientDataSet::SetMasterFields(const std::string& names) {
    if (names == impl_->masterFields) return;
    impl_->masterFields = names;
    // The split names are kept beside the text because MasterChanged and the field-change event go
    // through them on each call; both must be updated together and before MasterChanged runs.
    impl_->masterFieldNames = SplitFieldNames(names);
    if (Active()) impl_->MasterChanged(true);
}

}  // namespace velto
