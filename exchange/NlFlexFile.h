// TNlFlexFile: a record set whose storage is a text file of fixed-position lines, the format in
// which installations exchange patient data. Each line is one record of its record type's length
// followed by CR LF; the layout of every record type is a scheme (TFlexScheme) of fields
// (TFlexSchemeField) loaded from scheme rows (SchemeData) or scheme strings (SchemeList). Files
// written here are read by other installations, old and new, so the byte layout is the contract:
// field positions and lengths count bytes of the file's code page (Windows-1252, or CP850 with
// OEM), records may be scrambled with a key, numbers are right-aligned digits with implied
// decimals and dates follow DateFormat.
//
// The cursor is a byte offset: moving forward and back searches the file for line ends, bookmarks
// are line offsets, and record numbers are estimates (file size / record size) as the format has
// no index. Lines are never removed or inserted between others: new records go to the end, edits
// rewrite a line in place.
//
// The file is read and written through one buffer (no byte-at-a-time kernel calls). Written lines
// reach the file when the buffer fills, on FlushBuffers and when the data set closes; a second
// data set reading the same file should open it after the writer has closed or flushed.
#pragma once

#include "core/base/Formats.h"
#include "core/data/DataSet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// A write that met a full disk (translated before use).
inline constexpr const char* SFlexDiskFull = "The disk is full: %s could not be written.";

class TNlFlexFile;
class TFlexSchemes;
class TFlexScheme;
class TFlexStream;

// One field of a record type's layout.
class TFlexSchemeField {
public:
    TFlexSchemeField(std::string name, char fieldType, int fieldNumber, int position, int length, int decimals);
    // Leaves its scheme's list.
    ~TFlexSchemeField();
    TFlexSchemeField(const TFlexSchemeField&) = delete;
    TFlexSchemeField& operator=(const TFlexSchemeField&) = delete;

    std::string Name;
    char FieldType = 0;   // A, N, D or L; any other letter has no data type
    int FieldNumber = 0;  // from the scheme rows; 0 for scheme strings
    int Position = 1;     // 1 = first byte of the line
    int Length = 0;
    int Decimals = 0;

    TFlexScheme* Scheme() const { return scheme_; }
    // The record type of the owning scheme ("" without one).
    const std::string& RecordType() const;

    // The value of a number text: the last Decimals characters are the fraction digits, the rest
    // the integer part; a part that does not read as a number counts as 0; a "-" in front makes
    // the whole value negative.
    double ParseNumber(std::string_view text) const;
    // value * 10^Decimals rounded half to even, as plain digits right-aligned in Length
    // characters (longer when it does not fit; the caller refuses that).
    std::string FormatNumber(double value) const;
    // The date found at the positions of the year, month and day in the file's DateFormat; the
    // zero date (30 December 1899) when they do not make a valid date.
    TDateTime ParseDate(std::string_view text) const;
    std::string FormatDate(TDateTime date) const;
    // The strict readings, for data that must not be guessed: a number is blanks, an optional
    // "-" and digits only (at most 15), a date has digits at every part of DateFormat, its
    // other characters as the format has them, and is a real calendar date from year 1 on.
    // False, with the value untouched, for anything else.
    bool TryParseNumber(std::string_view text, double& value) const;
    bool TryParseDate(std::string_view text, TDateTime& value) const;

private:
    friend class TFlexScheme;
    const std::string& DateFormat() const;
    TFlexScheme* scheme_ = nullptr;
};

// The layout of one record type: its fields in order; the record length is the sum of their
// lengths.
class TFlexScheme {
public:
    // Joins the owner's list (when there is one).
    TFlexScheme(TFlexSchemes* owner, std::string recordType);
    // Leaves the owner's list and frees its fields.
    ~TFlexScheme();
    TFlexScheme(const TFlexScheme&) = delete;
    TFlexScheme& operator=(const TFlexScheme&) = delete;

    TFlexSchemes* Owner() const { return owner_; }
    const std::string& RecordType() const { return recordType_; }
    int RecordLength() const { return recordLength_; }
    int Count() const { return static_cast<int>(fields_.size()); }
    TFlexSchemeField& Fields(int index) const { return *fields_[static_cast<size_t>(index)]; }
    TFlexSchemeField& operator[](int index) const { return Fields(index); }

