// Field definitions, field objects and their conversions between values and text.
#include "core/data/Fields.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/data/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velto {

// Converts between the values callers pass, the type of a field and its text, and keeps the lists
// of definitions and fields searchable by name. A write normally goes from a SetAs method through
// SetAsVariant and the virtual Coerce to SetData, which hands the result to the data set; a read
// goes through Value and GetData back to the data set. Null skips Coerce on the way in, and the
// numeric getters turn it into zero on the way out, so only IsNull or Value tells it from a real
// zero. Text that does not convert raises an exception before anything is stored.
const char* FieldTypeName(TFieldType type) {
    switch (type) {
    case TFieldType::ftUnknown: return "Unknown";
    case TFieldType::ftString: return "String";
    case TFieldType::ftSmallint: return "SmallInt";
    case TFieldType::ftInteger: return "Integer";
    case TFieldType::ftAutoInc: return "AutoInc";
    case TFieldType::ftFloat: return "Float";
    case TFieldType::ftBoolean: return "Boolean";
    case TFieldType::ftDate: return "Date";
    case TFieldType::ftDateTime: return "DateTime";
    case TFieldType::ftMemo: return "Memo";
    }
    return "Unknown";
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

// ---- definitions ----------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
    TFieldDef def;
    def.Name = std::move(name);
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Count() is read before the push_back, so the first definition gets number 1.
    def.FieldNo = Count() + 1;
    defs_.push_back(std::move(def));
    // The reference points into the vector: a later Add may reallocate it, and Clear ends it, so
    // use it at once. The pointer from Find has the same limit.
    return defs_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < defs_.size(); ++i)
        if (AnsiSameText(defs_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "A;;B" the parts are "A", an empty one that is dropped, and "B"; start then becomes 5,
    // past the size of 4, and the loop ends. An empty list gives no names.
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string_view::npos) end = names.size();
        std::string part(names.substr(start, end - start));
        if (!part.empty()) out.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

// ---- TFields --------------------------------------------------------------------------------

TField* TFields::FindField(std::string_view name) const {
    if (list_.size() <= 8) {  // a short scan beats hashing for small records
        for (const auto& f : list_)
            if (AnsiSameText(f->FieldName, name)) return f.get();
        return nullptr;
    }
    auto it = byName_.find(AnsiUpperCase(name));
    return it == byName_.end() ? nullptr : it->second;
}

int TFields::IndexOf(const TField* field) const {
    for (size_t i = 0; i < list_.size(); ++i)
        if (list_[i].get() == field) return static_cast<int>(i);
    return -1;
}

void TFields::Add(std::unique_ptr<TField> field) {
    // emplace leaves an existing entry alone, so of two fields whose names differ only in case the
    // table keeps the one added first. The key is a copy of the name: the table follows a later
    // change of FieldName only after Rehash.
    byName_.emplace(AnsiUpperCase(field->FieldName), field.get());
    list_.push_back(std::move(field));
}

std::unique_ptr<TField> TFields::Remove(TField* field) {
    int i = IndexOf(field);
    if (i < 0) return nullptr;
    std::unique_ptr<TField> owned = std::move(list_[static_cast<size_t>(i)]);
    list_.erase(list_.begin() + i);
    // Rebuilding the table, rather than erasing one key, lets another field of the same name take
    // over the entry. The caller now owns the field; dropping the result destroys it.
    Rehash();
    return owned;
}

void TFields::Move(TField* field, int index) {
    int i = IndexOf(field);
    if (i < 0) return;
    // The index counts positions after the move: with A, B, C, D, moving A to 2 first leaves B, C,
    // D and then gives B, C, A, D. The name table needs no update, since it holds field addresses
    // and these do not change.
    index = std::clamp(index, 0, Count() - 1);
    std::unique_ptr<TField> owned = std::move(list_[static_cast<size_t>(i)]);
    list_.erase(list_.begin() + i);
    list_.insert(list_.begin() + index, std::move(owned));
}

void TFields::Rehash() {
    byName_.clear();
    for (const auto& f : list_) byName_.emplace(AnsiUpperCase(f->FieldName), f.get());
}

// ---- TField ---------------------------------------------------------------------------------

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}
TField::~TField() { NotifyFree(); }

int TField::Index() const { return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1; }

void TField::SetIndex(int index) {
    if (!dataSet_) return;
    const_cast<TFields&>(dataSet_->Fields()).Move(this, index);
}

