// Fields of record sets: the field definitions a record set is created from and the field
// objects through which code reads and writes the values of the current record. A field never
// holds a record value itself; it asks its data set, whose GetFieldData/SetFieldData are
// virtual so that every storage (memory rows, a text file, ...) keeps values its own way.
// Text conversion (Text, DisplayText, AsString) is virtual too so that converting fields can
// show a value in another unit. Fields are free notifiers: whoever keeps a pointer to a field it
// does not own (a converting field reading its units from other fields) learns when it goes.
#pragma once

#include "core/base/Component.h"
#include "core/base/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velto {

class TDataSet;

enum class TFieldType : uint8_t {
    ftUnknown,  // no data type: a record set refuses to open with such a field
    ftString,
    ftSmallint,
    ftInteger,
    ftAutoInc,
    ftFloat,
    ftBoolean,
    ftDate,
    ftDateTime,
    ftMemo
};

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

const char* FieldTypeName(TFieldType type);

// Raises EDatabaseError with the message; the platform's DatabaseError.
[[noreturn]] void DatabaseError(const std::string& message);

// ---- Field definitions ----------------------------------------------------------------------

struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    bool Required = false;
    int FieldNo = 0;  // 1-based position among the definitions
};

class TFieldDefs {
public:
    TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& operator[](int i) const { return defs_[static_cast<size_t>(i)]; }
    TFieldDef& operator[](int i) { return defs_[static_cast<size_t>(i)]; }
    int IndexOf(std::string_view name) const;  // case-insensitive; -1 when absent
    const TFieldDef* Find(std::string_view name) const;
    auto begin() const { return defs_.begin(); }
    auto end() const { return defs_.end(); }

private:
    std::vector<TFieldDef> defs_;
};

// ---- Fields ---------------------------------------------------------------------------------

class TField : public TFreeNotifier {
public:
    using TFieldNotify = std::function<void(TField&)>;
    using TGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
    using TSetTextEvent = std::function<void(TField&, const std::string& text)>;

    explicit TField(TFieldType type, int size = 0);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    // Identity and layout.
    std::string FieldName;
    std::string Name;          // component name (used in some error messages)
    std::string DisplayLabel;  // empty: the field name is shown
    int DisplayWidth = 0;
    bool Visible = true;
    bool ReadOnly = false;
    bool Required = false;
    int Tag = 0;
    std::string EditMask;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TFieldKind FieldKind = TFieldKind::fkData;

    // Lookup fields: KeyFields of this data set are looked up as LookupKeyFields of
    // LookupDataSet, and LookupResultField of the record found is this field's value.
    TDataSet* LookupDataSet = nullptr;
    std::string KeyFields;
    std::string LookupKeyFields;
    std::string LookupResultField;

    TFieldNotify OnValidate;  // before a value is stored; reading the field gives the new value
    TFieldNotify OnChange;    // after a value was stored
    TGetTextEvent OnGetText;  // replaces GetText when set
    TSetTextEvent OnSetText;  // replaces SetText when set

    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    TDataSet* DataSet() const { return dataSet_; }
    int FieldNo() const { return fieldNo_; }
    int Index() const;           // position among the data set's fields
    void SetIndex(int index);    // moves the field to that position
    const std::string& DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
    bool IsCalculated() const { return FieldKind != TFieldKind::fkData; }

