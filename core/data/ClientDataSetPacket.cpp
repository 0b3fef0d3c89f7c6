// Data packets: the records of a client data set as a shareable value, the writer that builds
// one row by row for a provider, and the data set's calls that take or hand out a packet.
#include "core/data/ClientDataSetImpl.h"

#include <algorithm>
#include <cstring>

namespace velto {

using detail::TClientImpl;
using detail::kNoRow;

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
    content_->Phys = std::make_shared<detail::TRowOrder>();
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
    content_->Phys->PushBack(id);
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
    content_->Phys->PushBack(id);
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
    std::vector<uint32_t> phys = content_->Phys->Ids();
    if (std::is_sorted(phys.begin(), phys.end(), less)) return;
    std::stable_sort(phys.begin(), phys.end(), less);
    content_->Phys->Assign(phys);
    content_->PhysSorted = false;
}

TDataPacket TDataPacketWriter::Finish() {
    TDataPacket p;
    p.content_ = std::move(content_);
    return p;
}

TDataPacket TClientDataSet::ProvidePacket() { DatabaseError("Missing data provider or data packet"); }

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
