// The lexer and the one-pass compiler of the expression language: a recursive-descent parser
// that emits byte code while it reads the text, with forward jumps patched once their target
// is known. Numbers in the text always use "." whatever the user's decimal separator. Along with
// the code the compiler writes what the machine dispatches on at each offset, and marks the
// heads of the common sequences it emits with their fused instructions (NlExprOps.h), so that
// compiled code runs without any further preparation.
#include "expr/NlExpr.h"

#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "expr/NlExprOps.h"
#include "expr/NlExprValues.h"

#include <array>
#include <utility>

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
    // `writes` counts the compiler's writes to the code, so that Compile can tell whether the
    // code holds nothing else.
    TCompiler(TNlExprMain& main, TExprParser& parser, uint64_t& writes)
        : main_(main), code_(main.code_), p_(parser), writes_(writes) {}

    void Statement() {
        Nest nest(*this);
        const char token = p_.Token();
        if (token == '{') {
            while (p_.NextToken() != '}' && p_.Token() != TExprParser::toEOF) {}
            if (p_.Token() == '}') p_.NextToken();
        } else if (p_.TokenSymbolIs("DEBUG")) {
            p_.NextToken();
            Expression();
            Emit(opShow);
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
            EmitRef(opJumpFalse, 0);
            p_.NextToken();
            Statement();
            EmitLoopJump(loop);
            Patch(exit);
        } else if (p_.TokenSymbolIs("REPEAT")) {
            p_.NextToken();
            size_t loop = Here();
            while (p_.Token() == TExprParser::toSymbol && !p_.TokenSymbolIs("UNTIL")) Statement();
            if (!p_.TokenSymbolIs("UNTIL")) SymbolExpected("UNTIL");
            p_.NextToken();
            Expression();
            EmitRef(opJumpFalse, static_cast<uint32_t>(loop));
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
    // ---- Emission and fusion -----------------------------------------------------------------

    // An instruction as the fusion looks back on it.
    struct TEmitted {
        size_t at = 0;
        uint8_t op = kNoInstruction;
        bool number = false;    // a number constant
        uint32_t operand = 0;   // a variable handle
    };

    void Emit(uint8_t op) {
        const size_t at = Here();
        code_.WriteByte(op);
        Emitted(at, op);
    }
    void EmitRef(TExprOpcode op, uint32_t operand) {
        const size_t at = Here();
        code_.WriteRef(op, operand);
        Emitted(at, op, false, operand);
    }
    void EmitNumber(double value) {
        const size_t at = Here();
        code_.WriteNumber(opConst, value);
        Emitted(at, opConst, true);
    }
    void EmitBoolean(bool value) {
        const size_t at = Here();
        code_.WriteBoolean(opConst, value);
        Emitted(at, opConst);
    }
    void EmitString(std::string_view value) {
        const size_t at = Here();
        code_.WriteString(opConst, value);
        Emitted(at, opConst);
    }
    void Patch(size_t opcodeOffset) {
        code_.PatchAddress(opcodeOffset);
        ++writes_;
    }
    // The jump back to the head of a loop, which may be a fused test.
    void EmitLoopJump(size_t loop) {
        const size_t at = Here();
        code_.WriteRef(opJump, static_cast<uint32_t>(loop));
        Emitted(at, opJump);
        FuseLoopJump(loop);
    }

    void Emitted(size_t at, uint8_t op, bool number = false, uint32_t operand = 0) {
        ++writes_;
        // Grown ahead in doubling steps; Compile trims it to the code.
        std::vector<uint8_t>& dispatch = main_.dispatch_;
        if (dispatch.size() < Here()) dispatch.resize(std::max<size_t>(Here(), 2 * dispatch.size()), kNoInstruction);
        dispatch[at] = op;
        if (op == opLoad || op == opStore) main_.varsNeeded_ = std::max<size_t>(main_.varsNeeded_, size_t(operand) + 1);
        for (size_t i = last_.size() - 1; i > 0; --i) last_[i] = last_[i - 1];
        last_[0] = {at, op, number, operand};
        Fuse();
    }

    void Mark(const TEmitted& head, int kind) { main_.dispatch_[head.at] = static_cast<uint8_t>(kind); }

    // Marks the head of a sequence that ends with the instruction just emitted.
    void Fuse() {
        const TEmitted &a = last_[0], &b = last_[1], &c = last_[2], &d = last_[3];
        if (a.op == opJumpFalse) {
            if (d.op == opLoad && IsCompare(b.op)) {
                if (c.op == opConst && c.number) Mark(d, fTestConstEq + (b.op - opEq));
                else if (c.op == opLoad) Mark(d, fTestVarEq + (b.op - opEq));
            }
        } else if (a.op == opStore) {
            if (const int k = Arith4(b.op); k >= 0) {
                Mark(b, fStoreAdd + k);
                if (d.op == opLoad && c.op == opConst && c.number) Mark(d, fLoadConstStoreAdd + k);
            }
        } else if (const int k = Arith4(a.op); k >= 0 && c.op == opLoad) {
            if (b.op == opConst && b.number) Mark(c, fLoadConstAdd + k);
            else if (b.op == opLoad) Mark(c, fLoadLoadAdd + k);
        }
    }

    // A jump back to a fused test makes the test at once; with the step of a counting loop on
    // that test's variable in front, the step, the jump and the test are one instruction.
    void FuseLoopJump(size_t loop) {
        const uint8_t test = main_.dispatch_[loop];
        if (test >= fTestConstEq && test <= fTestConstNe) {
            Mark(last_[0], fLoopConstEq + (test - fTestConstEq));
            const TEmitted& step = last_[4];
            const uint8_t kind = main_.dispatch_[step.at];
            const uint32_t variable = ReadU32(std::as_const(code_).Memory() + loop + 1);
            const bool same = step.op == opLoad && step.operand == variable && last_[1].operand == variable;
            if (same && kind == fLoadConstStoreAdd && test == fTestConstLe) Mark(step, fStepUp);
            if (same && kind == fLoadConstStoreSub && test == fTestConstGe) Mark(step, fStepDown);
        } else if (test >= fTestVarEq && test <= fTestVarNe) {
            Mark(last_[0], fLoopVarEq + (test - fTestVarEq));
        }
    }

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
        EmitRef(opStore, variable);
        return variable;
    }

    void IfStatement() {
        p_.NextToken();
        Expression();
        if (!p_.TokenSymbolIs("THEN")) SymbolExpected("THEN");
        size_t skipThen = Here();
        EmitRef(opJumpFalse, 0);
        p_.NextToken();
        Statement();
        if (p_.TokenSymbolIs("ELSE")) {
            size_t skipElse = Here();
            EmitRef(opJump, 0);
            Patch(skipThen);
            p_.NextToken();
            Statement();
            Patch(skipElse);
        } else {
            Patch(skipThen);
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
        EmitRef(opLoad, variable);
        Expression();
        Emit(down ? opGe : opLe);
        size_t exit = Here();
        EmitRef(opJumpFalse, 0);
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
        EmitRef(opLoad, variable);
        EmitNumber(step);
        Emit(down ? opSub : opAdd);
        EmitRef(opStore, variable);
        EmitLoopJump(loop);
        Patch(exit);
    }

    // Every arm whose label equals the selector runs; there is no jump past the other arms.
    void CaseStatement() {
        p_.NextToken();
        Expression();
        if (!p_.TokenSymbolIs("OF")) SymbolExpected("OF");
        p_.NextToken();
        while (!p_.TokenSymbolIs("END") && p_.Token() != TExprParser::toEOF) {
            Emit(opDup);
            Expression();
            if (p_.Token() != ':') SymbolExpected(":");
            p_.NextToken();
            Emit(opEq);
            size_t next = Here();
            EmitRef(opJumpFalse, 0);
            Statement();
            Patch(next);
        }
        Emit(opDrop);
        if (!p_.TokenSymbolIs("END")) SymbolExpected("END");
        p_.NextToken();
    }

    // name ( argument , ... ) with exactly ParamCount arguments, each followed by opParam.
    void Call(int func, TExprOpcode opcode) {
        const int count = std::max(0, main_.source_->FuncList()[func].ParamCount);
        EmitRef(opcode, static_cast<uint32_t>(func));
        if (p_.NextToken() != '(') SymbolExpected("(");
        if (count == 0) {
            if (p_.NextToken() != ')') SymbolExpected(")");
        } else {
            for (int i = 0; i < count; ++i) {
                p_.NextToken();
                Expression();
                Emit(opParam);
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
            Emit(opOr);
        }
    }

    void AndLevel() {
        Relation();
        if (p_.TokenSymbolIs("AND")) {
            Nest nest(*this);
            p_.NextToken();
            AndLevel();
            Emit(opAnd);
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
            Emit(op);
        }
    }

    void Sum() {
        ModLevel();
        for (;;) {
            const char token = p_.Token();
            if (token != '+' && token != '-') return;
            p_.NextToken();
            ModLevel();
            Emit(token == '+' ? opAdd : opSub);
        }
    }

    void ModLevel() {
        Product();
        while (p_.TokenSymbolIs("MOD")) {
            p_.NextToken();
            Product();
            Emit(opMod);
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
            Emit(op);
        }
    }

    void Power() {
        Factor();
        while (p_.Token() == '^') {
            p_.NextToken();
            Factor();
            Emit(opPow);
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
                Emit(opNot);
            } else if (p_.TokenSymbolIs("TRUE") || p_.TokenSymbolIs("FALSE")) {
                EmitBoolean(p_.TokenSymbolIs("TRUE"));
                p_.NextToken();
            } else if (int func = FunctionIndex(); func >= 0) {
                Call(func, opCallFunc);
            } else {
                EmitRef(opLoad, VariableHandle(p_.TokenString()));
                p_.NextToken();
            }
            break;
        case TExprParser::toString:
            EmitString(p_.TokenString());
            p_.NextToken();
            break;
        case TExprParser::toInteger:
            EmitNumber(p_.TokenInt());
            p_.NextToken();
            break;
        case TExprParser::toFloat:
            EmitNumber(p_.TokenFloat());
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
    uint64_t& writes_;
    std::array<TEmitted, 5> last_;  // the instructions emitted last, the newest first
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
    dispatch_.clear();
    varsNeeded_ = 0;
    // The code of a failed compilation runs too, as far as it was written. Code that holds a
    // write besides the compiler's is checked at its first run like any other.
    const uint64_t start = code_.Generation();
    uint64_t writes = 0;
    TScopeExit finish([&] {
        dispatch_.resize(code_.Length() + 1, kNoInstruction);
        dispatch_[code_.Length()] = opEnd;
        loadedGeneration_ = code_.Generation() == start + writes ? code_.Generation() : 0;
    });
    PrepareVariables();
    TCompiler compiler(*this, parser, writes);
    while (parser.Token() != TExprParser::toEOF) compiler.Statement();
}

}  // namespace velto