    // Takes the field over; a name the scheme already has raises
    // "Duplicate field name: <record type>.<name>".
    TFlexSchemeField& AddField(std::unique_ptr<TFlexSchemeField> field);
    // Exact, case-sensitive name; the first match or nullptr.
    TFlexSchemeField* FindField(std::string_view name) const;

    // Takes rows from the current one on while their "Record type" is this scheme's, one field
    // per row, leaving the data set on the first row of another record type (or at its end).
    void LoadFromDataSet(TDataSet& data);
    // One field from every line "type;name;letter;position;length;decimals" of this record type.
    void LoadFromStrings(const std::vector<std::string>& list);
    // One definition per field, named "<record type>.<field name>".
    void AddFieldDefs(TFieldDefs& defs) const;

private:
    friend class TFlexSchemeField;
    void Forget(TFlexSchemeField* field);
    TFlexSchemes* owner_;
    std::string recordType_;
    std::vector<TFlexSchemeField*> fields_;  // owned
    int recordLength_ = 0;
};

// The schemes of a flex file in load order.
class TFlexSchemes {
public:
    explicit TFlexSchemes(TNlFlexFile* owner) : owner_(owner) {}
    ~TFlexSchemes();
    TFlexSchemes(const TFlexSchemes&) = delete;
    TFlexSchemes& operator=(const TFlexSchemes&) = delete;

    TNlFlexFile* Owner() const { return owner_; }
    int Count() const { return static_cast<int>(schemes_.size()); }
    TFlexScheme& Items(int index) const { return *schemes_[static_cast<size_t>(index)]; }
    TFlexScheme& operator[](int index) const { return Items(index); }
    // The first scheme of that record type, or nullptr.
    TFlexScheme* FindScheme(std::string_view recordType) const;
    // The scheme field behind a data field of the flex file (by its definition number), or nullptr.
    TFlexSchemeField* SchemeFieldOf(const TField& field) const;
    void AddFieldDefs(TFieldDefs& defs) const;
    // The longest record length of all schemes.
    int MaxLength() const;

private:
    friend class TFlexScheme;
    TNlFlexFile* owner_;
    std::vector<TFlexScheme*> schemes_;  // owned
};

// A record buffer: the record window (record-size bytes as read from the line start, already
// unscrambled; text in the file's code page) and what is known of its line.
struct TFlexRecord {
    std::vector<uint8_t> Window;
    int64_t Line = -1;       // byte offset of the line start (the bookmark); -1 for a new record
    int RecNo = -1;          // record counter when it was read; -1 for a new record
    int64_t LineLength = -1; // bytes before the line's CR LF; -1 when longer than the window
    bool Inserted = false;   // a new record not yet in the file
    // The record type, worked out once per content.
    mutable bool TypeKnown = false;
    mutable std::string Type;
};

class TNlFlexFile : public TDataSet {
public:
    explicit TNlFlexFile(TComponent* owner = nullptr);
    ~TNlFlexFile() override;

    // The class name used in error texts and by the class registry.
    virtual std::string ClassName() const { return "TNlFlexFile"; }

    // ---- published properties ----
    std::string FileName;
    bool ReadOnly = false;
    // The file is in the OEM code page (CP850) instead of the ANSI one (Windows-1252).
    bool OEM = false;
    std::string DateFormat = "yyyymmdd";
    // Empty: records are stored as they are; otherwise each record is scrambled with this key.
    std::string EncryptionKey;

    TDataSet* SchemeData() const { return schemeData_; }
    // Discards the scheme list.
    void SetSchemeData(TDataSet* data);
    // The scheme strings (created empty on first use).
    std::vector<std::string>& SchemeList();
    // Clears SchemeData and keeps a copy of the strings.
    void SetSchemeList(std::vector<std::string> list);

    void SetActive(bool active) override;

    // ---- beyond the record-set contract ----
    // The "Record type" field of the first scheme on the current line ("0" without such a field).
    std::string RecordType() const;
    // The scheme of RecordType, or nullptr.
    TFlexScheme* CurrentScheme() const;
    // The field "<RecordType>.<name>", or nullptr / the platform's field-not-found error.
    TField* FindTypeField(std::string_view name) const;
    TField& TypeFieldByName(std::string_view name) const;
    // "0.Record type" when the data set has it, else the first "<type>.Record type" field.
    static TField* FindRecordTypeField(TDataSet& dataSet);
    // Writes the record type of a line just appended; nothing without a record-type field.
    static void SetRecordType(TDataSet& dataSet, const std::string& recordType);

