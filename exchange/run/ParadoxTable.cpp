// The Paradox reader over the library's record functions. The memo file is read here rather than
// through the library: the library's own memo-file opening overruns its stack on this platform
// and opens the file for writing, and neither may touch an old database.
#include "exchange/run/ParadoxTable.h"

#include "core/base/Formats.h"
#include "core/base/Translate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" {
#include <paradox.h>
}

namespace velto {

namespace {

std::string Tr(const char* text) { return TranslateText(text); }

// Paradox counts days from 1 January of the year 1 (day 1); the program from 30 December 1899.
constexpr double kDayOffset = 693594.0;
constexpr double kMillisecondsPerDay = 86400000.0;

struct TFileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFile = std::unique_ptr<FILE, TFileCloser>;

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

TFieldType TypeOf(char type) {
    switch (type) {
    case pxfAlpha: return TFieldType::ftString;
    case pxfDate: return TFieldType::ftDate;
    case pxfShort: return TFieldType::ftSmallint;
    case pxfLong: return TFieldType::ftInteger;
    case pxfAutoInc: return TFieldType::ftAutoInc;
    case pxfCurrency:
    case pxfNumber:
    case pxfBCD: return TFieldType::ftFloat;
    case pxfLogical: return TFieldType::ftBoolean;
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: return TFieldType::ftMemo;
    case pxfTime:
    case pxfTimestamp: return TFieldType::ftDateTime;
    default: return TFieldType::ftUnknown;
    }
}

std::string WithoutTrailingBlanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

struct TParadoxTable::TImpl {
    std::string fileName;
    TFile file, memoFile;
    pxdoc_t* doc = nullptr;
    std::string lastError;
    std::vector<TParadoxField> fields;
    std::vector<char> types;  // the library's field types
    std::vector<int> offsets;
    std::string codePage;
    bool memoOpened = false;

    static void OnError(pxdoc_t*, int, const char* message, void* data) {
        auto* self = static_cast<TImpl*>(data);
        if (self->lastError.empty()) self->lastError = message ? message : "";
    }

    std::string TakeError(const char* fallback) {
        std::string why = lastError.empty() ? std::string(fallback) : lastError;
        lastError.clear();
        while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
        return why;
    }

    std::string Text(const char* bytes, size_t length) const {
        return WithoutTrailingBlanks(CodePageToUtf8(std::string_view(bytes, length), codePage.c_str()));
    }

    // The memo's bytes from the memo file: `offset` names the 4 KB block and, in its low byte,
    // the slot of a block shared by several memos (255: a block of its own).
    std::string MemoFromFile(uint32_t offset, uint32_t length) {
        if (!memoOpened) {
            memoOpened = true;
            const std::filesystem::path p(fileName);
            const std::string found =
                FindTableFile(p.parent_path().string(), p.stem().string(), ".MB");
            if (!found.empty()) memoFile.reset(std::fopen(found.c_str(), "rb"));
        }
        if (!memoFile) throw EParadoxError(Tr("the memo file is missing"));
        // A protected table's memo blocks are encrypted, and the library offers no way to read
        // them: bytes taken for a memo would be noise.
        if (doc->px_head->px_encryption != 0)
            throw EParadoxError(Tr("its memos are protected by a password and cannot be read"));
        const long block = static_cast<long>(offset & 0xFFFFFF00u);
        const unsigned slot = offset & 0xFFu;
        unsigned char head[12 + 64 * 5];
        if (std::fseek(memoFile.get(), block, SEEK_SET) != 0 ||
            std::fread(head, 1, sizeof head, memoFile.get()) != sizeof head)
            throw EParadoxError(Tr("the memo file is cut short"));
        long start = 0;
        if (slot == 0xFF) {
            if (head[0] != 2 || Le32(head + 3) < length) throw EParadoxError(MemoBlockProblem());
            start = block + 9;
        } else {
            if (head[0] != 3 || slot >= 64) throw EParadoxError(MemoBlockProblem());
            const unsigned char* entry = head + 12 + slot * 5;
            const uint32_t stored = (static_cast<uint32_t>(entry[1]) - 1u) * 16u + entry[4];
            if (entry[1] == 0 || stored != length) throw EParadoxError(MemoBlockProblem());
            start = block + static_cast<long>(entry[0]) * 16;
        }
        std::string bytes(length, '\0');
        if (std::fseek(memoFile.get(), start, SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, length, memoFile.get()) != length)
            throw EParadoxError(Tr("the memo file is cut short"));
        return bytes;
    }

