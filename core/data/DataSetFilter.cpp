// Filter texts of record sets, compiled once into a tree of predicates. Compilation resolves
// the field names, settles how each comparison compares (as text, number, date or boolean) and
// converts literals to that kind, so that testing a record only fetches field values and
// compares them: no parsing and no allocation of its own per record.
#include "core/data/DataSetFilter.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace velto {

namespace {

enum class TCompareOp { Eq, Ne, Lt, Gt, Le, Ge };

// How a comparison compares; also the kind of an operand before conversion.
enum class TDomain { String, Number, Date, Boolean, Null };

// isInt tells which member holds the value. ParseDotNumber fills d for a whole number too, but
// ToNumber sets only i and leaves d at 0, so a reader must test isInt first, as CompareNumbers
// does.
struct TNumber {
    bool isInt = false;
    int64_t i = 0;
    double d = 0;
};

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// blanks, cutting up non-ASCII text.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
    return s;
}

// A number written with "." whatever the user's decimal separator (filter texts and the text
// of string fields compared with numbers).
bool ParseDotNumber(std::string_view text, TNumber& n) {
    std::string_view t = TrimBlanks(text);
    // std::from_chars takes a leading minus but no leading plus, so the plus is dropped here.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    // The scan both refuses foreign characters and picks the parser: "12" and "-12" stay integral,
    // while "1.5" and "1e3" go to the floating-point one.
    bool integral = true;
    for (size_t k = 0; k < t.size(); ++k) {
        const char c = t[k];
        if (c >= '0' && c <= '9') continue;
        if (c == '-' && k == 0) continue;
        if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
            integral = false;
            continue;
        }
        // Letters other than e end here, which keeps out words such as "inf" and "nan" that
        // std::from_chars would read as doubles.
        return false;
    }
    const char* end = t.data() + t.size();
    if (integral) {
        auto r = std::from_chars(t.data(), end, n.i);
        // A whole number too large for int64_t, such as 9223372036854775808, fails here and falls
        // through to be read as a double instead of being refused.
        if (r.ec == std::errc() && r.ptr == end) {
            n.isInt = true;
            n.d = static_cast<double>(n.i);
            return true;
        }
    }
    auto r = std::from_chars(t.data(), end, n.d);
    // The pointer test demands that the entire text was used, so "1.2.3" fails although its start
    // is a number.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(n.d)) return false;
    n.isInt = false;
    return true;
}

// A date typed by the short date format, optionally followed by a time "h:n" or "h:n:s".
bool ParseDateText(std::string_view text, double& value) {
    std::string_view t = TrimBlanks(text);
    // The whole text is tried as a date first, so the last blank is taken as the border to a time
    // only when that fails.
    if (TryStrToDate(t, value)) return true;
    const size_t blank = t.find_last_of(" \t");
    if (blank == std::string_view::npos) return false;
    double date = 0;
    if (!TryStrToDate(t.substr(0, blank), date)) return false;
    std::string_view time = t.substr(blank + 1);
    // The parts start at zero, so a time without seconds, "14:30", becomes 14, 30, 0.
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t k = 0;
    while (k < time.size() && count < 3) {
        size_t start = k;
        int v = 0;
        while (k < time.size() && time[k] >= '0' && time[k] <= '9' && k - start < 3) v = v * 10 + (time[k++] - '0');
        // An empty part is refused, as in "14::30". The loop above takes at most three digits a
        // part, so v cannot overflow; judging the range is left to TryEncodeTime.
        if (k == start) return false;
        parts[count++] = v;
        if (k < time.size()) {
            // A colon is accepted whatever the user's time separator is, next to that separator
            // itself.
            if (time[k] != ':' && time[k] != FormatSettings().TimeSeparator) return false;
            ++k;
            // A separator must be followed by another part: "14:" is refused.
            if (k == time.size()) return false;
        }
    }
    // A fourth part, as in "1:2:3:4", leaves characters unread, and a lone "14" gives a count of
    // 1. Both are refused.
    if (k != time.size() || count < 2) return false;
    double t2 = 0;
    if (!TryEncodeTime(parts[0], parts[1], parts[2], 0, t2)) return false;
    value = date + t2;
    return true;
}

