// Data packets: the records of a client data set as a shareable value, the writer that builds
// one row by row for a provider, and the data set's calls that take or hand out a packet.
#include "core/data/ClientDataSetImpl.h"

#include <algorithm>
#include <cstring>

namespace velto {

using detail::TClientImpl;
using detail::kNoRow;

namespace {

// A chunk of rows with every column null.
std::shared_ptr<detail::TChunk> NewChunk(const detail::TLayout& L) {
    auto ch = std::make_shared<detail::TChunk>();
    ch->Bytes.assign(static_cast<size_t>(detail::kChunkRows) * L.RowSize, 0);
    ch->Strings.resize(static_cast<size_t>(detail::kChunkRows) * static_cast<size_t>(L.StringCount));
    return ch;
}

}  // namespace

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
    if (local == 0) st.Chunks->push_back(NewChunk(L));
    detail::TChunk& ch = *st.Chunks->back();
    ++st.Count;
    row_ = ch.Bytes.data() + static_cast<size_t>(local) * L.RowSize;
    rowText_ = ch.Strings.data() + static_cast<size_t>(local) * static_cast<size_t>(L.StringCount);
    content_->Phys->PushBack(id);
}

void TDataPacketWriter::AppendRows(TDataPacketWriter& other) {
    if (!content_ || !other.content_) DatabaseError("Data packet already finished");
    detail::TRowStore& from = other.content_->Store;
    const detail::TLayout& L = *content_->Store.Layout;
    const size_t strings = static_cast<size_t>(L.StringCount);
    // Whole runs of rows at a time: the rest of this writer's last chunk, then full chunks.
    for (uint32_t id = 0; id < from.Count;) {
        const uint32_t local = content_->Store.Count & (detail::kChunkRows - 1);
        if (local == 0) content_->Store.Chunks->push_back(NewChunk(L));
        detail::TChunk& to = *content_->Store.Chunks->back();
        detail::TChunk& source = *(*from.Chunks)[id >> detail::kChunkShift];
        const uint32_t sourceLocal = id & (detail::kChunkRows - 1);
        const uint32_t n = std::min({detail::kChunkRows - local, detail::kChunkRows - sourceLocal, from.Count - id});
        std::memcpy(to.Bytes.data() + static_cast<size_t>(local) * L.RowSize,
                    source.Bytes.data() + static_cast<size_t>(sourceLocal) * L.RowSize, static_cast<size_t>(n) * L.RowSize);
        for (size_t k = 0; k < static_cast<size_t>(n) * strings; ++k)
            to.Strings[local * strings + k] = std::move(source.Strings[sourceLocal * strings + k]);
        for (uint32_t k = 0; k < n; ++k) content_->Phys->PushBack(content_->Store.Count + k);
        content_->Store.Count += n;
        id += n;
    }
    for (size_t i = 0; i < content_->AutoInc.size() && i < other.content_->AutoInc.size(); ++i)
        content_->AutoInc[i] = std::max(content_->AutoInc[i], other.content_->AutoInc[i]);
    other.content_->Store.Chunks->clear();
    other.content_->Store.Count = 0;
    other.content_->Phys = std::make_shared<detail::TRowOrder>();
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
    auto compare = [&](uint32_t a, uint32_t b, size_t from) {
        for (size_t i = from; i < columns.size(); ++i) {
            int c = detail::CompareCols(L, st.Row(a), st.Row(b), columns[i], false);
            if (c) return c;
        }
        return 0;
    };
    auto order = std::make_shared<detail::TKeyOrder>();
    order->Cols = columns;
    std::vector<uint32_t> phys = content_->Phys->Ids();
    // Rows usually come in key order, or at least in the order of the first key column (a
    // table whose rows were written key by key): one pass finds out; then only runs of an
    // equal first column are sorted by the rest, or else everything is.
    bool sorted = true, firstSorted = true;
    for (size_t i = 1; i < phys.size() && firstSorted; ++i) {
        const int c = compare(phys[i - 1], phys[i], 0);
        if (c == 0) order->Duplicates = true;
        if (c > 0) {
            sorted = false;
            firstSorted = detail::CompareCols(L, st.Row(phys[i - 1]), st.Row(phys[i]), columns[0], false) <= 0;
        }
    }
    if (!sorted) {
        auto less = [&](uint32_t a, uint32_t b) { return compare(a, b, 0) < 0; };
        if (firstSorted) {
            auto lessRest = [&](uint32_t a, uint32_t b) { return compare(a, b, 1) < 0; };
            for (size_t i = 0; i < phys.size();) {
                size_t end = i + 1;
                while (end < phys.size() && detail::CompareCols(L, st.Row(phys[i]), st.Row(phys[end]), columns[0], false) == 0)
                    ++end;
                if (end - i > 1)
                    std::stable_sort(phys.begin() + static_cast<std::ptrdiff_t>(i), phys.begin() + static_cast<std::ptrdiff_t>(end), lessRest);
                i = end;
            }
        } else {
            std::stable_sort(phys.begin(), phys.end(), less);
        }
        order->Duplicates = false;
        for (size_t i = 1; i < phys.size() && !order->Duplicates; ++i) order->Duplicates = compare(phys[i - 1], phys[i], 0) == 0;
        content_->Phys->Assign(phys);
        content_->PhysSorted = false;
    }
    content_->KeyOrder = std::move(order);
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
    c->KeyOrder = m.physKeyOrder;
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
