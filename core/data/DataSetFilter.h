// Filter texts of record sets ("CalcID = 3", "[Risk id] <> 7", "Enabled and Category='PATIENT'",
// "[Country id] = 1 and Type = 2") compiled once into a predicate that is then tested against
// each record. The record set resolves field names and hands out field values; the filter knows
// nothing of its storage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velto {

// A field value as the filter sees it; std::monostate is null. Dates are day numbers (double).
using TFilterValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

enum class TFilterFieldKind { String, Integer, Float, Boolean, Date, DateTime };

struct TFilterField {
    int Index = -1;  // handed back to the record's value function
    TFilterFieldKind Kind = TFilterFieldKind::String;
};

struct TFilterOptions {
    bool CaseInsensitive = false;   // string comparisons ignore case (Latin-1 aware)
    bool NoPartialCompare = false;  // without it, a quoted string ending in "*" matches prefixes
};

// Gives the value of a resolved field for the record being tested.
class IFilterRecord {
public:
    virtual ~IFilterRecord() = default;
    virtual TFilterValue FilterValue(int fieldIndex) const = 0;
};

class TDataSetFilter {
public:
    // Maps a field name to the field, or nullopt when the record set has no such field.
    using TFieldResolver = std::function<std::optional<TFilterField>(std::string_view name)>;

    TDataSetFilter();
    ~TDataSetFilter();
    TDataSetFilter(TDataSetFilter&&) noexcept;
    TDataSetFilter& operator=(TDataSetFilter&&) noexcept;

    // Compiles the text. Grammar: or-expression of and-expressions of [not] terms; a term is a
    // comparison (=, <>, <, >, <=, >=) of operands, a parenthesised expression, or an operand
    // standing alone as a condition (a boolean field). Operands: field names bare or in
    // [brackets], quoted strings ('' for a quote), numbers, True, False, Null. Keywords ignore
    // case. Raises EDatabaseError "Field '%s' not found" for an unknown field and
    // EDatabaseError "Invalid filter expression: %s" (with the whole text) for malformed text.
    static TDataSetFilter Compile(std::string_view text, const TFieldResolver& resolve,
                                  TFilterOptions options);

    // True when the record passes. Comparisons with null are false except "= Null" and
    // "<> Null"; a string literal compared with a number or date field is converted first.
    bool Matches(const IFilterRecord& record) const;
    // An empty (blank) filter text compiles to a filter that every record passes.
    bool Empty() const;

private:
    struct Node;
    std::unique_ptr<Node> root_;
    TFilterOptions options_{};
};

}  // namespace velto