// Accepts just these two words, with blanks around them ignored; "1" or "yes" is no boolean text.
// On failure b keeps its old value.
bool ParseBoolText(std::string_view text, bool& b) {
    std::string_view t = TrimBlanks(text);
    if (AnsiSameText(t, "True")) b = true;
    else if (AnsiSameText(t, "False")) b = false;
    else return false;
    return true;
}

TDomain DomainOfField(TFilterFieldKind kind) {
    switch (kind) {
        case TFilterFieldKind::String: return TDomain::String;
        case TFilterFieldKind::Integer:
        case TFilterFieldKind::Float: return TDomain::Number;
        case TFilterFieldKind::Boolean: return TDomain::Boolean;
        case TFilterFieldKind::Date:
        case TFilterFieldKind::DateTime: return TDomain::Date;
    }
    // Reached only for a kind outside the enumeration.
    return TDomain::String;
}

// Reads a value as a number for a number or date comparison; text is converted by the domain.
bool ToNumber(const TFilterValue& v, TDomain domain, TNumber& n) {
    // The numbers are the positions of the alternatives in TFilterValue: 1 bool, 2 int64_t, 3
    // double, 4 string, with 0 standing for null. Reordering the alternatives would silently break
    // this switch, the one in ToBool and the null tests on index().
    switch (v.index()) {
        case 1:
            n.isInt = true;
            n.i = std::get<bool>(v) ? 1 : 0;
            return true;
        case 2:
            n.isInt = true;
            n.i = std::get<int64_t>(v);
            return true;
        case 3:
            n.isInt = false;
            n.d = std::get<double>(v);
            // A NaN is neither smaller nor greater than anything, so CompareNumbers would report
            // it as equal to every number. Refusing it makes the comparison fail instead.
            return !std::isnan(n.d);
        case 4:
            // The same text reads differently by domain: against a date it must follow the user's
            // date format, against a number it must be written with a dot.
            if (domain == TDomain::Date) {
                n.isInt = false;
                return ParseDateText(std::get<std::string>(v), n.d);
            }
            return ParseDotNumber(std::get<std::string>(v), n);
        default:
            return false;
    }
}

bool ToBool(const TFilterValue& v, bool& b) {
    switch (v.index()) {
        case 1: b = std::get<bool>(v); return true;
        case 2: b = std::get<int64_t>(v) != 0; return true;
        case 3: b = std::get<double>(v) != 0; return true;
        case 4: return ParseBoolText(std::get<std::string>(v), b);
        default: return false;
    }
}

