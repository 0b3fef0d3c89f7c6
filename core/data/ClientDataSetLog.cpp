// The change log of TClientDataSet: original values of changed rows, handing the changes to a
// resolver (ApplyUpdates) and settling failures, merging and reverting them.
#include "core/data/ClientDataSetImpl.h"

#include <algorithm>

namespace velto {
namespace detail {

TVariants TClientImpl::RowValues(uint32_t row) const {
    TVariants out(L().Cols.size());
    for (size_t i = 0; i < out.size(); ++i) ReadCol(L(), store.Row(row), static_cast<int>(i), out[i]);
    return out;
}

TVariants TClientImpl::OriginalValues(uint32_t row) const {
    uint8_t st = store.Status(row) & kStatusMask;
    if (st == static_cast<uint8_t>(TUpdateStatus::usInserted)) return TVariants(L().Cols.size());
    auto it = originals.find(row);
    return RowValues(it != originals.end() ? it->second : row);
}

void TClientImpl::LogRemove(uint32_t row) {
    auto it = std::find(log.begin(), log.end(), row);
    if (it != log.end()) log.erase(it);
}

void TClientImpl::Merge(uint32_t row) {
    uint8_t st = store.Status(row) & kStatusMask;
    originals.erase(row);
    store.SetStatus(row, st == static_cast<uint8_t>(TUpdateStatus::usDeleted) ? kDead : 0);
    LogRemove(row);
}

void TClientImpl::Overwrite(uint32_t row, const TVariants& values) {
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

void TClientImpl::Revert(uint32_t row) {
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

}  // namespace detail

using detail::TClientImpl;
using detail::kNoRow;
using detail::kStatusMask;
using detail::kDead;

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

}  // namespace velto