    static std::string MemoBlockProblem() { return Tr("the memo file does not hold the memo"); }

    Variant Value(size_t i, char* data) {
        const int len = fields[i].Size;
        switch (types[i]) {
        case pxfAlpha: {
            char* value = nullptr;
            const int rc = PX_get_data_alpha(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a text is damaged").c_str()));
            if (rc == 0 || !value) return Variant();
            std::string text = Text(value, std::strlen(value));
            doc->free(doc, value);
            return text.empty() ? Variant() : Variant(std::move(text));
        }
        case pxfDate: {
            long day = 0;
            const int rc = PX_get_data_long(doc, data, len, &day);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a date is damaged").c_str()));
            return rc == 0 ? Variant() : Variant::DateTime(static_cast<double>(day) - kDayOffset);
        }
        case pxfShort: {
            short value = 0;
            const int rc = PX_get_data_short(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a number is damaged").c_str()));
            return rc == 0 ? Variant() : Variant(static_cast<int>(value));
        }
        case pxfLong:
        case pxfAutoInc: {
            long value = 0;
            const int rc = PX_get_data_long(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a number is damaged").c_str()));
            return rc == 0 ? Variant() : Variant(value);
        }
        case pxfCurrency:
        case pxfNumber: {
            double value = 0;
            const int rc = PX_get_data_double(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a number is damaged").c_str()));
            return rc == 0 ? Variant() : Variant(value);
        }
        case pxfBCD: {
            char* value = nullptr;
            const int rc = PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a number is damaged").c_str()));
            if (rc == 0 || !value) return Variant();
            const double number = std::strtod(value, nullptr);
            doc->free(doc, value);
            return Variant(number);
        }
        case pxfLogical: {
            char value = 0;
            const int rc = PX_get_data_byte(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a logical value is damaged").c_str()));
            return rc == 0 ? Variant() : Variant(value != 0);
        }
        case pxfTime: {
            long value = 0;
            const int rc = PX_get_data_long(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a time is damaged").c_str()));
            return rc == 0 ? Variant() : Variant::DateTime(static_cast<double>(value) / kMillisecondsPerDay);
        }
        case pxfTimestamp: {
            double value = 0;
            const int rc = PX_get_data_double(doc, data, len, &value);
            if (rc < 0) throw EParadoxError(TakeError(Tr("a time stamp is damaged").c_str()));
            return rc == 0 ? Variant() : Variant::DateTime(value / kMillisecondsPerDay - kDayOffset);
        }
        case pxfMemoBLOb:
        case pxfFmtMemoBLOb: {
            // The record holds the memo's first bytes, then where the whole memo lies in the
            // memo file and its length; a memo that fits is not in the memo file at all.
            if (len < 10) throw EParadoxError(Tr("a memo field is damaged"));
            const auto* tail = reinterpret_cast<const unsigned char*>(data + len - 10);
            const uint32_t offset = Le32(tail);
            const uint32_t length = Le32(tail + 4);
            if (length == 0) return Variant();
            const uint32_t leader = static_cast<uint32_t>(len - 10);
            const std::string bytes = length <= leader ? std::string(data, length) : MemoFromFile(offset, length);
            std::string text = Text(bytes.data(), bytes.size());
            return text.empty() ? Variant() : Variant(std::move(text));
        }
        default: return Variant();
        }
    }
};

TParadoxTable::TParadoxTable(const std::string& fileName) : impl_(std::make_unique<TImpl>()) {
    TImpl& m = *impl_;
    m.fileName = fileName;
    m.file.reset(std::fopen(fileName.c_str(), "rb"));
    if (!m.file) throw EParadoxError(Format(Tr(SParadoxCannotRead), fileName, std::string(std::strerror(errno))));
    m.doc = PX_new3(&TImpl::OnError, nullptr, nullptr, nullptr, impl_.get());
    if (!m.doc) throw EParadoxError(Format(Tr(SParadoxCannotRead), fileName, Tr("out of memory")));
    if (PX_open_fp(m.doc, m.file.get()) < 0 || !m.doc->px_head) {
        const std::string why = m.TakeError(Tr("it is no Paradox table").c_str());
        PX_delete(m.doc);
        m.doc = nullptr;
        throw EParadoxError(Format(Tr(SParadoxCannotRead), fileName, why));
    }
    const pxhead_t& head = *m.doc->px_head;
    m.codePage = "CP" + std::to_string(head.px_doscodepage > 0 ? head.px_doscodepage : 850);
    int offset = 0;
    for (int i = 0; i < head.px_numfields; ++i) {
        const pxfield_t& f = head.px_fields[i];
        m.types.push_back(f.px_ftype);
        m.offsets.push_back(offset);
        std::string name = f.px_fname ? m.Text(f.px_fname, std::strlen(f.px_fname)) : std::string();
        m.fields.push_back({std::move(name), TypeOf(f.px_ftype), f.px_flen});
        offset += f.px_flen;
    }
}

TParadoxTable::~TParadoxTable() {
    if (impl_->doc) {
        // The library's close would flush a table opened for writing; this one never is, and the
        // file pointer stays ours to close.
        PX_close(impl_->doc);
        PX_delete(impl_->doc);
    }
}

const std::string& TParadoxTable::FileName() const { return impl_->fileName; }
const std::vector<TParadoxField>& TParadoxTable::Fields() const { return impl_->fields; }

int TParadoxTable::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < impl_->fields.size(); ++i)
        if (AnsiSameText(impl_->fields[i].Name, name)) return static_cast<int>(i);
    return -1;
}

int TParadoxTable::RecordCount() const { return PX_get_num_records(impl_->doc); }
bool TParadoxTable::Encrypted() const { return impl_->doc->px_head->px_encryption != 0; }
int TParadoxTable::CodePage() const { return std::atoi(impl_->codePage.c_str() + 2); }

std::vector<Variant> TParadoxTable::Record(int n, TFieldProblems* problems) {
    TImpl& m = *impl_;
    std::vector<char> data(static_cast<size_t>(std::max(PX_get_recordsize(m.doc), 1)));
    if (n < 0 || n >= RecordCount() || !PX_get_record(m.doc, n, data.data()))
        throw EParadoxError(Format(Tr(SParadoxRecord), n + 1, m.fileName, m.TakeError(Tr("it lies outside the file").c_str())));
    std::vector<Variant> values;
    values.reserve(m.fields.size());
    for (size_t i = 0; i < m.fields.size(); ++i) {
        std::string why;
        try {
            if (m.offsets[i] + m.fields[i].Size > static_cast<int>(data.size())) throw EParadoxError(Tr("the record is short"));
            values.push_back(m.Value(i, data.data() + m.offsets[i]));
            continue;
        } catch (const EParadoxError& e) {
            why = e.Message();
        } catch (const EConvertError& e) {
            why = e.Message();
        }
        const std::string message =
            Format(Tr(SParadoxRecord), n + 1, m.fileName, Format(Tr(SParadoxField), m.fields[i].Name, why));
        if (!problems) throw EParadoxError(message);
        problems->emplace_back(i, message);
        values.emplace_back();
    }
    return values;
}

std::string FindTableFile(const std::string& folder, const std::string& table, const std::string& ending) {
    std::error_code ec;
    const std::string wanted = table + ending;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (AnsiSameText(name, wanted) && entry.is_regular_file(ec)) return entry.path().string();
    }
    return "";
}

}  // namespace velto