    // Values of the current record.
    Variant Value() const;
    Variant AsVariant() const { return Value(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    virtual void SetAsVariant(const Variant& value);
    bool IsNull() const;
    void Clear() { SetData(Variant()); }
    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& value);
    virtual int64_t AsInteger() const;
    virtual void SetAsInteger(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual double AsDateTime() const;
    virtual void SetAsDateTime(double value);

    // Edit text and display text: OnGetText when set, else GetText.
    std::string Text() const;
    std::string DisplayText() const;
    // Stores a typed text: OnSetText when set, else SetText.
    void SetText(const std::string& text);

    // The value before the pending changes, the value being written, the value in the store.
    Variant OldValue() const;
    Variant NewValue() const;
    Variant CurValue() const;

    bool CanModify() const;

    // Whether an edit control lets the user type the character into this field.
    virtual bool IsValidChar(char32_t c) const;

    // The raw value (null: false). Goes to the data set, which may hold it anywhere.
    bool GetData(Variant& value) const;
    // Stores a value already of the field's type: state and read-only checks, OnValidate,
    // the data set's SetFieldData, then the change notification.
    void SetData(const Variant& value);

    // Converts a value of any type to the field's own type (raising the platform's errors).
    virtual Variant Coerce(const Variant& value) const;

protected:
    // The text conversion converting fields override.
    virtual void GetText(std::string& text, bool displayText) const;
    virtual void SetTextValue(const std::string& text);
    [[noreturn]] void AccessError(const char* typeName) const;

private:
    friend class TDataSet;
    TFieldType dataType_;
    int size_;
    TDataSet* dataSet_ = nullptr;
    int fieldNo_ = 0;      // 1-based definition number of a data field; 0 for other kinds
    int calcSlot_ = -1;    // slot in the data set's calculated-values buffer
    bool dynamic_ = false; // created from the definitions at open, destroyed at close
    const Variant* validating_ = nullptr;  // the new value while OnValidate runs
    friend class TClientDataSet;
};

class TStringField : public TField {
public:
    explicit TStringField(int size = 20) : TField(TFieldType::ftString, size) {}
    Variant Coerce(const Variant& value) const override;
};

class TMemoField : public TField {
public:
    TMemoField() : TField(TFieldType::ftMemo, 0) {}
};

class TIntegerField : public TField {
public:
    TIntegerField() : TField(TFieldType::ftInteger) { Alignment = TAlignment::taRightJustify; }
    Variant Coerce(const Variant& value) const override;
    void SetAsString(const std::string& value) override;
    bool IsValidChar(char32_t c) const override;  // digits and signs

protected:
    TIntegerField(TFieldType type) : TField(type) { Alignment = TAlignment::taRightJustify; }
    int64_t MinValue_ = INT32_MIN, MaxValue_ = INT32_MAX;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(TFieldType::ftSmallint) { MinValue_ = -32768; MaxValue_ = 32767; }
};

class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {}
};

class TFloatField : public TField {
public:
    TFloatField() : TField(TFieldType::ftFloat) { Alignment = TAlignment::taRightJustify; }
    std::string DisplayFormat;  // FormatFloat pattern for the display text
    std::string EditFormat;     // FormatFloat pattern for the edit text (else DisplayFormat)
    int Precision = 15;         // significant digits of the general format
    Variant Coerce(const Variant& value) const override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    // Digits, signs, the exponent letter and the current decimal separator.
    bool IsValidChar(char32_t c) const override;

protected:
    void GetText(std::string& text, bool displayText) const override;
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(TFieldType::ftBoolean) {}
    // "TrueText;FalseText"
    void SetDisplayValues(const std::string& values);
    const std::string& DisplayValues() const { return displayValues_; }
    Variant Coerce(const Variant& value) const override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;

private:
    std::string displayValues_ = "True;False";
    std::string true_ = "True", false_ = "False";
};

class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(TFieldType::ftDateTime) {}
    std::string DisplayFormat;  // FormatDateTime pattern; empty: short date (and time)
    Variant Coerce(const Variant& value) const override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;

protected:
    explicit TDateTimeField(TFieldType type) : TField(type) {}
    void GetText(std::string& text, bool displayText) const override;
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(TFieldType::ftDate) {}
};

// Creates the field class that stands for a definition's type (nullptr for ftUnknown).
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size);

// The fields of a data set in field order, with a case-insensitive name table.
class TFields {
public:
    int Count() const { return static_cast<int>(list_.size()); }
    TField& operator[](int i) const { return *list_[static_cast<size_t>(i)]; }
    TField* FindField(std::string_view name) const;
    int IndexOf(const TField* field) const;
    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }

private:
    friend class TDataSet;
    friend class TField;
    void Add(std::unique_ptr<TField> field);
    std::unique_ptr<TField> Remove(TField* field);
    void Move(TField* field, int index);
    void Rehash();
    std::vector<std::unique_ptr<TField>> list_;
    std::unordered_map<std::string, TField*> byName_;  // key: AnsiUpperCase(name)
};

// Splits "A;B;C" into names (blanks around names are kept; empty parts are dropped).
std::vector<std::string> SplitFieldNames(std::string_view names);

}  // namespace velto