int CompareNumbers(const TNumber& a, const TNumber& b) {
    // Two integers are compared exactly. As doubles, 9007199254740992 and 9007199254740993 would
    // come out equal, because a double holds whole numbers exactly only up to 2^53.
    if (a.isInt && b.isInt) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    const double x = a.isInt ? static_cast<double>(a.i) : a.d;
    const double y = b.isInt ? static_cast<double>(b.i) : b.d;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// c is a three-way result of which only the sign counts: -1 satisfies Ne, Lt and Le, 0 satisfies
// Eq, Le and Ge.
bool Holds(TCompareOp op, int c) {
    switch (op) {
        case TCompareOp::Eq: return c == 0;
        case TCompareOp::Ne: return c != 0;
        case TCompareOp::Lt: return c < 0;
        case TCompareOp::Gt: return c > 0;
        case TCompareOp::Le: return c <= 0;
        case TCompareOp::Ge: return c >= 0;
    }
    return false;
}

struct TOperand {
    bool isField = false;
    // The index the field resolver gave for the name; Fetch hands it to FilterValue. It stays -1
    // for a literal.
    int index = -1;
    TDomain domain = TDomain::Null;  // of the field or literal as written
    TFilterValue literal;            // converted to the comparison's domain at compile time
    // Set by Comparison, which has then already removed the "*" from the literal.
    bool prefix = false;             // a string literal that was written with a trailing "*"
};

// One predicate of the compiled tree.
struct TPredicate {
    // The type decides which members count: Compare uses op, domain, a and b; IsNull uses a, and
    // op as Eq or Ne; BooleanField uses a; Constant uses constant; the others use children.
    enum class Type { And, Or, Not, Compare, IsNull, BooleanField, Constant };
    Type type = Type::Constant;
    std::vector<std::unique_ptr<TPredicate>> children;  // And, Or (all of them), Not (one)
    TCompareOp op = TCompareOp::Eq;
    TDomain domain = TDomain::Null;
    TOperand a, b;
    bool constant = false;
};

// The value of an operand for the record: a field's value is fetched into `slot`.
const TFilterValue& Fetch(const TOperand& o, const IFilterRecord* record, TFilterValue& slot) {
    // A literal is returned straight from the tree, so nothing is copied and record may be null
    // here; Comparison relies on that when it folds two literals. For a field the result refers to
    // slot, which must outlive its use.
    if (!o.isField) return o.literal;
    slot = record->FilterValue(o.index);
    return slot;
}

bool EvaluateCompare(const TPredicate& n, const IFilterRecord* record, const TFilterOptions& options) {
    // Each operand needs its own slot: with fields on both sides, a shared one would be
    // overwritten by the second fetch.
    TFilterValue slotA, slotB;
    const TFilterValue& va = Fetch(n.a, record, slotA);
    const TFilterValue& vb = Fetch(n.b, record, slotB);
    // A null makes every comparison false, "<>" included. For a record whose Qty is null, "Qty <>
    // 5" fails, while "not (Qty = 5)" passes, because Not simply inverts the false.
    if (va.index() == 0 || vb.index() == 0) return false;
    int c = 0;
    switch (n.domain) {
        case TDomain::String: {
            const std::string* sa = std::get_if<std::string>(&va);
            const std::string* sb = std::get_if<std::string>(&vb);
            if (sa == nullptr || sb == nullptr) return false;
            if (n.a.prefix || n.b.prefix) {
                // At most one side carries the prefix flag, and the other side is the text to
                // test. With Name = 'Ab*' the prefix is "Ab", which "Abc" starts with.
                const std::string& prefix = n.a.prefix ? *sa : *sb;
                std::string_view text = n.a.prefix ? *sb : *sa;
                const bool starts = options.CaseInsensitive ? AnsiStartsText(prefix, text) : text.starts_with(prefix);
                // Comparison sets the flag only for Eq and Ne, so whatever is not Eq here is Ne.
                return n.op == TCompareOp::Eq ? starts : !starts;
            }
            c = options.CaseInsensitive ? AnsiCompareText(*sa, *sb) : AnsiCompareStr(*sa, *sb);
            break;
        }
        case TDomain::Number:
        case TDomain::Date: {
            TNumber x, y;
            // Field text that cannot be read in the domain fails the comparison whatever the
            // operator: a string field holding "abc" satisfies neither "= 5" nor "<> 5".
            if (!ToNumber(va, n.domain, x) || !ToNumber(vb, n.domain, y)) return false;
            c = CompareNumbers(x, y);
            break;
        }
        case TDomain::Boolean: {
            bool x = false, y = false;
            if (!ToBool(va, x) || !ToBool(vb, y)) return false;
            // False orders before True: False against True gives 0 - 1 = -1, which "<" accepts.
            c = static_cast<int>(x) - static_cast<int>(y);
            break;
        }
        case TDomain::Null:
            return false;
    }
    return Holds(n.op, c);
}

bool Evaluate(const TPredicate& n, const IFilterRecord* record, const TFilterOptions& options) {
    switch (n.type) {
        case TPredicate::Type::And:
            // Children are tested from left to right and the first false one ends the test, so the
            // fields of later operands are not even fetched. Or stops likewise at the first true
            // one.
            for (const auto& child : n.children)
                if (!Evaluate(*child, record, options)) return false;
            return true;
        case TPredicate::Type::Or:
            for (const auto& child : n.children)
                if (Evaluate(*child, record, options)) return true;
            return false;
        case TPredicate::Type::Not:
            return !Evaluate(*n.children.front(), record, options);
        case TPredicate::Type::Compare:
            return EvaluateCompare(n, record, options);
        case TPredicate::Type::IsNull: {
            TFilterValue slot;
            const bool isNull = Fetch(n.a, record, slot).index() == 0;
            // The operator is Eq for "= null" and Ne for "<> null"; Comparison builds no other.
            return n.op == TCompareOp::Eq ? isNull : !isNull;
        }
        case TPredicate::Type::BooleanField: {
            TFilterValue slot;
            bool b = false;
            // A null field does not convert and therefore counts as false.
            return ToBool(Fetch(n.a, record, slot), b) && b;
        }
        case TPredicate::Type::Constant:
            return n.constant;
    }
    return false;
}

std::unique_ptr<TPredicate> Constant(bool value) {
    auto n = std::make_unique<TPredicate>();
    n->type = TPredicate::Type::Constant;
    n->constant = value;
    return n;
}

// ---- Compiler -----------------------------------------------------------------------------

enum class TTokenKind { End, Name, String, Number, Minus, LParen, RParen, Compare };

struct TToken {
    TTokenKind kind = TTokenKind::End;
    std::string text;        // names (without brackets) and strings (unquoted)
    bool bracketed = false;  // a name in [brackets] is always a field
    TCompareOp op = TCompareOp::Eq;
};

// A recursive-descent parser with one token of look-ahead. Each parse method expects token_ to be
// the first token of its construct and leaves it on the first token after it. The text and the
// resolver are only referred to, not copied, so both must outlive the compiler object.
class TFilterCompiler {
public:
    TFilterCompiler(std::string_view text, const TDataSetFilter::TFieldResolver& resolve, TFilterOptions options)
        : text_(text), resolve_(resolve), options_(options) {}

    std::unique_ptr<TPredicate> Compile() {
        // Loads the first token, which the parse methods expect to find in place.
        Next();
        auto root = ParseOr(0);
        // Anything left over makes the text invalid. This is what refuses "A = 1 B = 2", an
        // unmatched ")" and a second comparison as in "1 < A < 5".
        if (token_.kind != TTokenKind::End) Invalid();
        return root;
    }

private:
    // Nesting deeper than this is refused rather than risking the stack.
    static constexpr int kMaxDepth = 200;

    [[noreturn]] void Invalid() const {
        throw EDatabaseError("Invalid filter expression: " + std::string(text_));
    }

    // Bytes from 0x80 up count as name characters, so field names with non-ASCII letters in a
    // multi-byte encoding need no brackets. Digits count too, but Next tests for a number first,
    // so an unbracketed name cannot begin with one.
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    static bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

    void Next() {
        while (pos_ < text_.size() && IsBlankChar(text_[pos_])) ++pos_;
        // The reset gives kind End, which is what remains at the end of the text. It also empties
        // text, to which the string branch appends character by character.
        token_ = TToken();
        if (pos_ >= text_.size()) return;
        const char c = text_[pos_];
        if (c == '(' || c == ')') {
            token_.kind = c == '(' ? TTokenKind::LParen : TTokenKind::RParen;
            ++pos_;
        } else if (c == '-') {
            token_.kind = TTokenKind::Minus;
            ++pos_;
        } else if (c == '=' || c == '<' || c == '>') {
            token_.kind = TTokenKind::Compare;
            ++pos_;
            const char d = pos_ < text_.size() ? text_[pos_] : '\0';
            if (c == '=') {
                token_.op = TCompareOp::Eq;
            } else if (c == '<' && d == '>') {
                // "<>" must be seen before the plain "<" branch, which would leave the ">" behind
                // as a second operator.
                token_.op = TCompareOp::Ne;
                ++pos_;
            } else if (d == '=') {
                token_.op = c == '<' ? TCompareOp::Le : TCompareOp::Ge;
                ++pos_;
            } else {
                token_.op = c == '<' ? TCompareOp::Lt : TCompareOp::Gt;
            }
        } else if (c == '\'') {
            token_.kind = TTokenKind::String;
            for (++pos_;; ++pos_) {
                // The text ended before the closing quote.
                if (pos_ >= text_.size()) Invalid();
                if (text_[pos_] == '\'') {
                    // Two quotes in a row stand for one inside the string: 'O''Brien' gives
                    // O'Brien.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        token_.text += '\'';
                        ++pos_;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                token_.text += text_[pos_];
            }
        } else if (c == '[') {
            size_t end = text_.find(']', pos_ + 1);
            // The name runs to the first "]", with no way to escape one. An unclosed bracket and
            // an empty "[]" are refused.
            if (end == std::string_view::npos || end == pos_ + 1) Invalid();
            token_.kind = TTokenKind::Name;
            token_.bracketed = true;
            token_.text = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
        } else if (IsDigitChar(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigitChar(text_[pos_ + 1]))) {
            const size_t start = pos_;
            while (pos_ < text_.size() && IsDigitChar(text_[pos_])) ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '.') {
                ++pos_;
                while (pos_ < text_.size() && IsDigitChar(text_[pos_])) ++pos_;
            }
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                // The exponent is looked at with k and taken only when a digit follows. In "1e"
                // the position stays before the "e", which the test below then refuses.
                size_t k = pos_ + 1;
                if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) ++k;
                if (k < text_.size() && IsDigitChar(text_[k])) {
                    pos_ = k;
                    while (pos_ < text_.size() && IsDigitChar(text_[pos_])) ++pos_;
                }
            }
            // Without this, "12abc" would split into a number and a name, and "1.2.3" into two
            // numbers.
            if (pos_ < text_.size() && (IsNameChar(text_[pos_]) || text_[pos_] == '.')) Invalid();
            token_.kind = TTokenKind::Number;
            token_.text = std::string(text_.substr(start, pos_ - start));
        } else if (IsNameChar(c)) {
            const size_t start = pos_;
            while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
            token_.kind = TTokenKind::Name;
            token_.text = std::string(text_.substr(start, pos_ - start));
        } else {
            Invalid();
        }
    }

    bool IsKeyword(const char* word) const {
        // The brackets turn a keyword into a field name: [and] or [null] reaches the resolver
        // instead of being read as syntax.
        return token_.kind == TTokenKind::Name && !token_.bracketed && AnsiSameText(token_.text, word);
    }

    std::unique_ptr<TPredicate> ParseOr(int depth) {
        // The depth grows with each parenthesis and each "not": 200 nested parentheses pass, the
        // 201st is refused. As the tree is no deeper than the text, this also bounds the recursion
        // of Evaluate.
        if (depth > kMaxDepth) Invalid();
        return ParseChain(depth, "or", TPredicate::Type::Or, &TFilterCompiler::ParseAnd);
    }

    std::unique_ptr<TPredicate> ParseAnd(int depth) {
        // And is an operand of Or and therefore binds tighter: "A or B and C" means "A or (B and
        // C)".
        return ParseChain(depth, "and", TPredicate::Type::And, &TFilterCompiler::ParseNot);
    }

    // operand { keyword operand }: one node holding all operands, or the lone operand itself.
    std::unique_ptr<TPredicate> ParseChain(int depth, const char* keyword, TPredicate::Type type,
                                           std::unique_ptr<TPredicate> (TFilterCompiler::*operand)(int)) {
        auto first = (this->*operand)(depth);
        if (!IsKeyword(keyword)) return first;
        auto n = std::make_unique<TPredicate>();
        n->type = type;
        n->children.push_back(std::move(first));
        // "A and B and C" becomes one node with three children, so a long chain adds neither
        // nesting nor recursion.
        while (IsKeyword(keyword)) {
            Next();
            n->children.push_back((this->*operand)(depth));
        }
        return n;
    }

    std::unique_ptr<TPredicate> ParseNot(int depth) {
        if (IsKeyword("not")) {
            // Repeated "not" recurses without passing through ParseOr, so the limit has to be
            // tested here as well.
            if (depth > kMaxDepth) Invalid();
            Next();
            auto n = std::make_unique<TPredicate>();
            n->type = TPredicate::Type::Not;
            // The operand is a whole term, comparison included: "not A = 1" means "not (A = 1)".
            n->children.push_back(ParseNot(depth + 1));
            return n;
        }
        return ParseTerm(depth);
    }

    std::unique_ptr<TPredicate> ParseTerm(int depth) {
        if (token_.kind == TTokenKind::LParen) {
            // Parentheses enclose a whole condition, never a single operand, so "(A) = 1" is not
            // accepted even when A is a boolean field.
            Next();
            auto inner = ParseOr(depth + 1);
            if (token_.kind != TTokenKind::RParen) Invalid();
            Next();
            return inner;
        }
        TOperand left = ParseOperand();
        if (token_.kind != TTokenKind::Compare) return Condition(std::move(left));
        const TCompareOp op = token_.op;
        Next();
        TOperand right = ParseOperand();
        return Comparison(std::move(left), op, std::move(right));
    }

    TOperand ParseOperand() {
        TOperand o;
        bool negative = false;
        if (token_.kind == TTokenKind::Minus) {
            negative = true;
            Next();
            // A minus belongs to a number literal only; a field or a string cannot be negated.
            if (token_.kind != TTokenKind::Number) Invalid();
        }
        switch (token_.kind) {
            case TTokenKind::Number: {
                TNumber n;
                // The sign is joined before parsing so that -9223372036854775808 remains an
                // integer. Its digits alone do not fit int64_t and would be read as a double.
                std::string digits = (negative ? "-" : "") + token_.text;
                if (!ParseDotNumber(digits, n)) Invalid();
                o.domain = TDomain::Number;
                // A conditional expression here would turn the integer into a double, the common
                // type of its two branches, and lose exact comparison.
                if (n.isInt) o.literal = n.i;
                else o.literal = n.d;
                break;
            }
            case TTokenKind::String:
                o.domain = TDomain::String;
                // A trailing "*" stays in the text for now: whether it marks a prefix depends on
                // the operator, the other operand and the options, which Comparison knows.
                o.literal = token_.text;
                break;
            case TTokenKind::Name:
                if (IsKeyword("true") || IsKeyword("false")) {
                    o.domain = TDomain::Boolean;
                    o.literal = IsKeyword("true");
                } else if (IsKeyword("null")) {
                    o.domain = TDomain::Null;
                } else if (IsKeyword("and") || IsKeyword("or") || IsKeyword("not")) {
                    Invalid();
                } else {
                    std::optional<TFilterField> field;
                    // With an empty resolver function, every name counts as unknown.
                    if (resolve_) field = resolve_(token_.text);
                    if (!field) throw EDatabaseError("Field '" + token_.text + "' not found");
                    o.isField = true;
                    o.index = field->Index;
                    o.domain = DomainOfField(field->Kind);
                }
                break;
            default:
                Invalid();
        }
        Next();
        return o;
    }

    // An operand standing alone: a boolean field, or True or False.
    std::unique_ptr<TPredicate> Condition(TOperand o) {
        // Only a boolean can stand alone; a text or number field, a literal of those kinds, or
        // "null" needs a comparison.
        if (o.domain != TDomain::Boolean) Invalid();
        if (!o.isField) return Constant(std::get<bool>(o.literal));
        auto n = std::make_unique<TPredicate>();
        n->type = TPredicate::Type::BooleanField;
        n->a = std::move(o);
        return n;
    }

    // Converts a literal to the comparison's domain; a literal that does not convert makes the
    // filter text invalid.
    void ConvertLiteral(TOperand& o, TDomain domain) {
        // Field values cannot be converted ahead; EvaluateCompare converts them for each record by
        // the domain stored in the node.
        if (o.isField || o.domain == domain) return;
        TNumber n;
        bool b = false;
        double d = 0;
        switch (domain) {
            case TDomain::Number:
                if (o.domain == TDomain::Boolean) {
                    o.literal = int64_t{std::get<bool>(o.literal) ? 1 : 0};
                } else if (ParseDotNumber(std::get<std::string>(o.literal), n)) {
                    if (n.isInt) o.literal = n.i;
                    else o.literal = n.d;
                } else {
                    Invalid();
                }
                break;
            case TDomain::Date:
                // A number literal stays as it is, since ToNumber reads it directly as a day
                // number.
                if (o.domain == TDomain::String) {
                    if (!ParseDateText(std::get<std::string>(o.literal), d)) Invalid();
                    o.literal = d;
                }
                break;
            case TDomain::Boolean:
                // Only text arrives here, because a number against a boolean is settled as a
                // Number comparison.
                if (!ParseBoolText(std::get<std::string>(o.literal), b)) Invalid();
                o.literal = b;
                break;
            default:
                Invalid();
        }
    }

    std::unique_ptr<TPredicate> Comparison(TOperand a, TCompareOp op, TOperand b) {
        if (a.domain == TDomain::Null || b.domain == TDomain::Null) {
            // Null has no order, so "A < null" holds for no record.
            if (op != TCompareOp::Eq && op != TCompareOp::Ne) return Constant(false);
            TOperand& other = a.domain == TDomain::Null ? b : a;
            // Both sides are the word null: "null = null" is true and "null <> null" is false.
            if (other.domain == TDomain::Null) return Constant(op == TCompareOp::Eq);
            if (!other.isField) return Constant(op == TCompareOp::Ne);  // a literal is never null
            auto n = std::make_unique<TPredicate>();
            n->type = TPredicate::Type::IsNull;
            n->op = op;
            n->a = std::move(other);
            return n;
        }
        // Text meets the kind of the other side; numbers and dates compare as day numbers,
        // booleans and numbers as 0 and 1; dates and booleans do not compare.
        TDomain domain;
        // For example, a date field against '...' text gives Date, so the text must parse as a
        // date; a boolean field against 1 gives Number, so the field is read as 0 or 1.
        const TDomain da = a.domain, db = b.domain;
        if (da == db) domain = da;
        else if (da == TDomain::String) domain = db;
        else if (db == TDomain::String) domain = da;
        else if ((da == TDomain::Date && db == TDomain::Number) || (da == TDomain::Number && db == TDomain::Date))
            domain = TDomain::Date;
        else if (da != TDomain::Date && db != TDomain::Date)
            domain = TDomain::Number;
        else
            Invalid();
        ConvertLiteral(a, domain);
        ConvertLiteral(b, domain);
        // This runs after the conversion, so a "*" has a meaning only between texts. For a number
        // field, '5*' has already been refused as an unreadable number.
        if (domain == TDomain::String && !options_.NoPartialCompare &&
            (op == TCompareOp::Eq || op == TCompareOp::Ne)) {
            for (TOperand* o : {&a, &b}) {
                if (o->isField) continue;
                std::string& s = std::get<std::string>(o->literal);
                // Name = 'Ab*' is stored as "Ab" with the flag set. The loop stops after the first
                // such literal, so a star on the other side remains an ordinary character.
                if (!s.empty() && s.back() == '*') {
                    s.pop_back();
                    o->prefix = true;
                    break;
                }
            }
        }
        auto n = std::make_unique<TPredicate>();
        n->type = TPredicate::Type::Compare;
        n->op = op;
        n->domain = domain;
        n->a = std::move(a);
        n->b = std::move(b);
        // Two literals give the same answer for every record, so the result is computed once; "1 =
        // 1" becomes a constant true. The null record is never touched, as Fetch returns literals
        // directly. This must follow the prefix step, or 'Abc' = 'Ab*' would be compared
        // literally.
        if (!n->a.isField && !n->b.isField) return Constant(EvaluateCompare(*n, nullptr, options_));
        return n;
    }

    std::string_view text_;
    const TDataSetFilter::TFieldResolver& resolve_;
    TFilterOptions options_;
    // Points just past the current token, where Next goes on reading.
    size_t pos_ = 0;
    TToken token_;
};

}  // namespace

