// The in-memory record set's life and cursor: opening from a packet or provider, closing,
// moving over the view, bookmarks, record numbers under a filter, refreshing, and searching
// (Locate, Lookup, fast reads of the view). Rows, indexes, the change log and packets have
// their own files; ClientDataSetImpl.h holds the state they share.
#include "core/data/ClientDataSet.h"

#include "core/data/ClientDataSetImpl.h"
#include "core/data/DataSource.h"

#include <algorithm>
#include <functional>

namespace velto {

using detail::TClientImpl;
using detail::kNoRow;

// ---- TClientDataSet ---------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner), impl_(std::make_unique<TClientImpl>(*this)) {}

TClientDataSet::~TClientDataSet() {
    CloseForDestroy();
    if (impl_->masterSource) impl_->masterSource->RemoveObserver(&impl_->masterLink);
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
    const detail::TRowOrder& order = m.Order();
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
    if (m.hi <= m.lo) return;
    m.Order().ForEach(static_cast<size_t>(m.lo), static_cast<size_t>(m.hi), [&](uint32_t id) {
        const detail::TRowRef r = m.store.Row(id);
        for (size_t i = 0; i < cols.size(); ++i) detail::ReadCol(m.L(), r, cols[i], row[i]);
        visit(row);
    });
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

}  // namespace velto
