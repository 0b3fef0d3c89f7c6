// The layouts of a flex file's record types: scheme fields with the number and date encodings of
// their text, schemes loaded from scheme rows or scheme strings, and the list of schemes.
#include "exchange/NlFlexFile.h"

#include "core/base/Formats.h"
#include "exchange/FlexFileInternal.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velto {

namespace {

// Stands in when a field has no scheme or its scheme has no file behind it; it has namespace scope
// because DateFormat returns a reference to it.
const std::string kDefaultDateFormat = "yyyymmdd";

std::string_view TrimBlanks(std::string_view text) {
    // The range [a, b) shrinks from both ends; for text of nothing but blanks both ends meet and
    // the result is empty. The cast to unsigned keeps bytes from 0x80 up from counting as blanks
    // where char is signed.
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
    // The digits are checked here because from_chars for a double would also take a point, an
    // exponent or "inf".
    for (char c : text)
        if (c < '0' || c > '9') return false;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A run of digits too large for a double still counts as parsed; from_chars then leaves v as
    // it was, so the value is 0.
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
    value = negative ? -v : v;
    return true;
}

double PowerOf10(int exponent) { return std::pow(10.0, static_cast<double>(exponent)); }

}  // namespace

// ---- TFlexSchemeField ---------------------------------------------------------------------------

TFlexSchemeField::TFlexSchemeField(std::string name, char fieldType, int fieldNumber, int position, int length,
                                   int decimals)
    : Name(std::move(name)),
      FieldType(fieldType),
      FieldNumber(fieldNumber),
      Position(position),
      Length(length),
      Decimals(decimals) {}

// A field deleted on its own takes itself out of its scheme; a scheme being destroyed clears
// scheme_ first, so this step is skipped then.
TFlexSchemeField::~TFlexSchemeField() {
    if (scheme_) scheme_->Forget(this);
}

const std::string& TFlexSchemeField::RecordType() const {
    // Static, because the method returns a reference that must outlive the call.
    static const std::string none;
    return scheme_ ? scheme_->RecordType() : none;
}

const std::string& TFlexSchemeField::DateFormat() const {
    if (scheme_ && scheme_->Owner() && scheme_->Owner()->Owner()) return scheme_->Owner()->Owner()->DateFormat;
    return kDefaultDateFormat;
}

// Splits the text by counting from its right end, since the file stores no decimal point: with two
// decimals "12345" becomes 123 + 45/100 = 123.45. Text no longer than the decimals is all
// fraction, so "5" gives 0.05. A part that is not a number counts as 0, so nothing is reported;
// TryParseNumber is the strict counterpart.
double TFlexSchemeField::ParseNumber(std::string_view text) const {
    const size_t n = text.size();
    const size_t decimals = static_cast<size_t>(std::max(0, Decimals));
    const size_t intLength = n > decimals ? n - decimals : 0;
    double integer = 0;
    if (!ParseDecimal(text.substr(0, intLength), integer)) integer = 0;
    // Both parts are added as magnitudes and the sign is applied once at the end; otherwise a
    // negative integer part and a positive fraction would pull against each other.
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
    // Shifts the decimals into the integer, the reverse of ParseNumber: with two decimals 123.45
    // is written as "12345" and -0.45 as "-45".
    const double scaled = value * PowerOf10(std::max(0, Decimals));
    std::string digits;
    // Also false for a NaN, which therefore takes the branch below and is never rounded to an
    // integer.
    if (std::fabs(scaled) < 1.0e15) {
        digits = IntToStr(RoundToEven(scaled));
    } else {
        // The general format keeps 15 significant digits and writes larger numbers with an
        // exponent (such a number fits no exchange field; doubles this large are whole already).
        TDecimalSeparatorGuard point('.');
        digits = FloatToStr(scaled);
    }
    const size_t width = static_cast<size_t>(std::max(0, Length));
    // Numbers are right-aligned with blanks. Text wider than Length is returned whole, and
    // SetFieldData refuses it by its size instead of cutting digits off.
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
    // One layout per thread, so no lock is needed. The reference returned stays the same object,
    // and a later call with another format overwrites what it shows. The odd initial Format makes
    // the first ordinary format, even an empty one, count as new.
    static thread_local TDateLayout layout{"\x01"};
    if (layout.Format != dateFormat) {
        const std::string format = AnsiUpperCase(dateFormat);
        layout.Format = dateFormat;
        layout.Year = format.find("YYYY");
        // Also set when the format has no year at all; Year is then npos, which the callers test
        // before they use the length.
        layout.ShortYear = layout.Year == std::string::npos;
        if (layout.ShortYear) layout.Year = format.find("YY");
        layout.Month = format.find("MM");
        layout.Day = format.find("DD");
    }
    return layout;
}

}  // namespace

// Lenient reading: with "yyyymmdd" the text "20240315" gives year 2024, month 3 and day 15, while
// a text that forms no valid date gives 0 instead of an error. TryParseDate tells the two cases
// apart.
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
        // Integer division drops the last two digits: if the current year is 2031, 2031 / 100 *
        // 100 is 2000, and a year of 24 becomes 2024.
        year += y / 100 * 100;
    }
    const int month = part(layout.Month, 2, present);
    const int day = part(layout.Day, 2, present);
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

std::string TFlexSchemeField::FormatDate(TDateTime date) const { return FormatDateTime(DateFormat(), date); }

