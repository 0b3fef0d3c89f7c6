// The lexer and the one-pass compiler of the expression language: a recursive-descent parser
// that emits byte code while it reads the text, with forward jumps patched once their target
// is known. Numbers in the text always use "." whatever the user's decimal separator.
#include "expr/NlExpr.h"

#include "core/base/Formats.h"
#include "expr/NlExprValues.h"

namespace velto {

using namespace expr_detail;

namespace {

bool IsBlank(char c) noexcept { return c >= 1 && c <= 32; }
bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) noexcept {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsFloatChar(char c) noexcept {
    return IsDigit(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-';
}

// Deep nesting would exhaust the machine stack of the recursive parser; real formulas stay
// far below this.
constexpr int kMaxNesting = 200;

}  // namespace

// ---- Lexer ---------------------------------------------------------------------------------

TExprParser::TExprParser(std::string_view text, bool minusBeginsNumber)
    : source_(text.substr(0, text.find('\0'))), minusBeginsNumber_(minusBeginsNumber) {
    EnterLine(0);
    NextToken();
}

void TExprParser::Error(const std::string& message) const {
    throw EExprError(message + " on line " + std::to_string(line_));
}

// A line must fit, with its line feed, into the reading window.
void TExprParser::EnterLine(size_t lineStart) {
    size_t end = source_.find('\n', lineStart);
    size_t size = (end == std::string_view::npos ? source_.size() : end + 1) - lineStart;
    if (size > kWindow) Error("Line too long");
}

int32_t TExprParser::TokenInt() const { return StrToInt(text_); }

double TExprParser::TokenFloat() const { return StrToFloat(text_); }

char TExprParser::NextToken() {
    const size_t n = source_.size();
    while (pos_ < n && IsBlank(source_[pos_])) {
        if (source_[pos_++] == '\n') {
            ++line_;
            EnterLine(pos_);
        }
    }
    text_.clear();
    if (pos_ >= n) return token_ = toEOF;
    const size_t start = pos_;
    const char c = source_[pos_];
    if (IsLetter(c)) {
        while (pos_ < n && (IsLetter(source_[pos_]) || IsDigit(source_[pos_]))) ++pos_;
        text_.assign(source_.substr(start, pos_ - start));
        return token_ = toSymbol;
    }
    if (c == '\'' || (c == '#' && pos_ + 1 < n && IsDigit(source_[pos_ + 1]))) {
        for (;;) {
            if (pos_ < n && source_[pos_] == '\'') {
                ++pos_;
                for (;;) {
                    if (pos_ >= n || source_[pos_] == '\r' || source_[pos_] == '\n') Error("Invalid string constant");
                    if (source_[pos_] == '\'') {
                        if (pos_ + 1 < n && source_[pos_ + 1] == '\'') {
                            text_ += '\'';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    text_ += source_[pos_++];
                }
            } else if (pos_ + 1 < n && source_[pos_] == '#' && IsDigit(source_[pos_ + 1])) {
                ++pos_;
                unsigned code = 0;
                while (pos_ < n && IsDigit(source_[pos_])) code = (code * 10 + unsigned(source_[pos_++] - '0')) % 256;
                text_ += CodePageChar(static_cast<uint8_t>(code));
            } else {
                break;
            }
        }
        return token_ = toString;
    }
    if (c == '$' && pos_ + 1 < n && IsHexDigit(source_[pos_ + 1])) {
        ++pos_;
        while (pos_ < n && IsHexDigit(source_[pos_])) ++pos_;
        text_.assign(source_.substr(start, pos_ - start));
        return token_ = toInteger;
    }
    if (IsDigit(c) || (minusBeginsNumber_ && c == '-' && pos_ + 1 < n && IsDigit(source_[pos_ + 1]))) {
        ++pos_;
        while (pos_ < n && IsDigit(source_[pos_])) ++pos_;
        token_ = toInteger;
        if (pos_ < n && IsFloatChar(source_[pos_])) {
            while (pos_ < n && IsFloatChar(source_[pos_])) ++pos_;
            token_ = toFloat;
        }
        text_.assign(source_.substr(start, pos_ - start));
        return token_;
    }
    ++pos_;
    text_.assign(1, c);
    return token_ = c;
}

// ---- Compiler ------------------------------------------------------------------------------

class TNlExprMain::TCompiler {
public:
    TCompiler(TNlExprMain& main, TExprParser& parser) : main_(main), code_(main.code_), p_(parser) {}

    void Statement() {
        Nest nest(*this);
        const char token = p_.Token();
        if (token == '{') {
            while (p_.NextToken() != '}' && p_.Token() != TExprParser::toEOF) {}
            if (p_.Token() == '}') p_.NextToken();
        } else if (p_.TokenSymbolIs("DEBUG")) {
            p_.NextToken();
            Expression();
            code_.WriteByte(opShow);
        } else if (p_.TokenSymbolIs("IF")) {
            IfStatement();
        } else if (p_.TokenSymbolIs("FOR")) {
            ForStatement();
        } else if (p_.TokenSymbolIs("WHILE")) {
            size_t loop = Here();
            p_.NextToken();
            Expression();
            if (!p_.TokenSymbolIs("DO")) SymbolExpected("DO");
            size_t exit = Here();
            code_.WriteRef(opJumpFalse, 0);
            p_.NextToken();
            Statement();
            code_.WriteRef(opJump, static_cast<uint32_t>(loop));
            code_.PatchAddress(exit);
        } else if (p_.TokenSymbolIs("REPEAT")) {
            p_.NextToken();
            size_t loop = Here();
            while (p_.Token() == TExprParser::toSymbol && !p_.TokenSymbolIs("UNTIL")) Statement();
            if (!p_.TokenSymbolIs("UNTIL")) SymbolExpected("UNTIL");
            p_.NextToken();
            Expression();
            code_.WriteRef(opJumpFalse, static_cast<uint32_t>(loop));
        } else if (p_.TokenSymbolIs("CASE")) {
            CaseStatement();
        } else if (p_.TokenSymbolIs("BEGIN")) {
            p_.NextToken();
            while (p_.Token() == TExprParser::toSymbol && !p_.TokenSymbolIs("END")) Statement();
            if (!p_.TokenSymbolIs("END")) SymbolExpected("END");
            p_.NextToken();
        } else if (int func = FunctionIndex(); func >= 0) {
            Call(func, opCallProc);
        } else {
            Assignment();
        }
    }

private:
    // Counts the depth of nested statements and expressions.
    struct Nest {
        explicit Nest(TCompiler& c) : c_(c) {
            if (++c_.depth_ > kMaxNesting) throw EExprError("Expression too deeply nested");
        }
        ~Nest() { --c_.depth_; }
        TCompiler& c_;
    };

    [[noreturn]] static void SymbolExpected(const char* symbol) {
        throw EExprError(std::string("Symbol expected ") + symbol);
    }

    size_t Here() const { return code_.Length(); }

    int FunctionIndex() const {
        if (p_.Token() != TExprParser::toSymbol || !main_.source_) return -1;
        return main_.source_->FuncList().IndexOfName(p_.TokenString());
    }

    uint32_t VariableHandle(const std::string& name) {
        int index = main_.varList_.IndexOfName(name);
        if (index < 0) {
            main_.varList_.Add(name);
            index = main_.varList_.Count() - 1;
        }
        return static_cast<uint32_t>(index);
    }

    // identifier := expression; returns the variable's handle.
    uint32_t Assignment() {
        if (p_.Token() != TExprParser::toSymbol) throw EExprError("Assignment expected");
        uint32_t variable = VariableHandle(p_.TokenString());
        if (p_.NextToken() != ':') SymbolExpected(":=");
        if (p_.NextToken() != '=') SymbolExpected(":=");
        p_.NextToken();
        Expression();
        code_.WriteRef(opStore, variable);
        return variable;
    }

    void IfStatement() {
        p_.NextToken();
        Expression();
        if (!p_.TokenSymbolIs("THEN")) SymbolExpected("THEN");
        size_t skipThen = Here();
        code_.WriteRef(opJumpFalse, 0);
        p_.NextToken();
        Statement();
        if (p_.TokenSymbolIs("ELSE")) {
            size_t skipElse = Here();
            code_.WriteRef(opJump, 0);
            code_.PatchAddress(skipThen);
            p_.NextToken();
            Statement();
            code_.PatchAddress(skipElse);
        } else {
            code_.PatchAddress(skipThen);
        }
    }

    void ForStatement() {
        p_.NextToken();
        uint32_t variable = Assignment();
        bool down = false;
        if (p_.TokenSymbolIs("TO"))
            down = false;
        else if (p_.TokenSymbolIs("DOWNTO"))
            down = true;
        else
            SymbolExpected("TO/DOWNTO");
        p_.NextToken();
        size_t loop = Here();
        code_.WriteRef(opLoad, variable);
        Expression();
        code_.WriteByte(down ? opGe : opLe);
        size_t exit = Here();
        code_.WriteRef(opJumpFalse, 0);
        double step = 1;
        if (p_.TokenSymbolIs("STEP")) {
            p_.NextToken();
            if (p_.Token() == TExprParser::toInteger)
                step = p_.TokenInt();
            else if (p_.Token() == TExprParser::toFloat)
                step = p_.TokenFloat();
            else
                SymbolExpected("Number");
            p_.NextToken();
        }
        if (!p_.TokenSymbolIs("DO")) SymbolExpected("DO");
        p_.NextToken();
        Statement();
        code_.WriteRef(opLoad, variable);
        code_.WriteNumber(opConst, step);
        code_.WriteByte(down ? opSub : opAdd);
        code_.WriteRef(opStore, variable);
        code_.WriteRef(opJump, static_cast<uint32_t>(loop));
        code_.PatchAddress(exit);
    }

    // Every arm whose label equals the selector runs; there is no jump past the other arms.
    void CaseStatement() {
        p_.NextToken();
        Expression();
        if (!p_.TokenSymbolIs("OF")) SymbolExpected("OF");
        p_.NextToken();
        while (!p_.TokenSymbolIs("END") && p_.Token() != TExprParser::toEOF) {
            code_.WriteByte(opDup);
            Expression();
            if (p_.Token() != ':') SymbolExpected(":");
            p_.NextToken();
            code_.WriteByte(opEq);
            size_t next = Here();
            code_.WriteRef(opJumpFalse, 0);
            Statement();
            code_.PatchAddress(next);
        }
        code_.WriteByte(opDrop);
        if (!p_.TokenSymbolIs("END")) SymbolExpected("END");
        p_.NextToken();
    }

    // name ( argument , ... ) with exactly ParamCount arguments, each followed by opParam.
    void Call(int func, TExprOpcode opcode) {
        const int count = std::max(0, main_.source_->FuncList()[func].ParamCount);
        code_.WriteRef(opcode, static_cast<uint32_t>(func));
        if (p_.NextToken() != '(') SymbolExpected("(");
        if (count == 0) {
            if (p_.NextToken() != ')') SymbolExpected(")");
        } else {
            for (int i = 0; i < count; ++i) {
                p_.NextToken();
                Expression();
                code_.WriteByte(opParam);
                if (i < count - 1 && p_.Token() != ',') SymbolExpected(",");
            }
            if (p_.Token() != ')') SymbolExpected(")");
        }
        p_.NextToken();
    }

    void Expression() {
        Nest nest(*this);
        AndLevel();
        while (p_.TokenSymbolIs("OR")) {
            p_.NextToken();
            AndLevel();
            code_.WriteByte(opOr);
        }
    }

    void AndLevel() {
        Relation();
        if (p_.TokenSymbolIs("AND")) {
            Nest nest(*this);
            p_.NextToken();
            AndLevel();
            code_.WriteByte(opAnd);
        }
    }

    void Relation() {
        Sum();
        for (;;) {
            TExprOpcode op;
            const char token = p_.Token();
            if (token == '=') {
                op = opEq;
                p_.NextToken();
            } else if (token == '<') {
                p_.NextToken();
                if (p_.Token() == '=') {
                    op = opLe;
                    p_.NextToken();
                } else if (p_.Token() == '>') {
                    op = opNe;
                    p_.NextToken();
                } else {
                    op = opLt;
                }
            } else if (token == '>') {
                p_.NextToken();
                if (p_.Token() == '=') {
                    op = opGe;
                    p_.NextToken();
                } else {
                    op = opGt;
                }
            } else {
                return;
            }
            Sum();
            code_.WriteByte(op);
        }
    }

    void Sum() {
        ModLevel();
        for (;;) {
            const char token = p_.Token();
            if (token != '+' && token != '-') return;
            p_.NextToken();
            ModLevel();
            code_.WriteByte(token == '+' ? opAdd : opSub);
        }
    }

    void ModLevel() {
        Product();
        while (p_.TokenSymbolIs("MOD")) {
            p_.NextToken();
            Product();
            code_.WriteByte(opMod);
        }
    }

    void Product() {
        Power();
        for (;;) {
            TExprOpcode op;
            if (p_.Token() == '*')
                op = opMul;
            else if (p_.Token() == '/')
                op = opDiv;
            else if (p_.TokenSymbolIs("DIV"))
                op = opIntDiv;
            else
                return;
            p_.NextToken();
            Power();
            code_.WriteByte(op);
        }
    }

    void Power() {
        Factor();
        while (p_.Token() == '^') {
            p_.NextToken();
            Factor();
            code_.WriteByte(opPow);
        }
    }

    // Any other token emits nothing and is left for the caller to stumble on.
    void Factor() {
        switch (p_.Token()) {
        case TExprParser::toSymbol:
            if (p_.TokenSymbolIs("NOT")) {
                Nest nest(*this);
                p_.NextToken();
                Factor();
                code_.WriteByte(opNot);
            } else if (p_.TokenSymbolIs("TRUE") || p_.TokenSymbolIs("FALSE")) {
                code_.WriteBoolean(opConst, p_.TokenSymbolIs("TRUE"));
                p_.NextToken();
            } else if (int func = FunctionIndex(); func >= 0) {
                Call(func, opCallFunc);
            } else {
                code_.WriteRef(opLoad, VariableHandle(p_.TokenString()));
                p_.NextToken();
            }
            break;
        case TExprParser::toString:
            code_.WriteString(opConst, p_.TokenString());
            p_.NextToken();
            break;
        case TExprParser::toInteger:
            code_.WriteNumber(opConst, p_.TokenInt());
            p_.NextToken();
            break;
        case TExprParser::toFloat:
            code_.WriteNumber(opConst, p_.TokenFloat());
            p_.NextToken();
            break;
        case '(':
            p_.NextToken();
            Expression();
            if (p_.Token() != ')') SymbolExpected(")");
            p_.NextToken();
            break;
        default: break;
        }
    }

    TNlExprMain& main_;
    TExprCode& code_;
    TExprParser& p_;
    int depth_ = 0;
};

void TNlExprMain::Compile() {
    TDecimalSeparatorGuard separator('.');
    std::string text;
    for (const std::string& line : expression_) {
        text += line;
        text += "\r\n";
    }
    TExprParser parser(text);
    stack_.Reset();
    code_.Reset();
    varList_.Clear();
    PrepareVariables();
    TCompiler compiler(*this, parser);
    while (parser.Token() != TExprParser::toEOF) compiler.Statement();
}

}  // namespace velto
