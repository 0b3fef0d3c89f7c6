// The record buffer of TClientDataSet: creating and emptying the store, and editing, posting,
// inserting and deleting a record, with the reads and writes of field values that go with them.
#include "core/data/ClientDataSetImpl.h"

#include <algorithm>
#include <cstring>

namespace velto {
namespace detail {

void TClientImpl::CreateEmpty(const TFieldDefs& defs) {
    store = TRowStore{};
    store.Layout = std::make_shared<TLayout>(defs);
    store.Chunks = std::make_shared<TChunkTable>();
    store.Count = 0;
    phys = std::make_shared<TRowOrder>();
    indexes.clear();
    log.clear();
    originals.clear();
    autoInc.assign(static_cast<size_t>(defs.Count()), 0);
    physSorted = true;
    physPosValid = false;
    Changed();
}

void TClientImpl::Adopt(const TPacketContent& c) {
    store = c.Store;
    phys = c.Phys;
    indexes = c.Indexes;
    log = c.Log;
    originals = c.Originals;
    autoInc = c.AutoInc;
    physSorted = c.PhysSorted;
    physPosValid = false;
    Changed();
    physKeyOrder = c.KeyOrder;
}

}  // namespace detail

using detail::TClientImpl;
using detail::kNoRow;
using detail::kStatusMask;
using detail::kDead;
using detail::kShadow;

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
    int64_t before = (append || m.insertBefore == kNoRow) ? -1 : m.PhysPosition(m.insertBefore);
    detail::TRowOrder& ph = detail::Unshare(m.phys);
    if (before < 0) {
        ph.PushBack(r);
        if (m.physPosValid) {
            if (m.physPos.size() <= r) m.physPos.resize(static_cast<size_t>(r) + 1, kNoRow);
            m.physPos[r] = static_cast<uint32_t>(ph.size() - 1);
        }
    } else {
        ph.Insert(static_cast<size_t>(before), r);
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

}  // namespace velto
