// The pick definition of a risk factor: a short text in a country's "Names" rows that lists the
// values a risk can take, either as ranges of numbers "(from;to;step)" or as pairs of a shown
// text and its stored number "[text;number]", separated by commas. This parser turns such a text
// into the parallel lists of shown texts and stored numbers; the pick list and the model check
// both read definitions through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// What a definition adds to a pick entry. Values and Source are parallel: Values[i] is shown
// for the stored number written in Source[i].
struct TPickDefinition {
    std::vector<std::string> Values;
    std::vector<std::string> Source;
    // The decimals of the entry's numbers: a range replaces it with the decimals its step needs.
    int Decimals = 0;
};

// The most values an entry takes from its definitions.
inline constexpr size_t kMaxPickValues = 10000;

// Parses `text` and appends its elements to `into`, in the order written. Numbers in the text are
// always written with "."; the texts it generates use `separator` as decimal separator (the
// process-wide separator is that character while parsing and is restored afterwards).
//
// Errors raise EValueError: "Comma expected", "Number expected", "String expected", a missing
// ";", ")" or "]" as "''%s'' expected on line %d", "Invalid string constant on line %d", and a
// step that is not positive as "Floating point division by zero" (0) or "Invalid floating point
// operation" (negative), and a range that would take the entry past kMaxPickValues values as
// "A pick definition has at most 10000 values" (none of its values is added). A malformed number
// raises the conversion error "'%s' is not a valid floating point value". Elements read before an error stay in `into`.
void ParsePickDefinition(std::string_view text, char separator, TPickDefinition& into);

}  // namespace velto