// Strict counterpart of ParseNumber: one optional minus directly before the digits and nothing
// else, so "+5", "1 2" and a lone "-" are refused. On failure value keeps what it held. With two
// decimals "-12345" gives -123.45.
bool TFlexSchemeField::TryParseNumber(std::string_view text, double& value) const {
    std::string_view t = TrimBlanks(text);
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    // More digits than a double holds exactly would not come back as written.
    if (t.empty() || t.size() > 15) return false;
    double digits = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return false;
        digits = digits * 10 + (c - '0');
    }
    const double scaled = digits / PowerOf10(std::max(0, Decimals));
    value = negative ? -scaled : scaled;
    return true;
}

// Accepts a text only if it has exactly the shape of the format and names an existing date; value
// is written only on success.
bool TFlexSchemeField::TryParseDate(std::string_view text, TDateTime& value) const {
    const std::string& format = DateFormat();
    const TDateLayout& layout = DateLayoutOf(format);
    if (layout.Year == std::string::npos || layout.Month == std::string::npos || layout.Day == std::string::npos)
        return false;
    const std::string upper = AnsiUpperCase(format);
    // Equal lengths make every offset found in the format valid in the text, so the loops below
    // need no further bounds checks.
    if (text.size() != upper.size()) return false;
    // Every character under a Y, M or D of the format is a digit; the others are the format's.
    for (size_t i = 0; i < upper.size(); ++i) {
        const char f = upper[i];
        if (f == 'Y' || f == 'M' || f == 'D') {
            if (text[i] < '0' || text[i] > '9') return false;
        } else if (text[i] != format[i]) {
            return false;
        }
    }
    // Needs no check of its own, because the loop above has already proved that the characters
    // under the tokens are digits.
    auto number = [&](size_t at, size_t length) {
        int v = 0;
        for (size_t i = at; i < at + length; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    int year = number(layout.Year, layout.ShortYear ? 2 : 4);
    if (layout.ShortYear) {
        int y, m, d;
        DecodeDate(Date(), y, m, d);
        year += y / 100 * 100;
    }
    TDateTime date = 0;
    if (year < 1 || !TryEncodeDate(year, number(layout.Month, 2), number(layout.Day, 2), date)) return false;
    value = date;
    return true;
}

// ---- TFlexScheme --------------------------------------------------------------------------------

TFlexScheme::TFlexScheme(TFlexSchemes* owner, std::string recordType)
    : owner_(owner), recordType_(std::move(recordType)) {
    // From here on the owner's list holds the scheme and the owner's destructor deletes it, so
    // code that creates a scheme with an owner must not delete it as well.
    if (owner_) owner_->schemes_.push_back(this);
}

TFlexScheme::~TFlexScheme() {
    for (TFlexSchemeField* f : fields_) {
        // Without this the field's destructor would call Forget and erase from fields_ while this
        // loop is walking through it.
        f->scheme_ = nullptr;
        delete f;
    }
    // Leaving the owner's list is also what lets the loop in the destructor of TFlexSchemes come
    // to an end.
    if (owner_) std::erase(owner_->schemes_, this);
}

void TFlexScheme::Forget(TFlexSchemeField* field) {
    std::erase(fields_, field);
    // Takes back what AddField added, so a field's Length must not change while it belongs to a
    // scheme. The field is still readable here because its destructor has only begun.
    recordLength_ -= field->Length;
}

TFlexSchemeField& TFlexScheme::AddField(std::unique_ptr<TFlexSchemeField> field) {
    if (FindField(field->Name)) {
        const std::string message = "Duplicate field name: " + recordType_ + "." + field->Name;
        // RaiseFlexError throws, so the plain DatabaseError is reached only for a scheme without a
        // file. The rejected field is freed by its unique_ptr.
        if (owner_ && owner_->Owner()) owner_->Owner()->RaiseFlexError(message);
        DatabaseError(message);
    }
    TFlexSchemeField* f = field.release();
    f->scheme_ = this;
    fields_.push_back(f);
    // The record length is the sum of the field lengths, not the end of the last field: lengths 1,
    // 8 and 10 give 19, whatever the positions say.
    recordLength_ += f->Length;
    return *f;
}

TFlexSchemeField* TFlexScheme::FindField(std::string_view name) const {
    for (TFlexSchemeField* f : fields_)
        if (f->Name == name) return f;
    return nullptr;
}

// Starts at the current row and stops at the first row of another type, which is where
// CreateSchemes begins its next scheme. Rows of one record type must therefore stand together.
void TFlexScheme::LoadFromDataSet(TDataSet& data) {
    TField& type = data.FieldByName(kFlexRecordTypeName);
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

// Goes through the whole list, so lines of this type need not be adjacent. A line
// "0;Amount;N;10;8;2" gives record type 0 a numeric field Amount at position 10, 8 long with 2
// decimals; the field number is 0, as the line has no place for it.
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
        // A field with an unknown letter gets a definition too, because SchemeFieldOf and the
        // file's field map find fields by their place in this order. Only strings carry a size.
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

// Field numbers start at 1 and run on through the schemes in list order. With schemes of 3 and 4
// fields, number 5 gives index 4, passes the first scheme as 4 - 3 = 1, and lands on the second
// field of the second scheme.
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

// Gives 0 without schemes. The file adds 2 for the CR LF to get the size of its record window.
int TFlexSchemes::MaxLength() const {
    int longest = 0;
    for (const TFlexScheme* s : schemes_) longest = std::max(longest, s->RecordLength());
    return longest;
}

}  // namespace velto