void TField::AccessError(const char* typeName) const {
    DatabaseError(Format("Cannot access field '%s' as type %s", DisplayName(), typeName));
}

bool TField::GetData(Variant& value) const {
    // While validating_ is set, every getter built on GetData sees the pending value instead of
    // the stored one. This comes before the data set check, so the data set is not asked at all.
    if (validating_) {
        value = *validating_;
        return !value.IsNull();
    }
    if (!dataSet_) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
    return dataSet_->GetFieldValue(*this, value);
}

void TField::SetData(const Variant& value) {
    if (!dataSet_) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
    dataSet_->SetFieldValue(*this, value);
}

Variant TField::Value() const {
    Variant v;
    GetData(v);
    return v;
}

bool TField::IsNull() const {
    Variant v;
    return !GetData(v);
}

void TField::SetAsVariant(const Variant& value) {
    // The Coerce overrides do not test for null, so it must be passed on here without them.
    if (value.IsNull()) {
        SetData(Variant());
        return;
    }
    SetData(Coerce(value));
}

Variant TField::Coerce(const Variant& value) const {
    // Only memo values are converted here; for the other types the value passes unchanged unless
    // the field's class overrides Coerce.
    switch (dataType_) {
    case TFieldType::ftMemo: return Variant(value.AsString());
    default: return value;
    }
}

std::string TField::AsString() const { return Value().AsString(); }
void TField::SetAsString(const std::string& value) { SetAsVariant(Variant(value)); }

int64_t TField::AsInteger() const {
    Variant v = Value();
    if (v.IsNull()) return 0;
    if (v.IsString()) {
        int64_t i;
        if (!TryStrToInt64(Trim(v.StringRef()), i))
            throw EConvertError(Format("'%s' is not a valid integer value", v.StringRef()));
        return i;
    }
    return v.AsInteger();
}
void TField::SetAsInteger(int64_t value) { SetAsVariant(Variant(value)); }

double TField::AsFloat() const {
    Variant v = Value();
    if (v.IsNull()) return 0.0;
    if (v.Type() == TVarType::Boolean) AccessError("Float");
    return v.AsFloat();
}
void TField::SetAsFloat(double value) { SetAsVariant(Variant(value)); }

bool TField::AsBoolean() const {
    Variant v = Value();
    if (v.IsNull()) return false;
    // The declared type decides, not the type of the value: a string field raises even when its
    // text reads "True". A null has already returned false for a field of any type.
    if (dataType_ == TFieldType::ftBoolean) return v.IntegerRef() != 0;
    AccessError("Boolean");
}
void TField::SetAsBoolean(bool value) {
    if (dataType_ != TFieldType::ftBoolean && dataType_ != TFieldType::ftString &&
        dataType_ != TFieldType::ftMemo)
        AccessError("Boolean");
    SetAsVariant(Variant(value));
}

double TField::AsDateTime() const {
    Variant v = Value();
    if (v.IsNull()) return 0.0;
    if (v.IsString()) return StrToDate(v.StringRef());
    if (v.Type() == TVarType::Boolean) AccessError("DateTime");
    return v.AsDateTime();
}
void TField::SetAsDateTime(double value) { SetAsVariant(Variant::DateTime(value)); }

void TField::GetText(std::string& text, bool /*displayText*/) const { text = AsString(); }
void TField::SetTextValue(const std::string& text) { SetAsString(text); }

std::string TField::Text() const {
    std::string text;
    // The handler replaces GetText entirely and starts from an empty text, not from the default
    // one; the last argument tells it whether edit text (false) or display text (true) is wanted.
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), text, false);
    else
        GetText(text, false);
    return text;
}

std::string TField::DisplayText() const {
    std::string text;
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), text, true);
    else
        GetText(text, true);
    return text;
}

void TField::SetText(const std::string& text) {
    // With a handler set nothing is stored here, so the handler has to write the value itself.
    if (OnSetText)
        OnSetText(*this, text);
    else
        SetTextValue(text);
}

Variant TField::OldValue() const {
    if (!dataSet_) return Variant();
    return dataSet_->GetStateFieldValue(TDataSetState::dsOldValue, *this);
}
Variant TField::NewValue() const {
    if (!dataSet_) return Variant();
    return dataSet_->GetStateFieldValue(TDataSetState::dsNewValue, *this);
}
Variant TField::CurValue() const {
    if (!dataSet_) return Variant();
    return dataSet_->GetStateFieldValue(TDataSetState::dsCurValue, *this);
}