struct TDataSetFilter::Node {
    std::unique_ptr<TPredicate> tree;
};

// These members are defaulted here, after Node is defined, because destroying a Node needs its
// complete type.
TDataSetFilter::TDataSetFilter() = default;
TDataSetFilter::~TDataSetFilter() = default;
TDataSetFilter::TDataSetFilter(TDataSetFilter&&) noexcept = default;
TDataSetFilter& TDataSetFilter::operator=(TDataSetFilter&&) noexcept = default;

TDataSetFilter TDataSetFilter::Compile(std::string_view text, const TFieldResolver& resolve, TFilterOptions options) {
    TDataSetFilter filter;
    filter.options_ = options;
    // A blank text gives a filter without a tree, which accepts every record, rather than an
    // error.
    if (TrimBlanks(text).empty()) return filter;
    filter.root_ = std::make_unique<Node>();
    // The compiler throws on an invalid text or an unknown field; the local filter is then
    // discarded and the caller receives nothing half built. The options passed here are the ones
    // Matches uses later, so folded constants and record tests compare alike.
    filter.root_->tree = TFilterCompiler(text, resolve, options).Compile();
    return filter;
}

bool TDataSetFilter::Matches(const IFilterRecord& record) const {
    return root_ == nullptr || Evaluate(*root_->tree, &record, options_);
}

// True only when the text was blank or nothing was compiled; a text such as "True" compiles to a
// constant and is not empty.
bool TDataSetFilter::Empty() const { return root_ == nullptr; }

}  // namespace velto
