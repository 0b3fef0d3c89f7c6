// The flex file as a record set: line navigation by searching for CR LF, the record-set contract
// over one line at a time, field values in the file's code page and long texts over several
// lines. The schemes are in FlexSchemes.cpp, the file stream and code pages in FlexStream.cpp.
#include "exchange/NlFlexFile.h"

#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/base/Translate.h"
#include "exchange/FlexFileInternal.h"
#include "exchange/Scramble.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace velto {

namespace {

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
    const TCodePageTable& table = FlexCodePageTable(OEM);
    std::string text;
    text.reserve(count + count / 2);
    for (size_t i = 0; i < count; ++i) text += table.Text[bytes[i]];
    return text;
}

// A character the file's code page cannot hold is written as "?".
std::string TNlFlexFile::Encode(std::string_view text) const {
    if (IsAscii(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return std::string(text);
    return FlexEncode(text, OEM);
}

std::string TNlFlexFile::StoredText(std::string_view text) const {
    const std::string bytes = Encode(text);
    return Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The key scrambles the file's bytes, so it is taken in the file's ANSI code page as the other
// installations take it.
std::string TNlFlexFile::FileKey() const {
    const std::string key = EncryptionKey;
    if (IsAscii(reinterpret_cast<const uint8_t*>(key.data()), key.size())) return key;
    return FlexEncode(key, false);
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
    if (TField* f = dataSet.FindField(std::string("0.") + kFlexRecordTypeName)) return f;
    for (const auto& f : dataSet.Fields()) {
        const std::string& name = f->FieldName;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot + 1, std::string::npos, kFlexRecordTypeName) == 0) return f.get();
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
                auto* scheme = new TFlexScheme(schemes_.get(), data.FieldByName(kFlexRecordTypeName).AsString());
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
    // The schemes come first: a format without them is reported as such whatever the file.
    schemes_ = std::make_unique<TFlexSchemes>(this);
    try {
        CreateSchemes();
        FieldDefs().Clear();
        schemes_->AddFieldDefs(FieldDefs());
        for (int s = 0; s < schemes_->Count(); ++s)
            for (int f = 0; f < (*schemes_)[s].Count(); ++f) fieldMap_.push_back(&(*schemes_)[s][f]);
        typeField_ = schemes_->Count() > 0 ? (*schemes_)[0].FindField(kFlexRecordTypeName) : nullptr;
        recordSize_ = schemes_->MaxLength() + 2;

        if (FileName.empty()) RaiseFlexError("FileName missing");
        struct stat st {};
        if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) Abort();
        key_ = FileKey();
        // Data meant to be protected never goes out unscrambled, and the scrambler needs two
        // characters.
        if (!key_.empty() && key_.size() < 2) RaiseFlexError("The scramble key must have at least two characters.");
        if (!key_.empty() && recordSize_ > UINT16_MAX)
            RaiseFlexError(Format("Records longer than %d bytes cannot be scrambled", UINT16_MAX - 2));
    } catch (...) {
        DiscardSchemes();
        throw;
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
    const TFileDescriptor fd(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.Valid()) RaiseFlexError(Format("Cannot create file \"%s\". %s", FileName, std::strerror(errno)));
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
    if (sf.Name != kFlexRecordTypeName) {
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

std::string TNlFlexFile::FieldText(std::string_view name) const {
    const TField* field = FindTypeField(name);
    if (!field || !schemes_) return std::string();
    const int index = field->FieldNo() - 1;
    if (index < 0 || static_cast<size_t>(index) >= fieldMap_.size()) return std::string();
    const TFlexRecord& record = SelectedRecord();
    if (record.Window.empty()) return std::string();
    const TSpan span = SpanOf(*fieldMap_[static_cast<size_t>(index)], record.Window.size());
    const uint8_t* bytes = record.Window.data() + span.Offset;
    return Decode(bytes, TrimmedCount(bytes, span.Count));
}

std::string TNlFlexFile::LineFault() const {
    const TFlexRecord& record = SelectedRecord();
    if (record.Window.empty() || !schemes_) return std::string();
    const int64_t longest = schemes_->MaxLength();
    if (record.LineLength < 0 || record.LineLength > longest)
        return Format(TranslateText("longer than the longest record of its format (%d characters)"), static_cast<int>(longest));
    const uint8_t* bytes = record.Window.data();
    const size_t n = static_cast<size_t>(record.LineLength);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if ((b < 0x20 && b != 1 && b != 2) || b == 0x7F)
            return Format(TranslateText("a control character (byte %d) at position %d"), static_cast<int>(b), static_cast<int>(i + 1));
        if (b < 0x80) continue;
        if (!OEM && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D))
            return Format(TranslateText("byte %d at position %d, which is no character of the code page %s"), static_cast<int>(b),
                          static_cast<int>(i + 1), FlexCodePageName(OEM));
        // A lead byte followed by its continuation bytes: the text was written in UTF-8.
        const size_t follow = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
        if (follow == 0 || i + follow >= n) continue;
        bool utf8 = true;
        for (size_t k = 1; k <= follow && utf8; ++k) utf8 = (bytes[i + k] & 0xC0) == 0x80;
        if (utf8)
            return Format(TranslateText("text in UTF-8 at position %d, not in the code page %s"), static_cast<int>(i + 1),
                          FlexCodePageName(OEM));
    }
    return std::string();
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
            // Cutting a number's digits would write another number: refuse instead. So would an
            // exponent, which a short text of a huge number has and no reader takes as one.
            if (!std::isfinite(number) || text.size() > static_cast<size_t>(std::max(0, sf.Length)) ||
                text.find_first_of("Ee") != std::string::npos)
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
