// The value type of record sets: a field value, a key value, a lookup result. It holds null, a
// boolean, a 64-bit integer, a double, a date-time (a day number kept apart from doubles so that
// text conversion shows it as a date) or UTF-8 text, and converts between them with the
// process-wide formats, raising EConvertError with the platform's messages when a value does not
// convert.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum class TVarType : uint8_t { Null, Boolean, Integer, Float, DateTime, String };

class Variant {
public:
    Variant() noexcept : type_(TVarType::Null), i_(0) {}
    Variant(bool v) noexcept : type_(TVarType::Boolean), i_(v ? 1 : 0) {}
    Variant(int v) noexcept : type_(TVarType::Integer), i_(v) {}
    Variant(long v) noexcept : type_(TVarType::Integer), i_(v) {}
    Variant(long long v) noexcept : type_(TVarType::Integer), i_(static_cast<int64_t>(v)) {}
    Variant(double v) noexcept : type_(TVarType::Float), d_(v) {}
    Variant(const char* v) : type_(TVarType::String), i_(0), s_(v) {}
    Variant(std::string v) noexcept : type_(TVarType::String), i_(0), s_(std::move(v)) {}
    Variant(std::string_view v) : type_(TVarType::String), i_(0), s_(v) {}

    static Variant Null() noexcept { return Variant(); }
    // A date-time day number (days since 30 December 1899, fraction = time of day).
    static Variant DateTime(double day) noexcept {
        Variant v;
        v.type_ = TVarType::DateTime;
        v.d_ = day;
        return v;
    }

    TVarType Type() const noexcept { return type_; }
    bool IsNull() const noexcept { return type_ == TVarType::Null; }
    bool IsString() const noexcept { return type_ == TVarType::String; }
    bool IsNumeric() const noexcept {
        return type_ == TVarType::Integer || type_ == TVarType::Float || type_ == TVarType::DateTime;
    }

    // Text: null is empty, booleans "True"/"False", floats in the general format, date-times by
    // the short date format (and the long time format when the time is not 0).
    std::string AsString() const;
    // Numbers from text by the current decimal separator; null raises EConvertError.
    double AsFloat() const;
    int64_t AsInteger() const;
    bool AsBoolean() const;
    double AsDateTime() const;

    // Direct access without conversion (callers check Type first).
    const std::string& StringRef() const noexcept { return s_; }
    int64_t IntegerRef() const noexcept { return i_; }
    double FloatRef() const noexcept { return d_; }

    // Same type and value (strings case-sensitive; Integer 1 and Float 1.0 are equal too).
    friend bool operator==(const Variant& a, const Variant& b);

private:
    TVarType type_;
    union {
        int64_t i_;
        double d_;
    };
    std::string s_;
};

using TVariants = std::vector<Variant>;

// Orders two values for indexes and key searches: null before everything, numbers (booleans,
// integers, floats, date-times) by value, text by AnsiCompareStr or AnsiCompareText. A number
// and text compare by converting the text when it reads as a number, else as text.
int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive = false);

// Name of the type as the platform writes it in conversion messages ("Null", "String" ...).
const char* VarTypeName(TVarType type);

}  // namespace velto
