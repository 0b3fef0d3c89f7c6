// Conversions and ordering of Variant values.
#include "core/base/Variant.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"

#include <cmath>

namespace velto {

const char* VarTypeName(TVarType type) {
    switch (type) {
    case TVarType::Null: return "Null";
    case TVarType::Boolean: return "Boolean";
    case TVarType::Integer: return "Int64";
    case TVarType::Float: return "Double";
    case TVarType::DateTime: return "Date";
    case TVarType::String: return "String";
    }
    return "Unknown";
}

[[noreturn]] static void CastError(TVarType from, const char* to) {
    throw EConvertError(std::string("Could not convert variant of type (") + VarTypeName(from) +
                        ") into type (" + to + ")");
}

std::string Variant::AsString() const {
    switch (type_) {
    case TVarType::Null: return std::string();
    case TVarType::Boolean: return i_ ? "True" : "False";
    case TVarType::Integer: return IntToStr(i_);
    case TVarType::Float: return FloatToStr(d_);
    case TVarType::DateTime: return DateTimeToStr(d_);
    case TVarType::String: return s_;
    }
    return std::string();
}

double Variant::AsFloat() const {
    switch (type_) {
    case TVarType::Boolean: return i_ ? -1.0 : 0.0;  // the platform's True is -1
    case TVarType::Integer: return static_cast<double>(i_);
    case TVarType::Float:
    case TVarType::DateTime: return d_;
    case TVarType::String: return StrToFloat(s_);
    case TVarType::Null: break;
    }
    CastError(type_, "Double");
}

int64_t Variant::AsInteger() const {
    switch (type_) {
    case TVarType::Boolean: return i_ ? -1 : 0;
    case TVarType::Integer: return i_;
    case TVarType::Float:
    case TVarType::DateTime:
        if (!std::isfinite(d_) || d_ > 9.2e18 || d_ < -9.2e18) CastError(type_, "Int64");
        return RoundToEven(d_);
    case TVarType::String: return StrToInt64(s_);
    case TVarType::Null: break;
    }
    CastError(type_, "Int64");
}

bool Variant::AsBoolean() const {
    switch (type_) {
    case TVarType::Boolean:
    case TVarType::Integer: return i_ != 0;
    case TVarType::Float:
    case TVarType::DateTime: return d_ != 0.0;
    case TVarType::String: {
        if (AnsiSameText(s_, "True")) return true;
        if (AnsiSameText(s_, "False")) return false;
        double d;
        if (TryStrToFloat(s_, d)) return d != 0.0;
        CastError(type_, "Boolean");
    }
    case TVarType::Null: break;
    }
    CastError(type_, "Boolean");
}

double Variant::AsDateTime() const {
    switch (type_) {
    case TVarType::Integer: return static_cast<double>(i_);
    case TVarType::Float:
    case TVarType::DateTime: return d_;
    case TVarType::String: {
        double d;
        if (TryStrToDate(s_, d)) return d;
        CastError(type_, "Date");
    }
    case TVarType::Boolean:
    case TVarType::Null: break;
    }
    CastError(type_, "Date");
}

static double NumberOf(const Variant& v) {
    switch (v.Type()) {
    case TVarType::Boolean:
    case TVarType::Integer: return static_cast<double>(v.IntegerRef());
    default: return v.FloatRef();
    }
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.type_ == TVarType::String || b.type_ == TVarType::String)
        return a.type_ == b.type_ && a.s_ == b.s_;
    if (a.type_ == TVarType::Null || b.type_ == TVarType::Null) return a.type_ == b.type_;
    if (a.type_ == TVarType::Boolean || b.type_ == TVarType::Boolean)
        return a.type_ == b.type_ && a.i_ == b.i_;
    if (a.type_ == TVarType::Integer && b.type_ == TVarType::Integer) return a.i_ == b.i_;
    return NumberOf(a) == NumberOf(b);
}

int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive) {
    const bool an = a.IsNull(), bn = b.IsNull();
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    const bool as = a.IsString(), bs = b.IsString();
    if (as && bs) {
        int c = caseInsensitive ? AnsiCompareText(a.StringRef(), b.StringRef())
                                : AnsiCompareStr(a.StringRef(), b.StringRef());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (as != bs) {
        // A number against text: compare as numbers when the text reads as one.
        const Variant& text = as ? a : b;
        double d;
        if (TryStrToFloat(text.StringRef(), d)) {
            double x = as ? d : NumberOf(a), y = as ? NumberOf(b) : d;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        std::string sa = a.AsString(), sb = b.AsString();
        int c = caseInsensitive ? AnsiCompareText(sa, sb) : AnsiCompareStr(sa, sb);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if ((a.Type() == TVarType::Integer || a.Type() == TVarType::Boolean) &&
        (b.Type() == TVarType::Integer || b.Type() == TVarType::Boolean)) {
        return a.IntegerRef() < b.IntegerRef() ? -1 : (a.IntegerRef() > b.IntegerRef() ? 1 : 0);
    }
    double x = NumberOf(a), y = NumberOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace velto
