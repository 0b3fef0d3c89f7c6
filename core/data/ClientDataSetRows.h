// The row storage of the in-memory record set, shared by the data set and the packet writer:
// how a row is laid out (status byte, null bitmap, fixed slots, text out of line), reading,
// writing and comparing one column, and the chunked copy-on-write store. Private to core/data;
// the functions are inline because every search, sort and read of a record runs through them.
#pragma once

#include "core/base/Formats.h"
#include "core/data/DataSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::detail {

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

inline bool ColHas(const TLayout& L, const uint8_t* b, int col) {
    return (b[L.NullOffset + static_cast<uint32_t>(col) / 8] >> (col % 8)) & 1;
}

inline bool ReadCol(const TLayout& L, TRowRef r, int col, Variant& out) {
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

inline void WriteCol(const TLayout& L, TMutRowRef r, int col, const Variant& v) {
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

inline int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

inline int CompareStrings(const std::string& a, const std::string& b, bool ci) {
    return Sign(ci ? AnsiCompareText(a, b) : AnsiCompareStr(a, b));
}

inline double FixedAsDouble(const TColumn& c, const uint8_t* p) {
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

inline int CompareCols(const TLayout& L, TRowRef a, TRowRef b, int col, bool ci) {
    bool ha = ColHas(L, a.B, col), hb = ColHas(L, b.B, col);
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    const TColumn& c = L.Cols[static_cast<size_t>(col)];
    if (c.StrOrdinal >= 0) return CompareStrings(a.S[c.StrOrdinal], b.S[c.StrOrdinal], ci);
    double x = FixedAsDouble(c, a.B + c.Offset), y = FixedAsDouble(c, b.B + c.Offset);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares a row's column with a key value already of the column's type; with `partial`
// text compares only over the key's length.
inline int CompareColKey(const TLayout& L, TRowRef a, int col, const Variant& key, bool ci, bool partial) {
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

// An order of row ids (insertion order or an index), optionally with a number key per entry, in
// blocks of at most kOrderBlock * 2 entries shared copy-on-write: inserting or removing an entry
// moves the entries of one block only, and the first write after a copy of the order copies the
// table of block pointers and that one block, never the whole order. Positions are counted over
// the whole order; reaching one costs a shift while every block but the last is full (as after a
// bulk build), else a binary search over the block starts.
class TRowOrder {
public:
    static constexpr size_t kOrderShift = 12;
    static constexpr size_t kOrderBlock = size_t{1} << kOrderShift;

    explicit TRowOrder(bool withKeys = false) : keys_(withKeys) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool HasKeys() const { return keys_; }

    uint32_t operator[](size_t pos) const {
        const auto [b, i] = Locate(pos);
        return blocks_[b]->Ids[i];
    }
    double KeyAt(size_t pos) const {
        const auto [b, i] = Locate(pos);
        return blocks_[b]->Keys[i];
    }

    // Replaces the whole order (keys only when the order has them, one per id).
    void Assign(const std::vector<uint32_t>& ids, const std::vector<double>& keys = {}) {
        blocks_.clear();
        starts_.clear();
        for (size_t at = 0; at < ids.size(); at += kOrderBlock) {
            const size_t end = std::min(ids.size(), at + kOrderBlock);
            auto block = std::make_shared<TBlock>();
            block->Ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(end));
            if (keys_)
                block->Keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(at), keys.begin() + static_cast<std::ptrdiff_t>(end));
            starts_.push_back(at);
            blocks_.push_back(std::move(block));
        }
        size_ = ids.size();
        uniform_ = true;
    }
    std::vector<uint32_t> Ids() const {
        std::vector<uint32_t> out;
        out.reserve(size_);
        for (const auto& b : blocks_) out.insert(out.end(), b->Ids.begin(), b->Ids.end());
        return out;
    }

    void PushBack(uint32_t id, double key = 0) {
        if (blocks_.empty() || blocks_.back()->Ids.size() >= kOrderBlock) {
            auto block = std::make_shared<TBlock>();
            block->Ids.reserve(kOrderBlock);
            if (keys_) block->Keys.reserve(kOrderBlock);
            starts_.push_back(size_);
            blocks_.push_back(std::move(block));
        }
        TBlock& block = Mutable(blocks_.size() - 1);
        block.Ids.push_back(id);
        if (keys_) block.Keys.push_back(key);
        ++size_;
    }
    void Insert(size_t pos, uint32_t id, double key = 0) {
        if (pos >= size_) {
            PushBack(id, key);
            return;
        }
        const auto [b, i] = Locate(pos);
        TBlock& block = Mutable(b);
        block.Ids.insert(block.Ids.begin() + static_cast<std::ptrdiff_t>(i), id);
        if (keys_) block.Keys.insert(block.Keys.begin() + static_cast<std::ptrdiff_t>(i), key);
        ++size_;
        for (size_t k = b + 1; k < starts_.size(); ++k) ++starts_[k];
        if (b + 1 != blocks_.size() || block.Ids.size() > kOrderBlock) uniform_ = false;
        if (block.Ids.size() >= 2 * kOrderBlock) Split(b);
    }
    void Erase(size_t pos) {
        const auto [b, i] = Locate(pos);
        TBlock& block = Mutable(b);
        block.Ids.erase(block.Ids.begin() + static_cast<std::ptrdiff_t>(i));
        if (keys_) block.Keys.erase(block.Keys.begin() + static_cast<std::ptrdiff_t>(i));
        --size_;
        for (size_t k = b + 1; k < starts_.size(); ++k) --starts_[k];
        if (b + 1 != blocks_.size()) uniform_ = false;
        if (block.Ids.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
        }
    }

    // The first position in [from, to) whose id fails `pred`, where pred holds for a prefix of the
    // range (std::partition_point over positions): a binary search over the blocks, then inside one.
    template <class Pred>
    size_t PartitionPoint(size_t from, size_t to, Pred pred) const {
        return Partition(from, to, [&](const TBlock& b, size_t i) { return pred(b.Ids[i]); });
    }
    // The same over the keys.
    template <class Pred>
    size_t KeyPartitionPoint(size_t from, size_t to, Pred pred) const {
        return Partition(from, to, [&](const TBlock& b, size_t i) { return pred(b.Keys[i]); });
    }
    // Calls visit(id) for the positions [from, to) in order.
    template <class Visit>
    void ForEach(size_t from, size_t to, Visit visit) const {
        if (from >= to) return;
        auto [b, i] = Locate(from);
        for (size_t left = to - from; left > 0; ++b, i = 0) {
            const std::vector<uint32_t>& ids = blocks_[b]->Ids;
            const size_t n = std::min(left, ids.size() - i);
            for (size_t k = 0; k < n; ++k) visit(ids[i + k]);
            left -= n;
        }
    }

private:
    struct TBlock {
        std::vector<uint32_t> Ids;
        std::vector<double> Keys;
    };

    std::pair<size_t, size_t> Locate(size_t pos) const {
        if (uniform_) return {pos >> kOrderShift, pos & (kOrderBlock - 1)};
        const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
        return {b, pos - starts_[b]};
    }
    TBlock& Mutable(size_t b) {
        std::shared_ptr<TBlock>& block = blocks_[b];
        if (block.use_count() > 1) block = std::make_shared<TBlock>(*block);
        return *block;
    }
    void Split(size_t b) {
        TBlock& block = *blocks_[b];
        const size_t half = block.Ids.size() / 2;
        auto tail = std::make_shared<TBlock>();
        tail->Ids.assign(block.Ids.begin() + static_cast<std::ptrdiff_t>(half), block.Ids.end());
        block.Ids.resize(half);
        if (keys_) {
            tail->Keys.assign(block.Keys.begin() + static_cast<std::ptrdiff_t>(half), block.Keys.end());
            block.Keys.resize(half);
        }
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
        starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b) + 1, starts_[b] + half);
    }
    template <class Test>
    size_t Partition(size_t from, size_t to, Test test) const {
        if (from >= to) return from;
        const auto [bf, of] = Locate(from);
        const auto [bl, ol] = Locate(to - 1);
        if (test(*blocks_[bl], ol)) return to;
        // The first block whose last entry in the range fails, then the first entry there.
        size_t lo = bf, hi = bl;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (test(*blocks_[mid], blocks_[mid]->Ids.size() - 1))
                lo = mid + 1;
            else
                hi = mid;
        }
        const TBlock& block = *blocks_[lo];
        size_t first = lo == bf ? of : 0, last = lo == bl ? ol : block.Ids.size() - 1;
        while (first < last) {
            const size_t mid = first + (last - first) / 2;
            if (test(block, mid))
                first = mid + 1;
            else
                last = mid;
        }
        return starts_[lo] + first;
    }

    std::vector<std::shared_ptr<TBlock>> blocks_;
    std::vector<size_t> starts_;
    size_t size_ = 0;
    bool keys_ = false;
    bool uniform_ = true;
};

template <class T>
inline T& Unshare(std::shared_ptr<T>& p) {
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

}  // namespace velto::detail
