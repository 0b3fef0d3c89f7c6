// The row storage of the in-memory record set, shared by the data set and the packet writer:
// how a row is laid out (status byte, null bitmap, fixed slots, text out of line), reading,
// writing and comparing one column, and the chunked copy-on-write store. Private to core/data;
// the functions are inline because every search, sort and read of a record runs through them.
#pragma once

#include "core/base/Formats.h"
#include "core/data/DataSet.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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
using TRowIds = std::vector<uint32_t>;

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