    // A text of any length over consecutive lines of one record type: CR and LF travel as the
    // bytes 1 and 2, and every line's part ends in "\" so that trailing blanks survive.
    void WriteLongText(const std::string& recordType, const std::string& fieldName, const std::string& text);
    // Reads such a text starting on the current line and leaves the cursor after it.
    std::string ReadLongText(std::string_view fieldName);
    // The text as a field of this file gives it back: characters the file's code page cannot
    // hold come back as "?" (nothing is cut). Lets a writer tell the user what the file lost.
    std::string StoredText(std::string_view text) const;

    // The text of the field "<RecordType>.<name>" on the current line as the file holds it
    // (trailing blanks removed, in UTF-8); empty when the line has no such field or it is blank.
    std::string FieldText(std::string_view name) const;
    // What is wrong with the current line as a line of this file's format, or "" when nothing:
    // longer than the longest record of the format (or without its CR LF where one belongs),
    // or holding bytes that are no text in the file's code page (control characters other
    // than the line breaks of long texts, bytes the code page leaves undefined, or text in
    // UTF-8, which a file of a one-byte code page never holds).
    std::string LineFault() const;
    // Creates FileName empty (truncating an existing file).
    virtual void CreateEmptyFile();
    // Writes buffered lines to the file now.
    void FlushBuffers();
    // Raises "<Name>: <ClassName>\r\n<message>\r\n<FileName>".
    [[noreturn]] void RaiseFlexError(const std::string& message) const;

    TFlexSchemes* Schemes() const { return schemes_.get(); }
    // Longest record length + 2 (the CR LF).
    int RecordSize() const { return recordSize_; }

protected:
    // ---- the flex file's own steps ----
    // Moves the file position count lines forward (positive) or back (negative).
    virtual void SkipLines(int count);
    // Reads the line at the file position into the buffer; true when more than 2 bytes came.
    virtual bool ReadRecord(TFlexRecord& buffer);
    // Writes the buffer's record (its record type's length) plus CR LF at the file position.
    virtual bool WriteRecord(TFlexRecord& buffer);
    virtual void CreateSchemes();

    // ---- record-set contract ----
    void InternalOpen() override;
    void InternalClose() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TGetMode mode) override;
    void InternalInitRecord(bool append) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalAddRecord(bool append) override;
    void InternalDelete() override {}
    TBookmark InternalGetBookmark() const override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    bool GetFieldData(const TField& field, Variant& value) const override;
    void SetFieldData(TField& field, const Variant& value) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    bool GetCanModify() const override { return !ReadOnly; }
    std::string NotEditingMessage() const override;
    void AfterFieldsCreated() override;
    void BeforeFieldsDestroyed() override;

private:
    const TFlexRecord& SelectedRecord() const;
    const std::string& RecordTypeOf(const TFlexRecord& record) const;
    const TFlexScheme* SchemeOf(const TFlexRecord& record) const;
    void MoveToEnd();
    void DiscardSchemes();
    std::string Decode(const uint8_t* bytes, size_t count) const;
    std::string Encode(std::string_view text) const;
    std::string FileKey() const;

    TDataSet* schemeData_ = nullptr;
    std::unique_ptr<std::vector<std::string>> schemeList_;
    std::unique_ptr<TFlexSchemes> schemes_;
    std::unique_ptr<TFlexStream> stream_;
    std::vector<TFlexSchemeField*> fieldMap_;  // definition number - 1 -> scheme field
    const TFlexSchemeField* typeField_ = nullptr;  // the first scheme's "Record type"
    std::optional<TField*> recordTypeField_;       // FindRecordTypeField of this file, while open
    std::string key_;                             // EncryptionKey in the file's bytes
    int recordSize_ = 0;
    int64_t position_ = 0;     // the file position
    int64_t currentLine_ = -1; // start of the current line; -1 before the first
    int recordCounter_ = 0;
    TFlexRecord active_, edit_, scratch_;
    std::vector<uint8_t> lineOut_;  // the line being written, scrambled
};

}  // namespace velto
