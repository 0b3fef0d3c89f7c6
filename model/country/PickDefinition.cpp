// Reading pick definitions. The tokens follow the expression language's lexical rules with one
// difference: a "-" directly followed by a digit begins a (negative) number, so ranges may start
// or end below zero.
#include "model/country/PickDefinition.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "expr/NlExpr.h"
#include "expr/NlExpr.h"

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

// The language's lexer reading a definition; its own errors become the definition's value errors
// where the definition is parsed.
class TPickTokenizer {
public:
    static constexpr char toEOF = TExprParser::toEOF;

    explicit TPickTokenizer(std::string_view text) : parser_(text, /*minusBeginsNumber=*/true) {}

    char Token() const noexcept { return parser_.Token(); }
    const std::string& Text() const noexcept { return parser_.TokenString(); }
    char Next() { return parser_.NextToken(); }

    // The current token must be the character `c`.
    void Expect(char c) const {
        if (Token() != c) parser_.Error("''" + std::string(1, c) + "'' expected");
    }
    // The current number token's value; numbers are written with "." whatever the separator.
    double Number() const {
        if (Token() != TExprParser::toInteger && Token() != TExprParser::toFloat) throw EValueError("Number expected");
        if (Text()[0] == '$') return parser_.TokenInt();
        TDecimalSeparatorGuard dot('.');
        return parser_.TokenFloat();
    }

private:
    TExprParser parser_;
};

// The decimals a range's step needs: 1 -> 0, 0.5 and 0.1 -> 1, 0.05 -> 2, 10 -> 0. The logarithm
// of a step that is not positive fails as the platform's floating-point errors do.
int StepDecimals(double step) {
    if (step == 0) throw EValueError("Floating point division by zero");
    if (step < 0) throw EValueError("Invalid floating point operation");
    const double decimals = -std::trunc(std::log10(step) - 0.99);
    return decimals > 0 ? static_cast<int>(decimals) : 0;
}

// "(from;to;step)", the "(" being the current token.
void ReadRange(TPickTokenizer& t, TPickDefinition& into) {
    t.Next();
    const double from = t.Number();
    t.Next();
    t.Expect(';');
    t.Next();
    const double to = t.Number();
    t.Next();
    t.Expect(';');
    t.Next();
    const double step = t.Number();
    t.Next();
    t.Expect(')');
    t.Next();
    into.Decimals = StepDecimals(step);
    // A pick list is read by a person; a range of billions of values would only exhaust the
    // memory (and the time) of whoever opens the model.
    const size_t room = kMaxPickValues - std::min(kMaxPickValues, into.Values.size());
    if (from <= to && !(std::floor((to - from) / step) < static_cast<double>(room)))
        throw EValueError(Format("A pick definition has at most %d values", static_cast<int>(kMaxPickValues)));
    // The step is accumulated; a sliver of tolerance keeps the end value that the binary sum of
    // decimal steps overshoots by a rounding error ((0;0.3;0.1) ends with 0.3).
    const double last = to + step * 1e-9;
    for (double value = from; value <= last;) {
        std::string text = FloatToStrFixed(value, into.Decimals);
        into.Values.push_back(text);
        into.Source.push_back(std::move(text));
        const double next = value + step;
        if (next == value) break;  // a step too small to move the sum would never end
        value = next;
    }
}

// "[text;number]", the "[" being the current token. The text is every token up to the ";"
// joined without the blanks between them.
void ReadPair(TPickTokenizer& t, TPickDefinition& into) {
    std::string text;
    while (t.Next() != ';') {
        if (t.Token() == TPickTokenizer::toEOF) throw EValueError("String expected");
        text += t.Text();
    }
    t.Next();
    const double number = t.Number();
    t.Next();
    t.Expect(']');
    t.Next();
    into.Values.push_back(std::move(text));
    into.Source.push_back(FloatToStr(number));
}

}  // namespace

void ParsePickDefinition(std::string_view text, char separator, TPickDefinition& into) {
    TDecimalSeparatorGuard guard(separator);
    try {
        TPickTokenizer t(text);
        while (t.Token() != TPickTokenizer::toEOF) {
            switch (t.Token()) {
            case ',': t.Next(); continue;  // an empty element
            case '(': ReadRange(t, into); break;
            case '[': ReadPair(t, into); break;
            default: throw EValueError("Comma expected");
            }
            if (t.Token() == ',')
                t.Next();
            else if (t.Token() != TPickTokenizer::toEOF)
                throw EValueError("Comma expected");
        }
    } catch (const EExprError& e) {
        throw EValueError(e.Message());
    }
}

}  // namespace velto
