// The flex file: schemes and their text encodings, the buffered file stream, line navigation by
// searching for CR LF, and the record-set contract over one line at a time.
#include "exchange/NlFlexFile.h"

#include "core/base/Prompt.h"
#include "exchange/Scramble.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

constexpr char kRecordTypeName[] = "Record type";
const std::string kDefaultDateFormat = "yyyymmdd";

// What a file byte is inside the program: one table per code page, built once through iconv.
struct TCodePageTable {
    std::string Text[256];
    explicit TCodePageTable(const char* codePage) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            Text[b] = CodePageToUtf8(std::string_view(&c, 1), codePage);
        }
    }
};

const char* CodePageName(bool oem) { return oem ? "CP850" : "WINDOWS-1252"; }

const TCodePageTable& CodePageTable(bool oem) {
    if (oem) {
        static const TCodePageTable table(CodePageName(true));
        return table;
    }
    static const TCodePageTable table(CodePageName(false));
    return table;
}

bool IsAscii(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// The bytes of a field inside a window, cut to the window; a layout that reaches outside the
// record (a field past the longest record, a position below 1) reads and writes only its part
// inside.
struct TSpan {
    size_t Offset = 0;
    size_t Count = 0;
};

TSpan SpanOf(const TFlexSchemeField& field, size_t windowSize) {
    int64_t from = static_cast<int64_t>(field.Position) - 1;
    int64_t to = from + std::max(0, field.Length);
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(windowSize));
    if (to <= from) return {};
    return {static_cast<size_t>(from), static_cast<size_t>(to - from)};
}

// Trailing blanks (and the zero bytes past the end of a short final line) are not part of a value.
size_t TrimmedCount(const uint8_t* bytes, size_t count) {
    while (count > 0 && bytes[count - 1] <= ' ') --count;
    return count;
}

std::string_view TrimBlanks(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
    return text.substr(a, b - a);
}

// A decimal integer with an optional sign and surrounding blanks, as a double so that long digit
// runs do not overflow.
bool ParseDecimal(std::string_view text, double& value) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
    value = negative ? -v : v;
    return true;
}

double PowerOf10(int exponent) { return std::pow(10.0, static_cast<double>(exponent)); }

// Length in bytes of the UTF-8 character starting at text[i]; a byte that does not start a valid
// sequence counts alone, as the code-page conversion turns it into one "?".
size_t CharLength(const std::string& text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

void ReplaceChar(std::string& text, char from, char to) { std::replace(text.begin(), text.end(), from, to); }

}  // namespace

// ---- the file stream ----------------------------------------------------------------------------

// The open file with one window of its bytes in memory. Reads are served from the window and
// writes go into it, so that walking and appending lines costs no kernel call per line; the
// window's changed bytes go to the file before another part of the file is loaded, on Flush and
// on Close. The window always holds exactly what the file holds (or will hold) at its place.
class TFlexStream {
public:
    explicit TFlexStream(const TNlFlexFile& owner) : owner_(owner) {}
    ~TFlexStream() { Close(); }
    TFlexStream(const TFlexStream&) = delete;
    TFlexStream& operator=(const TFlexStream&) = delete;

    // Read-only opens share the file with everyone; a writer keeps other writers out.
    bool Open(const std::string& path, bool readOnly) {
        fd_ = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd_ < 0) return false;
        struct stat st {};
        if ((!readOnly && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) || ::fstat(fd_, &st) != 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        size_ = st.st_size;
        start_ = 0;
        length_ = 0;
        return true;
    }

    // Closes the file; changed bytes that cannot be written are lost (the caller flushed first
    // when it could still report the failure).
    void Close() noexcept {
        if (fd_ < 0) return;
        WriteDirty();
        ::close(fd_);
        fd_ = -1;
    }

    int64_t Size() const { return size_; }

    // Copies up to count bytes from offset; fewer at the end of the file.
    size_t Read(int64_t offset, uint8_t* target, size_t count) {
        if (offset < 0 || offset >= size_) return 0;
        const size_t total = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
        size_t done = 0;
        while (done < total) {
            const int64_t at = offset + static_cast<int64_t>(done);
            if (!InWindow(at)) Load(at, false);
            const size_t n = std::min(static_cast<size_t>(start_ + static_cast<int64_t>(length_) - at), total - done);
            std::memcpy(target + done, window_.data() + (at - start_), n);
            done += n;
        }
        return total;
    }