bool TField::CanModify() const {
    if (ReadOnly || !dataSet_) return false;
    // Lookup fields are refused and calculated ones allowed without asking the data set; data and
    // internally calculated fields follow the data set's own answer.
    if (FieldKind == TFieldKind::fkLookup) return false;
    if (FieldKind == TFieldKind::fkCalculated) return true;
    return dataSet_->CanModify();
}

bool TField::IsValidChar(char32_t) const { return true; }

// ---- string ---------------------------------------------------------------------------------

// Cuts UTF-8 text to at most `chars` characters without splitting a character.
static std::string CutChars(const std::string& s, int chars) {
    // A character takes at least one byte, so a text with no more bytes than chars cannot be too
    // long. A limit of zero or less means no limit.
    if (chars <= 0 || static_cast<int>(s.size()) <= chars) return s;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. With chars =
        // 2, "aéb" (four bytes) counts "a" at 0 and "é" at 1, passes over byte 2 and cuts at byte
        // 3, which leaves "aé" whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == chars) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

Variant TStringField::Coerce(const Variant& value) const {
    return Variant(CutChars(value.AsString(), Size()));
}

// ---- integers -------------------------------------------------------------------------------

Variant TIntegerField::Coerce(const Variant& value) const {
    int64_t i;
    if (value.IsString()) {
        std::string t = Trim(value.StringRef());
        if (!TryStrToInt64(t, i)) {
            double d;
            // Text that is no integer but reads as a float is rounded instead of refused.
            // SetAsString is stricter and raises for the same text.
            if (!TryStrToFloat(t, d))
                throw EConvertError(Format("'%s' is not a valid integer value", value.StringRef()));
            i = RoundToEven(d);
        }
    } else {
        i = value.AsInteger();
    }
    // The check is made on 64 bits, before anything is stored, with limits set by the field's
    // class: 40000 fits an integer field but raises for a small integer field, whose maximum is
    // 32767.
    if (i < MinValue_ || i > MaxValue_)
        DatabaseError(Format("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                             i, DisplayName(), MinValue_, MaxValue_));
    return Variant(i);
}

void TIntegerField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t i;
    if (!TryStrToInt64(Trim(value), i))
        throw EConvertError(Format("'%s' is not a valid integer value", value));
    // Going through SetAsVariant, not SetData, applies the range check in Coerce.
    SetAsVariant(Variant(i));
}

// Each character is judged alone, so "1-2" can be typed; SetAsString rejects it later.
bool TIntegerField::IsValidChar(char32_t c) const { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// ---- float ----------------------------------------------------------------------------------

Variant TFloatField::Coerce(const Variant& value) const {
    if (value.Type() == TVarType::Boolean) AccessError("Float");
    return Variant(value.AsFloat());
}

// The general format with `precision` significant digits and the current decimal separator.
static std::string GeneralFloat(double value, int precision) {
    if (precision <= 0 || precision >= 15) return FloatToStr(value);
    char buf[64];
    // Rounds by printing and reading back: with precision 3, 1234567 prints as "1.23e+06" and
    // reads back as 1230000. snprintf and strtod follow the same C locale, so its decimal point
    // does no harm, and FloatToStr writes the final text.
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    double rounded = std::strtod(buf, nullptr);
    return FloatToStr(rounded);
}

std::string TFloatField::AsString() const {
    Variant v = Value();
    if (v.IsNull()) return std::string();
    return GeneralFloat(v.FloatRef(), Precision);
}

void TFloatField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    SetAsVariant(Variant(StrToFloat(value)));
}

void TFloatField::GetText(std::string& text, bool displayText) const {
    Variant v = Value();
    if (v.IsNull()) {
        text.clear();
        return;
    }
    // The edit text falls back to DisplayFormat when EditFormat is empty, but the display text
    // never uses EditFormat. With neither pattern the general format and Precision apply.
    const std::string& pattern = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    text = pattern.empty() ? GeneralFloat(v.FloatRef(), Precision) : FormatFloat(pattern, v.FloatRef());
}

bool TFloatField::IsValidChar(char32_t c) const {
    // The cast keeps a separator above 127 from turning negative, which would never equal a
    // char32_t.
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e' ||
           c == static_cast<unsigned char>(FormatSettings().DecimalSeparator);
}

// ---- boolean --------------------------------------------------------------------------------

void TBooleanField::SetDisplayValues(const std::string& values) {
    size_t p = values.find(';');
    // Only the first semicolon splits: "Yes;No" gives "Yes" and "No", while "Yes" alone leaves the
    // false text empty. The members are assigned after the check below, so a refused pair keeps
    // the old texts.
    std::string t = values.substr(0, p), f = p == std::string::npos ? std::string() : values.substr(p + 1);
    if (t.empty() && f.empty()) {  // the platform refuses a pair without any text
        DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", values, DisplayName()));
    }
    displayValues_ = values;
    true_ = t;
    false_ = f;
}

Variant TBooleanField::Coerce(const Variant& value) const {
    if (value.IsString()) {
        const std::string& s = value.StringRef();
        // The display texts are tried along with the fixed words, so with "Yes;No" both "yes" and
        // "True" give true. Whole words are needed here, unlike in SetAsString.
        if (AnsiSameText(s, true_) || AnsiSameText(s, "True")) return Variant(true);
        if (AnsiSameText(s, false_) || AnsiSameText(s, "False")) return Variant(false);
        DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", s, DisplayName()));
    }
    return Variant(value.AsBoolean());
}

std::string TBooleanField::AsString() const {
    Variant v = Value();
    if (v.IsNull()) return std::string();
    return v.IntegerRef() ? true_ : false_;
}

void TBooleanField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    // A beginning of either text is enough, as typed into a grid ("T", "fa").
    auto starts = [&](const std::string& full) {
        // The size test keeps text longer than the full word from matching, and an empty display
        // text matches nothing.
        return !full.empty() && value.size() <= full.size() && AnsiStartsText(value, full);
    };
    // The false text is tried first and wins when both match: with "On;Off", "o" stores false and
    // "on" stores true. The fixed words "True" and "False" count only if they are the display
    // texts.
    if (starts(false_)) {
        SetData(Variant(false));
    } else if (starts(true_)) {
        SetData(Variant(true));
    } else {
        DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", value, DisplayName()));
    }
}

// ---- dates ----------------------------------------------------------------------------------

Variant TDateTimeField::Coerce(const Variant& value) const {
    double d;
    if (value.IsString()) {
        d = StrToDate(value.StringRef());
    } else {
        if (value.Type() == TVarType::Boolean) AccessError("DateTime");
        d = value.AsDateTime();
    }
    // A date field drops the time of day before storing: 45000.75 becomes 45000. trunc goes toward
    // zero, so -1.25 becomes -1, not -2.
    if (DataType() == TFieldType::ftDate) d = std::trunc(d);
    return Variant::DateTime(d);
}

std::string TDateTimeField::AsString() const {
    Variant v = Value();
    if (v.IsNull()) return std::string();
    return DataType() == TFieldType::ftDate ? DateToStr(v.FloatRef()) : DateTimeToStr(v.FloatRef());
}

void TDateTimeField::SetAsString(const std::string& value) {
    // Blanks alone also clear the field, whereas integer and float fields clear only on an empty
    // text.
    if (Trim(value).empty()) {
        Clear();
        return;
    }
    // The text is passed on unparsed; Coerce reads it and drops the time for a date field.
    SetAsVariant(Variant(value));
}

void TDateTimeField::GetText(std::string& text, bool displayText) const {
    Variant v = Value();
    if (v.IsNull()) {
        text.clear();
        return;
    }
    // DisplayFormat shapes only the display text. The edit text keeps the form of AsString,
    // whatever the pattern leaves out.
    if (displayText && !DisplayFormat.empty())
        text = FormatDateTime(DisplayFormat, v.FloatRef());
    else
        text = AsString();
}

// Only string fields use size; the other classes ignore it. ftUnknown, like a value outside the
// enumeration, gives nullptr, so callers must test the result before using it.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size) {
    switch (type) {
    case TFieldType::ftString: return std::make_unique<TStringField>(size);
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>();
    case TFieldType::ftInteger: return std::make_unique<TIntegerField>();
    case TFieldType::ftAutoInc: return std::make_unique<TAutoIncField>();
    case TFieldType::ftFloat: return std::make_unique<TFloatField>();
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>();
    case TFieldType::ftDate: return std::make_unique<TDateField>();
    case TFieldType::ftDateTime: return std::make_unique<TDateTimeField>();
    case TFieldType::ftMemo: return std::make_unique<TMemoField>();
    case TFieldType::ftUnknown: break;
    }
    return nullptr;
}

}  // namespace velto