    void Write(int64_t offset, const uint8_t* source, size_t count) {
        const int64_t end = offset + static_cast<int64_t>(count);
        if (length_ == 0 && dirtyFrom_ < 0) start_ = offset;
        if (!(offset >= start_ && offset <= start_ + static_cast<int64_t>(length_) &&
              end <= start_ + static_cast<int64_t>(kCapacity))) {
            Flush();
            length_ = 0;
            start_ = offset;
            if (count > kCapacity) {
                WriteAt(offset, source, count);
                size_ = std::max(size_, end);
                return;
            }
        }
        Reserve(static_cast<size_t>(end - start_));
        std::memcpy(window_.data() + (offset - start_), source, count);
        length_ = std::max(length_, static_cast<size_t>(end - start_));
        dirtyFrom_ = dirtyFrom_ < 0 ? offset : std::min(dirtyFrom_, offset);
        dirtyTo_ = std::max(dirtyTo_, end);
        size_ = std::max(size_, end);
    }

    void Flush() {
        if (!WriteDirty()) owner_.RaiseFlexError("Stream write error");
    }

    // The offset of the CR of the first CR LF at or after offset; -1 when there is none.
    int64_t FindLineEnd(int64_t offset) {
        int64_t at = std::max<int64_t>(offset, 0);
        while (at < size_) {
            if (!InWindow(at)) Load(at, false);
            const uint8_t* base = window_.data() + (at - start_);
            const size_t available = static_cast<size_t>(start_ + static_cast<int64_t>(length_) - at);
            const void* cr = std::memchr(base, '\r', available);
            if (!cr) {
                at += static_cast<int64_t>(available);
                continue;
            }
            const int64_t i = at + (static_cast<const uint8_t*>(cr) - base);
            if (i + 1 >= size_) return -1;
            if (ByteAt(i + 1) == '\n') return i;
            at = i + 1;
        }
        return -1;
    }

    // The offset of the CR of the last CR LF whose LF lies at or before last; -1 when none.
    int64_t FindLineEndBefore(int64_t last) {
        int64_t at = std::min(last, size_ - 1);
        while (at >= 1) {
            if (!InWindow(at)) Load(at, true);
            const uint8_t* base = window_.data();
            const void* lf = memrchr(base, '\n', static_cast<size_t>(at - start_ + 1));
            if (!lf) {
                at = start_ - 1;
                continue;
            }
            const int64_t k = start_ + (static_cast<const uint8_t*>(lf) - base);
            if (k >= 1 && ByteAt(k - 1) == '\r') return k - 1;
            at = k - 1;
        }
        return -1;
    }

    bool EndsWithLineEnd() { return size_ >= 2 && ByteAt(size_ - 2) == '\r' && ByteAt(size_ - 1) == '\n'; }

private:
    static constexpr size_t kCapacity = 256 * 1024;

    // The window grows with what it has to hold, up to its capacity: a small file costs little.
    void Reserve(size_t bytes) {
        if (window_.size() < bytes) window_.resize(std::min(kCapacity, std::max(bytes, 2 * window_.size())));
    }

    bool InWindow(int64_t offset) const {
        return offset >= start_ && offset < start_ + static_cast<int64_t>(length_);
    }

    uint8_t ByteAt(int64_t offset) {
        if (!InWindow(offset)) Load(offset, false);
        return window_[static_cast<size_t>(offset - start_)];
    }

    // Makes the window hold offset: starting there when walking forward, ending there when
    // walking back.
    void Load(int64_t offset, bool backward) {
        Flush();
        start_ = backward ? std::max<int64_t>(0, offset + 1 - static_cast<int64_t>(kCapacity)) : offset;
        length_ = 0;
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kCapacity), size_ - start_));
        Reserve(want);
        while (length_ < want) {
            const ssize_t n = ::pread(fd_, window_.data() + length_, want - length_,
                                      static_cast<off_t>(start_ + static_cast<int64_t>(length_)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            length_ += static_cast<size_t>(n);
        }
        // The file shrank behind our back or cannot be read: stop rather than loop.
        if (!InWindow(offset)) owner_.RaiseFlexError("Stream read error");
    }

    bool WriteAt(int64_t offset, const uint8_t* source, size_t count) {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pwrite(fd_, source + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool WriteDirty() noexcept {
        if (dirtyFrom_ < 0) return true;
        const bool ok = WriteAt(dirtyFrom_, window_.data() + (dirtyFrom_ - start_), static_cast<size_t>(dirtyTo_ - dirtyFrom_));
        dirtyFrom_ = dirtyTo_ = -1;
        return ok;
    }

    const TNlFlexFile& owner_;
    int fd_ = -1;
    int64_t size_ = 0;
    std::vector<uint8_t> window_;
    int64_t start_ = 0;
    size_t length_ = 0;
    int64_t dirtyFrom_ = -1, dirtyTo_ = -1;
};

// ---- TFlexSchemeField ---------------------------------------------------------------------------

TFlexSchemeField::TFlexSchemeField(std::string name, char fieldType, int fieldNumber, int position, int length,
                                   int decimals)
    : Name(std::move(name)),
      FieldType(fieldType),
      FieldNumber(fieldNumber),
      Position(position),
      Length(length),
      Decimals(decimals) {}

TFlexSchemeField::~TFlexSchemeField() {
    if (scheme_) scheme_->Forget(this);
}

const std::string& TFlexSchemeField::RecordType() const {
    static const std::string none;
    return scheme_ ? scheme_->RecordType() : none;
}

const std::string& TFlexSchemeField::DateFormat() const {
    if (scheme_ && scheme_->Owner() && scheme_->Owner()->Owner()) return scheme_->Owner()->Owner()->DateFormat;
    return kDefaultDateFormat;
}

double TFlexSchemeField::ParseNumber(std::string_view text) const {
    const size_t n = text.size();
    const size_t decimals = static_cast<size_t>(std::max(0, Decimals));
    const size_t intLength = n > decimals ? n - decimals : 0;
    double integer = 0;
    if (!ParseDecimal(text.substr(0, intLength), integer)) integer = 0;
    double value = std::fabs(integer);
    if (decimals > 0) {
        double fraction = 0;
        if (ParseDecimal(text.substr(intLength), fraction)) value += std::fabs(fraction) / PowerOf10(static_cast<int>(decimals));
    }
    // The sign stands in front of the digits, also when the integer part holds nothing else
    // ("-45" with two decimals is -0.45).
    const std::string_view t = TrimBlanks(text);
    return !t.empty() && t[0] == '-' ? -value : value;
}

std::string TFlexSchemeField::FormatNumber(double value) const {
    const double scaled = value * PowerOf10(std::max(0, Decimals));
    std::string digits;
    if (std::fabs(scaled) < 1.0e15) {
        digits = IntToStr(RoundToEven(scaled));
    } else {
        // The general format keeps 15 significant digits and writes larger numbers with an
        // exponent (such a number fits no exchange field; doubles this large are whole already).
        TDecimalSeparatorGuard point('.');
        digits = FloatToStr(scaled);
    }
    const size_t width = static_cast<size_t>(std::max(0, Length));
    if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    return digits;
}

namespace {

// Where the year, month and day stand in a date format; the last format asked about is kept, as
// every date of a file is read with the same one.
struct TDateLayout {
    std::string Format;
    size_t Year = std::string::npos, Month = std::string::npos, Day = std::string::npos;
    bool ShortYear = false;
};

const TDateLayout& DateLayoutOf(const std::string& dateFormat) {
    static thread_local TDateLayout layout{"\x01"};
    if (layout.Format != dateFormat) {
        const std::string format = AnsiUpperCase(dateFormat);
        layout.Format = dateFormat;
        layout.Year = format.find("YYYY");
        layout.ShortYear = layout.Year == std::string::npos;
        if (layout.ShortYear) layout.Year = format.find("YY");
        layout.Month = format.find("MM");
        layout.Day = format.find("DD");
    }
    return layout;
}

}  // namespace

TDateTime TFlexSchemeField::ParseDate(std::string_view text) const {
    const TDateLayout& layout = DateLayoutOf(DateFormat());
    // The part of the text under a token of the format; 0 when it is missing or not a number.
    auto part = [&](size_t at, size_t length, bool& present) {
        present = at != std::string::npos && at < text.size();
        if (!present) return 0;
        int32_t v = 0;
        return TryStrToInt(text.substr(at, length), v) ? static_cast<int>(v) : 0;
    };
    bool present = false;
    int year = part(layout.Year, layout.ShortYear ? 2 : 4, present);
    // No pivot window: two-digit years belong to the current century.
    if (present && layout.ShortYear) {
        int y, m, d;
        DecodeDate(Date(), y, m, d);
        year += y / 100 * 100;
    }
    const int month = part(layout.Month, 2, present);
    const int day = part(layout.Day, 2, present);
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

std::string TFlexSchemeField::FormatDate(TDateTime date) const { return FormatDateTime(DateFormat(), date); }

// ---- TFlexScheme --------------------------------------------------------------------------------

TFlexScheme::TFlexScheme(TFlexSchemes* owner, std::string recordType)
    : owner_(owner), recordType_(std::move(recordType)) {
    if (owner_) owner_->schemes_.push_back(this);
}

TFlexScheme::~TFlexScheme() {
    for (TFlexSchemeField* f : fields_) {
        f->scheme_ = nullptr;
        delete f;
    }
    if (owner_) std::erase(owner_->schemes_, this);
}

void TFlexScheme::Forget(TFlexSchemeField* field) {
    std::erase(fields_, field);
    recordLength_ -= field->Length;
}

TFlexSchemeField& TFlexScheme::AddField(std::unique_ptr<TFlexSchemeField> field) {
    if (FindField(field->Name)) {
        const std::string message = "Duplicate field name: " + recordType_ + "." + field->Name;
        if (owner_ && owner_->Owner()) owner_->Owner()->RaiseFlexError(message);
        DatabaseError(message);
    }
    TFlexSchemeField* f = field.release();
    f->scheme_ = this;
    fields_.push_back(f);
    recordLength_ += f->Length;
    return *f;
}

TFlexSchemeField* TFlexScheme::FindField(std::string_view name) const {
    for (TFlexSchemeField* f : fields_)
        if (f->Name == name) return f;
    return nullptr;
}

void TFlexScheme::LoadFromDataSet(TDataSet& data) {
    TField& type = data.FieldByName(kRecordTypeName);
    TField& number = data.FieldByName("Field number");
    TField& name = data.FieldByName("Field name");
    TField& letter = data.FieldByName("Field type");
    TField& position = data.FieldByName("Position");
    TField& length = data.FieldByName("Length");
    TField& decimals = data.FieldByName("Decimals");
    auto integer = [](const TField& f) { return f.IsNull() ? 0 : static_cast<int>(f.AsInteger()); };
    while (!data.Eof() && type.AsString() == recordType_) {
        const std::string letterText = letter.AsString();
        AddField(std::make_unique<TFlexSchemeField>(name.AsString(), letterText.empty() ? '\0' : letterText[0],
                                                    integer(number), integer(position), integer(length),
                                                    integer(decimals)));
        data.Next();
    }
}

void TFlexScheme::LoadFromStrings(const std::vector<std::string>& list) {
    for (const std::string& line : list) {
        if (GetToken(line, 1, ';') != recordType_) continue;
        const std::string letter = GetToken(line, 3, ';');
        AddField(std::make_unique<TFlexSchemeField>(GetToken(line, 2, ';'), letter.empty() ? '\0' : letter[0], 0,
                                                    StrToInt(GetToken(line, 4, ';')), StrToInt(GetToken(line, 5, ';')),
                                                    StrToInt(GetToken(line, 6, ';'))));
    }
}

void TFlexScheme::AddFieldDefs(TFieldDefs& defs) const {
    for (const TFlexSchemeField* f : fields_) {
        TFieldType type = TFieldType::ftUnknown;
        switch (f->FieldType) {
        case 'A': type = TFieldType::ftString; break;
        case 'D': type = TFieldType::ftDate; break;
        case 'L': type = TFieldType::ftBoolean; break;
        case 'N': type = TFieldType::ftFloat; break;
        default: break;
        }
        defs.Add(recordType_ + "." + f->Name, type, type == TFieldType::ftString ? std::max(0, f->Length) : 0);
    }
}

// ---- TFlexSchemes -------------------------------------------------------------------------------

TFlexSchemes::~TFlexSchemes() {
    while (!schemes_.empty()) delete schemes_.back();
}

TFlexScheme* TFlexSchemes::FindScheme(std::string_view recordType) const {
    for (TFlexScheme* s : schemes_)
        if (s->RecordType() == recordType) return s;
    return nullptr;
}

TFlexSchemeField* TFlexSchemes::SchemeFieldOf(const TField& field) const {
    int index = field.FieldNo() - 1;
    if (index < 0) return nullptr;
    for (TFlexScheme* s : schemes_) {
        if (index < s->Count()) return &s->Fields(index);
        index -= s->Count();
    }
    return nullptr;
}

void TFlexSchemes::AddFieldDefs(TFieldDefs& defs) const {
    for (const TFlexScheme* s : schemes_) s->AddFieldDefs(defs);
}

int TFlexSchemes::MaxLength() const {
    int longest = 0;
    for (const TFlexScheme* s : schemes_) longest = std::max(longest, s->RecordLength());
    return longest;
}

// ---- TNlFlexFile: properties and helpers --------------------------------------------------------

TNlFlexFile::TNlFlexFile(TComponent* owner) : TDataSet(owner) {}

TNlFlexFile::~TNlFlexFile() { CloseForDestroy(); }

void TNlFlexFile::SetSchemeData(TDataSet* data) {
    schemeData_ = data;
    schemeList_.reset();
}

std::vector<std::string>& TNlFlexFile::SchemeList() {
    if (!schemeList_) schemeList_ = std::make_unique<std::vector<std::string>>();
    return *schemeList_;
}

void TNlFlexFile::SetSchemeList(std::vector<std::string> list) {
    schemeData_ = nullptr;
    schemeList_ = std::make_unique<std::vector<std::string>>(std::move(list));
}

void TNlFlexFile::RaiseFlexError(const std::string& message) const {
    throw EDatabaseError(Name + ": " + ClassName() + "\r\n" + message + "\r\n" + FileName);
}

std::string TNlFlexFile::NotEditingMessage() const {
    const std::string message = schemes_ ? "Not in edit mode" : "Schemes unassigned";
    return Name + ": " + ClassName() + "\r\n" + message + "\r\n" + FileName;
}

std::string TNlFlexFile::Decode(const uint8_t* bytes, size_t count) const {
    if (IsAscii(bytes, count)) return std::string(reinterpret_cast<const char*>(bytes), count);
    const TCodePageTable& table = CodePageTable(OEM);
    std::string text;
    text.reserve(count + count / 2);
    for (size_t i = 0; i < count; ++i) text += table.Text[bytes[i]];
    return text;
}

// A character the file's code page cannot hold is written as "?".
std::string TNlFlexFile::Encode(std::string_view text) const {
    if (IsAscii(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return std::string(text);
    return Utf8ToCodePage(text, CodePageName(OEM));
}

// The key scrambles the file's bytes, so it is taken in the file's ANSI code page as the other
// installations take it.
std::string TNlFlexFile::FileKey() const {
    const std::string key = EncryptionKey;
    if (IsAscii(reinterpret_cast<const uint8_t*>(key.data()), key.size())) return key;
    return Utf8ToCodePage(key, CodePageName(false));
}

const TFlexRecord& TNlFlexFile::SelectedRecord() const {
    switch (BufferState()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: return edit_;
    default: return active_;
    }
}

const std::string& TNlFlexFile::RecordTypeOf(const TFlexRecord& record) const {
    if (!record.TypeKnown) {
        if (!typeField_) {
            record.Type = "0";
        } else {
            const TSpan span = SpanOf(*typeField_, record.Window.size());
            const uint8_t* bytes = record.Window.data() + span.Offset;
            record.Type = Decode(bytes, TrimmedCount(bytes, span.Count));
        }
        record.TypeKnown = true;
    }
    return record.Type;
}

const TFlexScheme* TNlFlexFile::SchemeOf(const TFlexRecord& record) const {
    return schemes_ ? schemes_->FindScheme(RecordTypeOf(record)) : nullptr;
}

std::string TNlFlexFile::RecordType() const {
    if (!schemes_) return std::string();
    return RecordTypeOf(SelectedRecord());
}

TFlexScheme* TNlFlexFile::CurrentScheme() const {
    return schemes_ ? schemes_->FindScheme(RecordType()) : nullptr;
}

TField* TNlFlexFile::FindTypeField(std::string_view name) const {
    return FindField(RecordType() + "." + std::string(name));
}

TField& TNlFlexFile::TypeFieldByName(std::string_view name) const {
    return FieldByName(RecordType() + "." + std::string(name));
}

TField* TNlFlexFile::FindRecordTypeField(TDataSet& dataSet) {
    if (auto* flex = dynamic_cast<TNlFlexFile*>(&dataSet); flex && flex->recordTypeField_) return *flex->recordTypeField_;
    if (TField* f = dataSet.FindField(std::string("0.") + kRecordTypeName)) return f;
    for (const auto& f : dataSet.Fields()) {
        const std::string& name = f->FieldName;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot + 1, std::string::npos, kRecordTypeName) == 0) return f.get();
    }
    return nullptr;
}

void TNlFlexFile::SetRecordType(TDataSet& dataSet, const std::string& recordType) {
    if (TField* f = FindRecordTypeField(dataSet)) f->SetAsString(recordType);
}

// ---- opening and closing ------------------------------------------------------------------------

void TNlFlexFile::CreateSchemes() {
    if (schemeData_) {
        TDataSet& data = *schemeData_;
        data.DisableControls();
        const TBookmark mark = data.GetBookmark();
        auto restore = [&] {
            if (mark.Assigned) {
                try {
                    data.GotoBookmark(mark);
                } catch (const Exception&) {
                    // The row remembered is gone; the data set stays where the loading left it.
                }
            }
            data.EnableControls();
        };
        try {
            data.First();
            if (data.Eof()) RaiseFlexError("No records in SchemeData");
            while (!data.Eof()) {
                auto* scheme = new TFlexScheme(schemes_.get(), data.FieldByName(kRecordTypeName).AsString());
                scheme->LoadFromDataSet(data);
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
        return;
    }
    const std::vector<std::string>& list = SchemeList();
    if (list.empty()) RaiseFlexError("No items in SchemeList");
    std::string previous;
    for (const std::string& line : list) {
        std::string type = GetToken(line, 1, ';');
        if (type != previous) {
            auto* scheme = new TFlexScheme(schemes_.get(), type);
            scheme->LoadFromStrings(list);
        }
        previous = std::move(type);
    }
}

void TNlFlexFile::AfterFieldsCreated() { recordTypeField_ = FindRecordTypeField(*this); }

void TNlFlexFile::BeforeFieldsDestroyed() { recordTypeField_.reset(); }

void TNlFlexFile::DiscardSchemes() {
    recordTypeField_.reset();
    fieldMap_.clear();
    typeField_ = nullptr;
    schemes_.reset();
    FieldDefs().Clear();
}

void TNlFlexFile::InternalOpen() {
    recordCounter_ = 0;
    currentLine_ = -1;
    position_ = 0;
    if (FileName.empty()) RaiseFlexError("FileName missing");
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) Abort();
    key_ = FileKey();
    // Data meant to be protected never goes out unscrambled, and the scrambler needs two characters.
    if (!key_.empty() && key_.size() < 2) RaiseFlexError("The scramble key must have at least two characters.");

    schemes_ = std::make_unique<TFlexSchemes>(this);
    try {
        CreateSchemes();
    } catch (...) {
        DiscardSchemes();
        throw;
    }
    FieldDefs().Clear();
    schemes_->AddFieldDefs(FieldDefs());
    for (int s = 0; s < schemes_->Count(); ++s)
        for (int f = 0; f < (*schemes_)[s].Count(); ++f) fieldMap_.push_back(&(*schemes_)[s][f]);
    typeField_ = schemes_->Count() > 0 ? (*schemes_)[0].FindField(kRecordTypeName) : nullptr;
    recordSize_ = schemes_->MaxLength() + 2;
    if (!key_.empty() && recordSize_ > UINT16_MAX) {
        DiscardSchemes();
        RaiseFlexError(Format("Records longer than %d bytes cannot be scrambled", UINT16_MAX - 2));
    }
    active_ = TFlexRecord{};
    edit_ = TFlexRecord{};
    scratch_ = TFlexRecord{};

    stream_ = std::make_unique<TFlexStream>(*this);
    if (!stream_->Open(FileName, ReadOnly)) {
        stream_.reset();
        DiscardSchemes();
        RaiseFlexError("Unable to open file");
    }
}

void TNlFlexFile::InternalClose() {
    if (stream_) stream_->Close();
    stream_.reset();
    DiscardSchemes();
    active_ = TFlexRecord{};
    edit_ = TFlexRecord{};
    scratch_ = TFlexRecord{};
    recordCounter_ = 0;
    currentLine_ = -1;
}

void TNlFlexFile::SetActive(bool active) {
    // What was posted must reach the file, or the close fails and says so.
    if (!active && Active() && stream_) FlushBuffers();
    TDataSet::SetActive(active);
}

void TNlFlexFile::FlushBuffers() {
    if (stream_) stream_->Flush();
}

void TNlFlexFile::CreateEmptyFile() {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseFlexError(Format("Cannot create file \"%s\". %s", FileName, std::strerror(errno)));
    ::close(fd);
}

// ---- lines ----------------------------------------------------------------------------------------

void TNlFlexFile::SkipLines(int count) {
    for (; count > 0; --count) {
        const int64_t end = stream_->FindLineEnd(position_);
        position_ = end < 0 ? stream_->Size() : end + 2;
    }
    for (; count < 0; ++count) {
        // The previous line ends with the CR LF just before the current line; the one before
        // that CR LF ends the line before it.
        const int64_t last = position_ - 3;
        const int64_t end = last >= 1 ? stream_->FindLineEndBefore(last) : -1;
        position_ = end < 0 ? 0 : end + 2;
    }
}

bool TNlFlexFile::ReadRecord(TFlexRecord& buffer) {
    currentLine_ = position_;
    buffer.Window.assign(static_cast<size_t>(recordSize_), 0);
    const size_t got = stream_->Read(position_, buffer.Window.data(), buffer.Window.size());
    buffer.LineLength = -1;
    for (size_t i = 0; i + 1 < got; ++i) {
        if (buffer.Window[i] == '\r' && buffer.Window[i + 1] == '\n') {
            buffer.LineLength = static_cast<int64_t>(i);
            break;
        }
    }
    if (buffer.LineLength < 0 && got < buffer.Window.size()) buffer.LineLength = static_cast<int64_t>(got);
    // Only the bytes read are unscrambled: the zeros past the end of the file stay zeros.
    if (!key_.empty() && got > 0) ScrambleBuffer(buffer.Window.data(), static_cast<uint16_t>(got), key_, "\r\n");
    buffer.Line = position_;
    buffer.Inserted = false;
    buffer.TypeKnown = false;
    return got > 2;
}

bool TNlFlexFile::WriteRecord(TFlexRecord& buffer) {
    CheckActive();
    currentLine_ = position_;
    const TFlexScheme* scheme = SchemeOf(buffer);
    if (!scheme) RaiseFlexError(Format("No scheme for record type '%s'", RecordTypeOf(buffer)));
    const size_t length = static_cast<size_t>(std::clamp(scheme->RecordLength(), 0, recordSize_ - 2));
    std::vector<uint8_t>& line = lineOut_;
    line.assign(buffer.Window.begin(), buffer.Window.begin() + static_cast<std::ptrdiff_t>(length));
    // The CR LF is never scrambled, so the line structure survives a wrong key.
    if (!key_.empty() && length > 0) ScrambleBuffer(line.data(), static_cast<uint16_t>(length), key_, "\r\n");
    line.push_back('\r');
    line.push_back('\n');
    stream_->Write(position_, line.data(), line.size());
    return true;
}

// ---- the record-set contract ----------------------------------------------------------------------

void TNlFlexFile::InternalFirst() {
    recordCounter_ = 0;
    currentLine_ = -1;
}

void TNlFlexFile::MoveToEnd() {
    const int64_t size = stream_->Size();
    const bool nearEnd = currentLine_ >= 0 && currentLine_ < size && currentLine_ >= size - recordSize_;
    recordCounter_ = nearEnd ? recordCounter_ + 1 : GetRecordCount() + 1;
    position_ = currentLine_ = size;
}

void TNlFlexFile::InternalLast() { MoveToEnd(); }

TGetResult TNlFlexFile::GetRecord(TGetMode mode) {
    const int64_t savedLine = currentLine_;
    const int savedCounter = recordCounter_;
    auto fail = [&](TGetResult result) {
        currentLine_ = savedLine;
        recordCounter_ = savedCounter;
        return result;
    };
    try {
        switch (mode) {
        case TGetMode::gmCurrent:
            if (currentLine_ < 0) return TGetResult::grBOF;
            position_ = currentLine_;
            if (!ReadRecord(scratch_)) return fail(TGetResult::grEOF);
            break;
        case TGetMode::gmNext:
            if (currentLine_ < 0) {
                position_ = 0;
            } else {
                position_ = currentLine_;
                SkipLines(1);
            }
            if (!ReadRecord(scratch_)) return fail(TGetResult::grEOF);
            ++recordCounter_;
            break;
        case TGetMode::gmPrior: {
            if (currentLine_ <= 0) return TGetResult::grBOF;
            position_ = currentLine_;
            // A last line of 2 bytes or fewer is not a record going forward either.
            bool read = false;
            while (!read && position_ > 0) {
                SkipLines(-1);
                read = ReadRecord(scratch_);
            }
            if (!read) return fail(TGetResult::grBOF);
            --recordCounter_;
            break;
        }
        }
    } catch (const EAbort&) {
        fail(TGetResult::grError);
        throw;
    } catch (const Exception& e) {
        ShowError(e.Message());
        return fail(TGetResult::grError);
    }
    scratch_.RecNo = recordCounter_;
    std::swap(active_, scratch_);
    return TGetResult::grOK;
}

void TNlFlexFile::InternalInitRecord(bool /*append*/) {
    edit_.Window.assign(static_cast<size_t>(recordSize_), ' ');
    edit_.Line = -1;
    edit_.RecNo = -1;
    edit_.LineLength = -1;
    edit_.Inserted = true;
    edit_.TypeKnown = false;
}

void TNlFlexFile::InternalEdit() { edit_ = active_; }

void TNlFlexFile::InternalPost() {
    const TFlexScheme* scheme = SchemeOf(edit_);
    if (!scheme) RaiseFlexError(Format("No scheme for record type '%s'", RecordTypeOf(edit_)));
    // Rewriting a line with another length would overwrite the next line or leave part of this
    // one behind as a line of its own.
    if (active_.LineLength != scheme->RecordLength())
        RaiseFlexError(Format("Record type '%s' does not fit the line being edited", RecordTypeOf(edit_)));
    position_ = active_.Line;
    WriteRecord(edit_);
}

// A new record always becomes the last line, whatever the cursor's place.
void TNlFlexFile::InternalAddRecord(bool /*append*/) {
    if (!SchemeOf(edit_)) RaiseFlexError(Format("No scheme for record type '%s'", RecordTypeOf(edit_)));
    MoveToEnd();
    // A last line without its CR LF gets one first, or the new line would run on from it.
    if (position_ > 0 && !stream_->EndsWithLineEnd()) {
        static const uint8_t lineEnd[2] = {'\r', '\n'};
        stream_->Write(position_, lineEnd, 2);
        position_ = currentLine_ = stream_->Size();
    }
    WriteRecord(edit_);
}

TBookmark TNlFlexFile::InternalGetBookmark() const {
    TBookmark b;
    if (active_.Line < 0) return b;
    b.Position = active_.Line;
    b.Tag = active_.RecNo;
    b.Assigned = true;
    return b;
}

void TNlFlexFile::InternalGotoBookmark(const TBookmark& bookmark) {
    currentLine_ = bookmark.Assigned && bookmark.Position >= 0 ? bookmark.Position : -1;
    recordCounter_ = static_cast<int>(bookmark.Tag);
}

int TNlFlexFile::GetRecordCount() const {
    if (!stream_ || recordSize_ <= 0) return 0;
    return static_cast<int>(stream_->Size() / recordSize_);
}

int TNlFlexFile::GetRecNo() const { return SelectedRecord().RecNo; }

// ---- field values ---------------------------------------------------------------------------------

bool TNlFlexFile::GetFieldData(const TField& field, Variant& value) const {
    value = Variant();
    const int index = field.FieldNo() - 1;
    if (!schemes_ || index < 0 || static_cast<size_t>(index) >= fieldMap_.size()) return false;
    const TFlexSchemeField& sf = *fieldMap_[static_cast<size_t>(index)];
    const TFlexRecord& record = SelectedRecord();
    if (record.Window.empty()) return false;
    if (sf.Name != kRecordTypeName) {
        // A field belongs to the lines whose record type begins its own record type.
        const std::string& lineType = RecordTypeOf(record);
        const std::string& fieldType = sf.RecordType();
        if (fieldType.size() < lineType.size() || fieldType.compare(0, lineType.size(), lineType) != 0) return false;
    }
    const TSpan span = SpanOf(sf, record.Window.size());
    const uint8_t* bytes = record.Window.data() + span.Offset;
    const size_t count = TrimmedCount(bytes, span.Count);
    if (count == 0) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    switch (field.DataType()) {
    case TFieldType::ftString: value = Variant(Decode(bytes, count)); break;
    case TFieldType::ftBoolean: value = Variant(text[0] == 'T' || text[0] == 'Y' || text[0] == 't' || text[0] == 'y'); break;
    case TFieldType::ftFloat: value = Variant(sf.ParseNumber(text)); break;
    case TFieldType::ftDate: value = Variant::DateTime(sf.ParseDate(text)); break;
    default: return false;
    }
    return true;
}

void TNlFlexFile::SetFieldData(TField& field, const Variant& value) {
    if (!schemes_) RaiseFlexError("Schemes unassigned");
    const int index = field.FieldNo() - 1;
    if (index < 0 || static_cast<size_t>(index) >= fieldMap_.size()) return;
    const TFlexSchemeField& sf = *fieldMap_[static_cast<size_t>(index)];
    std::string text;
    if (!value.IsNull()) {
        switch (field.DataType()) {
        case TFieldType::ftString: text = Encode(value.AsString()); break;
        case TFieldType::ftBoolean: text = value.AsBoolean() ? "T" : "F"; break;
        case TFieldType::ftFloat: {
            const double number = value.AsFloat();
            text = sf.FormatNumber(number);
            // Cutting a number's digits would write another number: refuse instead.
            if (!std::isfinite(number) || text.size() > static_cast<size_t>(std::max(0, sf.Length)))
                RaiseFlexError(Format("Value %s does not fit in field %s", FloatToStr(number), field.FieldName));
            break;
        }
        case TFieldType::ftDate: text = Encode(sf.FormatDate(value.AsDateTime())); break;
        default: break;
        }
    }
    const TSpan span = SpanOf(sf, edit_.Window.size());
    if (span.Count == 0) return;
    uint8_t* target = edit_.Window.data() + span.Offset;
    std::memset(target, ' ', span.Count);
    std::memcpy(target, text.data(), std::min(text.size(), span.Count));
    edit_.TypeKnown = false;
}

// ---- long texts -----------------------------------------------------------------------------------

void TNlFlexFile::WriteLongText(const std::string& recordType, const std::string& fieldName, const std::string& text) {
    std::string rest = text;
    ReplaceChar(rest, '\n', '\x02');
    ReplaceChar(rest, '\r', '\x01');
    if (rest.empty()) return;
    TField& field = FieldByName(recordType + "." + fieldName);
    // Each line carries size - 1 characters and the closing "\"; a shorter field carries nothing.
    if (field.Size() < 2) RaiseFlexError(Format("Field %s is too short for long texts", field.FieldName));
    const size_t perLine = static_cast<size_t>(field.Size() - 1);
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = at;
        for (size_t n = 0; n < perLine && end < rest.size(); ++n) end += CharLength(rest, end);
        Append();
        SetRecordType(*this, recordType);
        field.SetAsString(rest.substr(at, end - at) + "\\");
        Post();
        at = end;
    }
}

std::string TNlFlexFile::ReadLongText(std::string_view fieldName) {
    const std::string startType = RecordType();
    TField& field = TypeFieldByName(fieldName);
    std::string text;
    while (!Eof() && RecordType() == startType) {
        std::string part = field.AsString();
        if (!part.empty()) {
            size_t last = part.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(part[last]) & 0xC0) == 0x80) --last;
            part.erase(last);
        }
        text += part;
        Next();
    }
    ReplaceChar(text, '\x01', '\r');
    ReplaceChar(text, '\x02', '\n');
    return text;
}

}  // namespace velto
