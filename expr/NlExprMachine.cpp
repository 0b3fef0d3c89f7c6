// The stack machine that runs compiled expression code. One dispatch loop reads opcodes from
// the code buffer; numbers take a fast path that works on the stack bytes in place, other kinds
// go through reusable scratch values. Calls reuse their argument lists per nesting depth, so a
// run allocates only for string values. Well-formed code runs through a pre-decoded copy with
// fused common sequences instead (built at the first run after the code or the variable list
// changed); it shares the stack and every slow path with the byte-code loop.
//
// Safety rests on three rules: the code buffer carries readable padding of end opcodes, so an
// instruction's fixed-size operands can always be read; a jump outside the buffer lands on its
// end; every handle is checked against its list before use.
#include "expr/NlExpr.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "expr/NlExprValues.h"

#include <cmath>
#include <cstdint>

namespace velto {

using namespace expr_detail;

namespace {

// Bounds the recursion of calls whose arguments contain calls; compiled text stays far below.
constexpr int kMaxCallDepth = 256;

inline uint32_t ReadU32(const uint8_t* p) noexcept {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

double Power(double base, double exponent) {
    if (exponent == 0) return 1;
    if (base == 0 && exponent > 0) return 0;
    if (exponent == std::trunc(exponent) && std::fabs(exponent) <= 2147483647.0) {
        int64_t n = static_cast<int64_t>(exponent);
        if (n < 0) {
            if (base == 0) throw EExprError("Floating point division by zero");
            base = 1 / base;
            n = -n;
        }
        double result = 1;
        for (uint64_t e = static_cast<uint64_t>(n); e != 0; e >>= 1) {
            if (e & 1) result *= base;
            base *= base;
        }
        return result;
    }
    if (base < 0) throw EExprError("Invalid floating point operation");
    if (base == 0) throw EExprError("Floating point division by zero");
    // exp(exponent * ln(base)) computed at full precision: in doubles that product loses the
    // last digits (2 ^ 0.5 would show as 1.41421356237309).
    return std::pow(base, exponent);
}

// DIV and MOD on the operands rounded to integers; a right operand of 0 gives 0.
double IntegerOp(TExprOpcode op, double left, double right) {
    if (right == 0) return 0;
    int64_t l = RoundInteger(left), r = RoundInteger(right);
    if (r == 0) throw EExprError("Division by zero");
    return static_cast<double>(op == opIntDiv ? l / r : l % r);
}

inline double NumberOp(TExprOpcode op, double l, double r) {
    switch (op) {
    case opMul: return l * r;
    case opAdd: return l + r;
    case opSub: return l - r;
    case opDiv: return r == 0 ? 0 : l / r;
    case opPow: return Power(l, r);
    default: return IntegerOp(op, l, r);
    }
}

inline bool OrderHolds(TExprOpcode op, int k) noexcept {
    switch (op) {
    case opEq: return k == 0;
    case opNe: return k != 0;
    case opLt: return k < 0;
    case opGt: return k > 0;
    case opLe: return k <= 0;
    default: return k >= 0;  // opGe
    }
}

// Pops the stack's top value into a variable; an empty stack leaves the variable as it is.
inline void PopInto(TExprStack& stack, TVarItem& item) {
    switch (stack.TopKind()) {
    case vkNumber: item.SetNumber(stack.PopNumber()); break;
    case vkBoolean: item.SetBoolean(stack.PopBoolean()); break;
    case vkString:
        item.SetString(std::string(stack.TopString()));
        stack.Drop();
        break;
    default: break;
    }
}

}  // namespace

void TNlExprMain::BudgetExhausted() { throw EExprError("Instruction budget exhausted"); }

void TNlExprMain::Execute() {
    code_.SetPosition(0);
    stack_.SetPosition(0);
    callDepth_ = 0;
    decodedActive_ = preDecoding_ && Decoded();
    decodedIndex_ = 0;
    // An opParam outside a call only ends a run; the code goes on to its end.
    if (budget_ != 0) {
        remaining_ = budget_;
        while (RunAny<true>() != opEnd) {}
    } else {
        while (RunAny<false>() != opEnd) {}
    }
}

// Runs from the code position until opEnd or opParam and returns which; the code position is
// left after that opcode.
//
// The code, stack and variable pointers live in locals: stores into the byte stack may alias
// any memory, so members would be reloaded after every push. The locals are written back
// (SAVE) before anything that may read or change the buffers (calls, slow paths, errors) and
// read again (LOAD) afterwards.
template <bool kBudget>
TExprOpcode TNlExprMain::Run() {
    const uint8_t* const code = code_.buffer_.data();
    const size_t codeSize = code_.size_;
    size_t pc = code_.position_;
    uint8_t* sb;
    size_t scap, sp, varCount;
    const std::unique_ptr<TVarItem>* vars;
#define VELTO_LOAD()                                                                        \
    (sb = stack_.buffer_.data(), scap = stack_.size_, sp = stack_.position_,               \
     vars = varList_.Data(), varCount = static_cast<size_t>(varList_.Count()))
#define VELTO_SAVE() (stack_.position_ = sp, code_.position_ = pc)
#define VELTO_RESERVE(n)                      \
    if (scap - sp < (n)) {                    \
        VELTO_SAVE();                         \
        stack_.Reserve(sp + (n), 0);          \
        VELTO_LOAD();                         \
    }
    VELTO_LOAD();

    // Threaded dispatch: every handler ends with its own indirect jump to the next one, which
    // branch predictors follow far better than one shared switch jump.
    static const void* const kHandlers[256] = {  // NOLINT: labels as values (GCC, clang)
#define VELTO_H(n) &&op_##n
        VELTO_H(Const), VELTO_H(Load), VELTO_H(Store), VELTO_H(Dup), VELTO_H(Drop), VELTO_H(Call),
        VELTO_H(Call), VELTO_H(Param), VELTO_H(JumpFalse), VELTO_H(Jump), VELTO_H(Arith),
        VELTO_H(Mul), VELTO_H(Arith), VELTO_H(Arith), VELTO_H(Arith), VELTO_H(Add),
        VELTO_H(Sub), VELTO_H(Eq), VELTO_H(Gt), VELTO_H(Lt), VELTO_H(Ge),
        VELTO_H(Le), VELTO_H(Ne), VELTO_H(Logic), VELTO_H(Logic), VELTO_H(Logic),
        VELTO_H(End), VELTO_H(Show),
        // Bytes 28 to 255 are no opcode and are skipped.
#define VELTO_S4 &&op_Skip, &&op_Skip, &&op_Skip, &&op_Skip
#define VELTO_S16 VELTO_S4, VELTO_S4, VELTO_S4, VELTO_S4
#define VELTO_S64 VELTO_S16, VELTO_S16, VELTO_S16, VELTO_S16
        VELTO_S64, VELTO_S64, VELTO_S64, VELTO_S16, VELTO_S16, VELTO_S4,
#undef VELTO_S64
#undef VELTO_S16
#undef VELTO_S4
#undef VELTO_H
    };
    uint8_t op;
#define VELTO_NEXT()                          \
    do {                                      \
        if constexpr (kBudget) {              \
            if (remaining_ == 0) {            \
                VELTO_SAVE();                 \
                BudgetExhausted();            \
            }                                 \
            --remaining_;                     \
        }                                     \
        op = code[pc++];                      \
        goto* kHandlers[op];                  \
    } while (0)

    VELTO_NEXT();

op_Const: {
    const uint8_t kind = code[pc++];
    if (kind == vkNumber) {
        VELTO_RESERVE(9);
        std::memcpy(sb + sp, code + pc, 8);
        sb[sp + 8] = vkNumber;
        sp += 9;
        pc += 8;
    } else if (kind == vkBoolean) {
        VELTO_RESERVE(2);
        sb[sp] = code[pc++] != 0;
        sb[sp + 1] = vkBoolean;
        sp += 2;
    } else if (kind == vkString) {
        uint16_t size;
        std::memcpy(&size, code + pc, 2);
        pc += 2;
        if (pc + size > codeSize) {
            pc = codeSize;  // the text runs past the end: the code ends here
        } else {
            VELTO_SAVE();
            stack_.PushString({reinterpret_cast<const char*>(code + pc), size});
            VELTO_LOAD();
            pc += size;
        }
    } else {
        VELTO_SAVE();
        throw EExprError("Can't push an empty node");
    }
    VELTO_NEXT();
}
op_Load: {
    const uint32_t handle = ReadU32(code + pc);
    pc += 4;
    if (handle >= varCount) {
        VELTO_SAVE();
        throw EExprError("Invalid variable reference " + std::to_string(handle));
    }
    const TVarItem* item = vars[handle].get();
    if (item->kind_ == vkNumber) {
        VELTO_RESERVE(9);
        std::memcpy(sb + sp, &item->number_, 8);
        sb[sp + 8] = vkNumber;
        sp += 9;
    } else if (item->kind_ == vkBoolean) {
        VELTO_RESERVE(2);
        sb[sp] = item->boolean_ ? 1 : 0;
        sb[sp + 1] = vkBoolean;
        sp += 2;
    } else {
        VELTO_SAVE();
        if (item->kind_ != vkString) throw EExprError(NotAssignedMessage(item->Name()));
        stack_.PushString(item->string_);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Store: {
    const uint32_t handle = ReadU32(code + pc);
    pc += 4;
    if (handle >= varCount) {
        VELTO_SAVE();
        throw EExprError("Invalid variable reference " + std::to_string(handle));
    }
    TVarItem* item = vars[handle].get();
    const uint8_t kind = sp == 0 ? uint8_t(vkNone) : sb[sp - 1];
    if (kind == vkNumber) {
        std::memcpy(&item->number_, sb + sp - 9, 8);
        item->kind_ = vkNumber;
        sp -= 9;
    } else if (kind == vkBoolean) {
        item->boolean_ = sb[sp - 2] != 0;
        item->kind_ = vkBoolean;
        sp -= 2;
    } else if (kind == vkString) {
        VELTO_SAVE();
        PopInto(stack_, *item);
        VELTO_LOAD();
    }  // an empty stack leaves the variable as it is
    VELTO_NEXT();
}
op_Dup:
    VELTO_SAVE();
    stack_.PopNode(left_);
    stack_.PushNode(left_);
    stack_.PushNode(left_);
    VELTO_LOAD();
    VELTO_NEXT();
op_Drop:
    VELTO_SAVE();
    stack_.Drop();
    VELTO_LOAD();
    VELTO_NEXT();
op_Call: {
    const uint32_t handle = ReadU32(code + pc);
    pc += 4;
    VELTO_SAVE();
    Call<kBudget>(static_cast<TExprOpcode>(op), handle);
    VELTO_LOAD();
    pc = code_.position_;
    VELTO_NEXT();
}
op_Param:
    VELTO_SAVE();
    return opParam;
op_JumpFalse: {
    if (sp == 0 || sb[sp - 1] != vkBoolean) {
        VELTO_SAVE();
        throw EExprError("No boolean value on the stack");
    }
    const bool condition = sb[sp - 2] != 0;
    sp -= 2;
    const uint32_t address = ReadU32(code + pc);
    pc += 4;
    if (!condition) pc = address < codeSize ? address : codeSize;
    VELTO_NEXT();
}
op_Jump: {
    const uint32_t address = ReadU32(code + pc);
    pc = address < codeSize ? address : codeSize;
    VELTO_NEXT();
}
// The operators of numbers on two numbers work on the stack bytes in place; anything else
// goes the general way.
#define VELTO_BOTH_NUMBERS() (sp >= 18 && sb[sp - 1] == vkNumber && sb[sp - 10] == vkNumber)
#define VELTO_NUMBER_OP(name, expr)                 \
    op_##name : {                                   \
        if (VELTO_BOTH_NUMBERS()) {                 \
            double l, r;                            \
            std::memcpy(&r, sb + sp - 9, 8);        \
            std::memcpy(&l, sb + sp - 18, 8);       \
            l = (expr);                             \
            std::memcpy(sb + sp - 18, &l, 8);       \
            sp -= 9;                                \
            VELTO_NEXT();                           \
        }                                           \
        goto op_Arith;                              \
    }
#define VELTO_COMPARE_OP(name, expr)                \
    op_##name : {                                   \
        if (VELTO_BOTH_NUMBERS()) {                 \
            double l, r;                            \
            std::memcpy(&r, sb + sp - 9, 8);        \
            std::memcpy(&l, sb + sp - 18, 8);       \
            sb[sp - 18] = (expr) ? 1 : 0;           \
            sb[sp - 17] = vkBoolean;                \
            sp -= 16;                               \
            VELTO_NEXT();                           \
        }                                           \
        VELTO_SAVE();                               \
        Compare(static_cast<TExprOpcode>(op));      \
        VELTO_LOAD();                               \
        VELTO_NEXT();                               \
    }
    VELTO_NUMBER_OP(Add, l + r)
    VELTO_NUMBER_OP(Sub, l - r)
    VELTO_NUMBER_OP(Mul, l * r)
    // NaN compares equal to everything: the order is neither less nor greater.
    VELTO_COMPARE_OP(Eq, !(l < r) && !(l > r))
    VELTO_COMPARE_OP(Ne, l < r || l > r)
    VELTO_COMPARE_OP(Lt, l < r)
    VELTO_COMPARE_OP(Gt, l > r)
    VELTO_COMPARE_OP(Le, !(l > r))
    VELTO_COMPARE_OP(Ge, !(l < r))
#undef VELTO_COMPARE_OP
#undef VELTO_NUMBER_OP
op_Arith: {
    if (VELTO_BOTH_NUMBERS()) {
        double l, r;
        std::memcpy(&r, sb + sp - 9, 8);
        std::memcpy(&l, sb + sp - 18, 8);
        VELTO_SAVE();  // ^, DIV and MOD may raise
        l = NumberOp(static_cast<TExprOpcode>(op), l, r);
        std::memcpy(sb + sp - 18, &l, 8);
        sp -= 9;
    } else {
        VELTO_SAVE();
        Arithmetic(static_cast<TExprOpcode>(op));
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
#undef VELTO_BOTH_NUMBERS
op_Logic:
    VELTO_SAVE();
    Logic(static_cast<TExprOpcode>(op));
    VELTO_LOAD();
    VELTO_NEXT();
op_Show:
    VELTO_SAVE();
    stack_.PopNode(left_);
    Prompt().ShowMessage(NodeToText(left_));
    VELTO_LOAD();
    VELTO_NEXT();
op_Skip:
    VELTO_NEXT();
op_End:
    VELTO_SAVE();
    return opEnd;
#undef VELTO_NEXT
#undef VELTO_RESERVE
#undef VELTO_SAVE
#undef VELTO_LOAD
}

// ---- The pre-decoded form ------------------------------------------------------------------
//
// Well-formed code (every instruction complete, every jump on an instruction, every variable
// handle valid) is copied once into fixed-size instructions with their operands resolved:
// variable pointers, decoded constants, jump targets as indices. A peephole pass puts a fused
// instruction in front of common sequences (a variable compared with a constant and a
// conditional jump, a variable with a constant and an operator, an operator and a store, the
// step and test of a counting loop). The fused instruction is followed by the plain
// instructions it stands for: when its operands are not numbers, or the instruction budget is
// nearly spent, it simply falls through to them, so results, errors, stack contents and budget
// counts are those of the byte code in every case. A jump into the middle of a sequence lands
// on its plain instructions.

namespace {

// Arithmetic and comparison operators that fused instructions handle on numbers; none of them
// can fail. The comparison order follows the opcodes opEq ... opNe.
#define VELTO_ARITH4(X) X(Add, l + r) X(Sub, l - r) X(Mul, l * r) X(Div, r == 0 ? 0 : l / r)
#define VELTO_CMP6(X) \
    X(Eq, !(l < r) && !(l > r)) X(Gt, l > r) X(Lt, l < r) X(Ge, !(l < r)) X(Le, !(l > r)) X(Ne, l < r || l > r)

enum TDecodedKind : uint8_t {
    // One for every byte-code instruction.
    dConstNumber, dConstBoolean, dConstString, dLoad, dStore, dDup, dDrop, dCall, dParam,
    dJumpFalse, dJump, dAdd, dSub, dMul, dArith, dEq, dGt, dLt, dGe, dLe, dNe, dLogic, dEnd,
    dShow,
    // Fused: Load v, Const c, op.
#define VELTO_E(name, expr) fLoadConst##name,
    VELTO_ARITH4(VELTO_E)
    // Load v, Load w, op.
#define VELTO_E2(name, expr) fLoadLoad##name,
    VELTO_ARITH4(VELTO_E2)
    // op, Store w.
#define VELTO_E3(name, expr) fStore##name,
    VELTO_ARITH4(VELTO_E3)
    // Load v, Const c, op, Store w.
#define VELTO_E4(name, expr) fLoadConstStore##name,
    VELTO_ARITH4(VELTO_E4)
    // Load v, Const c, compare, JumpFalse.
#define VELTO_E5(name, expr) fTestConst##name,
    VELTO_CMP6(VELTO_E5)
    // Load v, Load w, compare, JumpFalse.
#define VELTO_E6(name, expr) fTestVar##name,
    VELTO_CMP6(VELTO_E6)
    // Jump back to a fused test: the test is made at once.
#define VELTO_E7(name, expr) fLoopConst##name,
    VELTO_CMP6(VELTO_E7)
#define VELTO_E8(name, expr) fLoopVar##name,
    VELTO_CMP6(VELTO_E8)
    // The step of a counting loop and the jump back to its test: Load v, Const c, Add, Store v,
    // Jump to (Load v, Const limit, Le, JumpFalse); and the same with Sub and Ge.
    fStepUp, fStepDown,
    kDecodedKinds,
    kNoFusion = 255
};
#undef VELTO_E
#undef VELTO_E2
#undef VELTO_E3
#undef VELTO_E4
#undef VELTO_E5
#undef VELTO_E6
#undef VELTO_E7
#undef VELTO_E8

// Index of an operator among Add, Sub, Mul, Div, or -1.
inline int Arith4(uint8_t op) noexcept {
    switch (op) {
    case opAdd: return 0;
    case opSub: return 1;
    case opMul: return 2;
    case opDiv: return 3;
    default: return -1;
    }
}
inline bool IsCompare(uint8_t op) noexcept { return op >= opEq && op <= opNe; }

// One byte-code instruction as the decoder reads it.
struct TCodeInstr {
    uint32_t pc = 0, size = 1;
    uint8_t op = opEnd;
    uint8_t constKind = vkNone;
    uint32_t operand = 0;  // handle, address
    double number = 0;     // number or boolean constant
    std::string_view text; // string constant
};

}  // namespace

bool TNlExprMain::Decoded() {
    if (decodedChecked_ && decodedGeneration_ == code_.Generation() && decodedClears_ == varList_.Clears() &&
        (decodedValid_ || decodedVarCount_ == varList_.Count()))
        return decodedValid_;
    return Decode();
}

bool TNlExprMain::Decode() {
    decodedChecked_ = true;
    decodedValid_ = false;
    decodedGeneration_ = code_.Generation();
    decodedClears_ = varList_.Clears();
    decodedVarCount_ = varList_.Count();
    decoded_.clear();
    decodedStrings_.clear();

    const uint8_t* const code = code_.buffer_.data();
    const size_t length = code_.Length();
    if (length > code_.size_ || length >= 0x7fffffff) return false;
    const size_t varCount = static_cast<size_t>(varList_.Count());

    // The instructions; the bytes past the written code read as opEnd, and are one End here.
    std::vector<TCodeInstr> ins;
    std::vector<int32_t> at(length + 1, -1);  // instruction index by byte offset
    size_t pc = 0;
    while (pc < length) {
        TCodeInstr in;
        in.pc = static_cast<uint32_t>(pc);
        in.op = code[pc];
        size_t size = 1;
        // Operand bytes read before their bounds are checked still lie inside the padding.
        switch (in.op) {
        case opConst:
            in.constKind = code[pc + 1];
            if (in.constKind == vkNumber) {
                size = 10;
                std::memcpy(&in.number, code + pc + 2, 8);
            } else if (in.constKind == vkBoolean) {
                size = 3;
                in.number = code[pc + 2] != 0 ? 1 : 0;
            } else if (in.constKind == vkString) {
                uint16_t n;
                std::memcpy(&n, code + pc + 2, 2);
                size = 4 + size_t(n);
                if (pc + size <= length) in.text = {reinterpret_cast<const char*>(code + pc + 4), n};
            } else {
                return false;
            }
            break;
        case opLoad:
        case opStore:
            size = 5;
            in.operand = ReadU32(code + pc + 1);
            if (in.operand >= varCount) return false;
            break;
        case opCallProc:
        case opCallFunc:  // function handles are checked at every call, as the source may change
            size = 5;
            in.operand = ReadU32(code + pc + 1);
            break;
        case opJumpFalse:
        case opJump:
            size = 5;
            in.operand = ReadU32(code + pc + 1);
            if (in.operand > length) return false;
            break;
        default:
            if (in.op > opShow) return false;
            break;
        }
        if (pc + size > length) return false;
        in.size = static_cast<uint32_t>(size);
        at[pc] = static_cast<int32_t>(ins.size());
        ins.push_back(in);
        pc += size;
    }
    if (code[length] != opEnd) return false;
    {
        TCodeInstr end;
        end.pc = static_cast<uint32_t>(length);
        at[length] = static_cast<int32_t>(ins.size());
        ins.push_back(end);
    }
    for (TCodeInstr& in : ins)
        if (in.op == opJumpFalse || in.op == opJump) {
            if (at[in.operand] < 0) return false;
            in.operand = static_cast<uint32_t>(at[in.operand]);  // now an instruction index
        }

    // Fusion: group lengths and fused heads by the group's first instruction. Targets are
    // instruction indices until the decoded layout is known.
    const size_t n = ins.size();
    std::vector<uint8_t> groupLen(n, 0);
    std::vector<TDecodedOp> head(n);
    auto op = [&](size_t i) -> uint8_t { return i < n ? ins[i].op : uint8_t(opEnd); };
    auto numberConst = [&](size_t i) { return i < n && ins[i].op == opConst && ins[i].constKind == vkNumber; };
    auto var = [&](size_t i) { return varList_.ItemAt(ins[i].operand); };
    for (size_t i = 0; i < n;) {
        TDecodedOp& h = head[i];
        h.kind = kNoFusion;
        h.pc = ins[i].pc;
        uint8_t len = 1;
        if (op(i) == opLoad && numberConst(i + 1) && IsCompare(op(i + 2)) && op(i + 3) == opJumpFalse) {
            h.kind = static_cast<uint8_t>(fTestConstEq + (op(i + 2) - opEq));
            h.var = var(i);
            h.number = ins[i + 1].number;
            h.target = ins[i + 3].operand;
            len = 4;
        } else if (op(i) == opLoad && op(i + 1) == opLoad && IsCompare(op(i + 2)) && op(i + 3) == opJumpFalse) {
            h.kind = static_cast<uint8_t>(fTestVarEq + (op(i + 2) - opEq));
            h.var = var(i);
            h.var2 = var(i + 1);
            h.target = ins[i + 3].operand;
            len = 4;
        } else if (op(i) == opLoad && numberConst(i + 1) && Arith4(op(i + 2)) >= 0 && op(i + 3) == opStore) {
            h.kind = static_cast<uint8_t>(fLoadConstStoreAdd + Arith4(op(i + 2)));
            h.var = var(i);
            h.number = ins[i + 1].number;
            h.var2 = var(i + 3);
            len = 4;
        } else if (op(i) == opLoad && numberConst(i + 1) && Arith4(op(i + 2)) >= 0) {
            h.kind = static_cast<uint8_t>(fLoadConstAdd + Arith4(op(i + 2)));
            h.var = var(i);
            h.number = ins[i + 1].number;
            len = 3;
        } else if (op(i) == opLoad && op(i + 1) == opLoad && Arith4(op(i + 2)) >= 0) {
            h.kind = static_cast<uint8_t>(fLoadLoadAdd + Arith4(op(i + 2)));
            h.var = var(i);
            h.var2 = var(i + 1);
            len = 3;
        } else if (Arith4(op(i)) >= 0 && op(i + 1) == opStore) {
            h.kind = static_cast<uint8_t>(fStoreAdd + Arith4(op(i)));
            h.var = var(i + 1);
            len = 2;
        }
        h.count = len;
        h.pcAfter = ins[i + len - 1].pc + ins[i + len - 1].size;
        groupLen[i] = len;
        i += len;
    }
    // Jumps back to a fused test; with the step of a counting loop in front, one instruction.
    for (size_t i = 0; i < n; ++i) {
        if (groupLen[i] != 1 || ins[i].op != opJump) continue;
        const size_t t = ins[i].operand;
        if (groupLen[t] != 4) continue;
        const TDecodedOp& test = head[t];
        const bool constTest = test.kind >= fTestConstEq && test.kind <= fTestConstNe;
        const bool varTest = test.kind >= fTestVarEq && test.kind <= fTestVarNe;
        if (!constTest && !varTest) continue;
        if (constTest && i >= 4 && groupLen[i - 4] == 4) {
            TDecodedOp& step = head[i - 4];
            const bool up = step.kind == fLoadConstStoreAdd && test.kind == fTestConstLe;
            const bool down = step.kind == fLoadConstStoreSub && test.kind == fTestConstGe;
            if ((up || down) && step.var == test.var && step.var2 == test.var) {
                step.kind = up ? fStepUp : fStepDown;
                step.number2 = test.number;
                step.target = test.target;
                step.target2 = static_cast<uint32_t>(t + 4);
                step.count = 5 + 4;
                step.pcAfter = ins[i].pc + ins[i].size;
                groupLen[i - 4] = 5;
                groupLen[i] = 0;
                continue;
            }
        }
        TDecodedOp& h = head[i];
        h.kind = static_cast<uint8_t>((constTest ? fLoopConstEq + (test.kind - fTestConstEq)
                                                 : fLoopVarEq + (test.kind - fTestVarEq)));
        h.var = test.var;
        h.var2 = test.var2;
        h.number = test.number;
        h.target = test.target;
        h.target2 = static_cast<uint32_t>(t + 4);
        h.count = 1 + 4;
    }

    // Layout: each group as its fused head (if any) followed by its plain instructions.
    std::vector<uint32_t> slot(n, 0);
    decoded_.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        const bool first = groupLen[i] != 0;
        slot[i] = static_cast<uint32_t>(decoded_.size());
        if (first && head[i].kind != kNoFusion) decoded_.push_back(head[i]);
        const TCodeInstr& in = ins[i];
        TDecodedOp d;
        d.sub = in.op;
        d.pc = in.pc;
        d.pcAfter = in.pc + in.size;
        switch (in.op) {
        case opConst:
            if (in.constKind == vkNumber) {
                d.kind = dConstNumber;
            } else if (in.constKind == vkBoolean) {
                d.kind = dConstBoolean;
            } else {
                d.kind = dConstString;
                d.target2 = static_cast<uint32_t>(decodedStrings_.size());
                decodedStrings_.emplace_back(in.text);
            }
            d.number = in.number;
            break;
        case opLoad: d.kind = dLoad; d.var = var(i); break;
        case opStore: d.kind = dStore; d.var = var(i); break;
        case opDup: d.kind = dDup; break;
        case opDrop: d.kind = dDrop; break;
        case opCallProc:
        case opCallFunc: d.kind = dCall; d.target2 = in.operand; break;
        case opParam: d.kind = dParam; break;
        case opJumpFalse: d.kind = dJumpFalse; d.target = in.operand; break;
        case opJump: d.kind = dJump; d.target = in.operand; break;
        case opAdd: d.kind = dAdd; break;
        case opSub: d.kind = dSub; break;
        case opMul: d.kind = dMul; break;
        case opPow:
        case opDiv:
        case opIntDiv:
        case opMod: d.kind = dArith; break;
        case opAnd:
        case opOr:
        case opNot: d.kind = dLogic; break;
        case opEnd: d.kind = dEnd; break;
        case opShow: d.kind = dShow; break;
        default: d.kind = static_cast<uint8_t>(dEq + (in.op - opEq)); break;  // comparisons
        }
        decoded_.push_back(d);
    }
    for (TDecodedOp& d : decoded_) {
        if (d.kind == dJumpFalse || d.kind == dJump || (d.kind >= fTestConstEq && d.kind < kDecodedKinds))
            d.target = slot[d.target];
        if (d.kind >= fLoopConstEq && d.kind < kDecodedKinds) d.target2 = slot[d.target2];
    }
    decodedValid_ = true;
    return true;
}

// Runs the pre-decoded form from decodedIndex_ until End or Param, as Run does with the bytes.
// The code position is kept as the byte code would leave it, so that a failed run looks the
// same either way.
template <bool kBudget>
TExprOpcode TNlExprMain::RunDecoded() {
    const TDecodedOp* const ops = decoded_.data();
    const TDecodedOp* ip = ops + decodedIndex_;
    uint8_t* sb;
    size_t scap, sp;
#define VELTO_LOAD() (sb = stack_.buffer_.data(), scap = stack_.size_, sp = stack_.position_)
#define VELTO_SAVE(pos) (stack_.position_ = sp, code_.position_ = (pos))
#define VELTO_RESERVE(n)                 \
    if (scap - sp < (n)) {               \
        VELTO_SAVE(ip->pc + 1);          \
        stack_.Reserve(sp + (n), 0);     \
        VELTO_LOAD();                    \
    }
#define VELTO_DISPATCH() goto* kHandlers[ip->kind]
// A plain instruction counts one against the budget.
#define VELTO_PLAIN()                              \
    if constexpr (kBudget) {                       \
        if (remaining_ == 0) {                     \
            VELTO_SAVE(ip->pc);                    \
            BudgetExhausted();                     \
        }                                          \
        --remaining_;                              \
    }
// A fused instruction runs only when its operands allow and the budget covers all the
// instructions it stands for; otherwise its plain instructions follow.
#define VELTO_FUSED(condition)                                          \
    if (!(condition) || (kBudget && remaining_ < ip->count)) {          \
        ++ip;                                                           \
        VELTO_DISPATCH();                                               \
    }                                                                   \
    if constexpr (kBudget) remaining_ -= ip->count;
// After a callback or a message box: if the code or the variable list was changed meanwhile,
// the run goes on in the byte code.
#define VELTO_AFTER_CALLOUT()                                                                  \
    if (!decodedActive_ || varList_.Clears() != decodedClears_ ||                             \
        code_.Generation() != decodedGeneration_) {                                            \
        decodedActive_ = false;                                                                \
        return Run<kBudget>();                                                                 \
    }                                                                                          \
    VELTO_LOAD();
#define VELTO_NUMBER(var) ((var)->kind_ == vkNumber)
    VELTO_LOAD();

    static const void* const kHandlers[kDecodedKinds] = {  // NOLINT: labels as values
        &&d_ConstNumber, &&d_ConstBoolean, &&d_ConstString, &&d_Load, &&d_Store, &&d_Dup,
        &&d_Drop, &&d_Call, &&d_Param, &&d_JumpFalse, &&d_Jump, &&d_Add, &&d_Sub, &&d_Mul,
        &&d_Arith, &&d_Eq, &&d_Gt, &&d_Lt, &&d_Ge, &&d_Le, &&d_Ne, &&d_Logic, &&d_End, &&d_Show,
#define VELTO_E(name, expr) &&f_LoadConst##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_LoadLoad##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_Store##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_LoadConstStore##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_TestConst##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_TestVar##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_LoopConst##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name, expr) &&f_LoopVar##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
        &&f_StepUp, &&f_StepDown,
    };

    VELTO_DISPATCH();

d_ConstNumber:
    VELTO_PLAIN();
    VELTO_RESERVE(9);
    std::memcpy(sb + sp, &ip->number, 8);
    sb[sp + 8] = vkNumber;
    sp += 9;
    ++ip;
    VELTO_DISPATCH();
d_ConstBoolean:
    VELTO_PLAIN();
    VELTO_RESERVE(2);
    sb[sp] = ip->number != 0 ? 1 : 0;
    sb[sp + 1] = vkBoolean;
    sp += 2;
    ++ip;
    VELTO_DISPATCH();
d_ConstString: {
    VELTO_PLAIN();
    const std::string& text = decodedStrings_[ip->target2];
    VELTO_SAVE(ip->pcAfter - text.size());
    stack_.PushString(text);
    VELTO_LOAD();
    ++ip;
    VELTO_DISPATCH();
}
d_Load: {
    VELTO_PLAIN();
    const TVarItem* item = ip->var;
    if (item->kind_ == vkNumber) {
        VELTO_RESERVE(9);
        std::memcpy(sb + sp, &item->number_, 8);
        sb[sp + 8] = vkNumber;
        sp += 9;
    } else if (item->kind_ == vkBoolean) {
        VELTO_RESERVE(2);
        sb[sp] = item->boolean_ ? 1 : 0;
        sb[sp + 1] = vkBoolean;
        sp += 2;
    } else {
        VELTO_SAVE(ip->pcAfter);
        if (item->kind_ != vkString) throw EExprError(NotAssignedMessage(item->Name()));
        stack_.PushString(item->string_);
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
}
d_Store: {
    VELTO_PLAIN();
    TVarItem* item = ip->var;
    const uint8_t kind = sp == 0 ? uint8_t(vkNone) : sb[sp - 1];
    if (kind == vkNumber) {
        std::memcpy(&item->number_, sb + sp - 9, 8);
        item->kind_ = vkNumber;
        sp -= 9;
    } else if (kind == vkBoolean) {
        item->boolean_ = sb[sp - 2] != 0;
        item->kind_ = vkBoolean;
        sp -= 2;
    } else if (kind == vkString) {
        VELTO_SAVE(ip->pcAfter);
        PopInto(stack_, *item);
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
}
d_Dup:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    stack_.PopNode(left_);
    stack_.PushNode(left_);
    stack_.PushNode(left_);
    VELTO_LOAD();
    ++ip;
    VELTO_DISPATCH();
d_Drop:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    stack_.Drop();
    VELTO_LOAD();
    ++ip;
    VELTO_DISPATCH();
d_Call:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    decodedIndex_ = static_cast<size_t>(ip - ops) + 1;
    Call<kBudget>(static_cast<TExprOpcode>(ip->sub), ip->target2);
    VELTO_AFTER_CALLOUT();
    ip = ops + decodedIndex_;
    VELTO_DISPATCH();
d_Param:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    decodedIndex_ = static_cast<size_t>(ip - ops) + 1;
    return opParam;
d_JumpFalse: {
    VELTO_PLAIN();
    if (sp == 0 || sb[sp - 1] != vkBoolean) {
        VELTO_SAVE(ip->pc + 1);
        throw EExprError("No boolean value on the stack");
    }
    const bool condition = sb[sp - 2] != 0;
    sp -= 2;
    ip = condition ? ip + 1 : ops + ip->target;
    VELTO_DISPATCH();
}
d_Jump:
    VELTO_PLAIN();
    ip = ops + ip->target;
    VELTO_DISPATCH();
#define VELTO_BOTH_NUMBERS() (sp >= 18 && sb[sp - 1] == vkNumber && sb[sp - 10] == vkNumber)
#define VELTO_NUMBER_OP(name, expr)                 \
    d_##name : {                                    \
        VELTO_PLAIN();                              \
        if (VELTO_BOTH_NUMBERS()) {                 \
            double l, r;                            \
            std::memcpy(&r, sb + sp - 9, 8);        \
            std::memcpy(&l, sb + sp - 18, 8);       \
            l = (expr);                             \
            std::memcpy(sb + sp - 18, &l, 8);       \
            sp -= 9;                                \
        } else {                                    \
            VELTO_SAVE(ip->pcAfter);                \
            Arithmetic(static_cast<TExprOpcode>(ip->sub)); \
            VELTO_LOAD();                           \
        }                                           \
        ++ip;                                       \
        VELTO_DISPATCH();                           \
    }
    VELTO_NUMBER_OP(Add, l + r)
    VELTO_NUMBER_OP(Sub, l - r)
    VELTO_NUMBER_OP(Mul, l * r)
#undef VELTO_NUMBER_OP
#define VELTO_COMPARE_OP(name, expr)                \
    d_##name : {                                    \
        VELTO_PLAIN();                              \
        if (VELTO_BOTH_NUMBERS()) {                 \
            double l, r;                            \
            std::memcpy(&r, sb + sp - 9, 8);        \
            std::memcpy(&l, sb + sp - 18, 8);       \
            sb[sp - 18] = (expr) ? 1 : 0;           \
            sb[sp - 17] = vkBoolean;                \
            sp -= 16;                               \
        } else {                                    \
            VELTO_SAVE(ip->pcAfter);                \
            Compare(static_cast<TExprOpcode>(ip->sub)); \
            VELTO_LOAD();                           \
        }                                           \
        ++ip;                                       \
        VELTO_DISPATCH();                           \
    }
    VELTO_CMP6(VELTO_COMPARE_OP)
#undef VELTO_COMPARE_OP
d_Arith: {
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    if (VELTO_BOTH_NUMBERS()) {
        double l, r;
        std::memcpy(&r, sb + sp - 9, 8);
        std::memcpy(&l, sb + sp - 18, 8);
        l = NumberOp(static_cast<TExprOpcode>(ip->sub), l, r);
        std::memcpy(sb + sp - 18, &l, 8);
        sp -= 9;
    } else {
        Arithmetic(static_cast<TExprOpcode>(ip->sub));
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
}
d_Logic:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    Logic(static_cast<TExprOpcode>(ip->sub));
    VELTO_LOAD();
    ++ip;
    VELTO_DISPATCH();
d_Show:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    stack_.PopNode(left_);
    Prompt().ShowMessage(NodeToText(left_));
    VELTO_AFTER_CALLOUT();
    ++ip;
    VELTO_DISPATCH();
d_End:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    return opEnd;

// Fused instructions. Each needs room for the two values its plain instructions would push, so
// that it never grows the stack where they would not.
#define VELTO_FUSED_LOAD_CONST(name, expr)                               \
    f_LoadConst##name : {                                                \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = ip->var->number_, r = ip->number;               \
        const double x = (expr);                                         \
        std::memcpy(sb + sp, &x, 8);                                     \
        sb[sp + 8] = vkNumber;                                           \
        sp += 9;                                                         \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST)
#undef VELTO_FUSED_LOAD_CONST
#define VELTO_FUSED_LOAD_LOAD(name, expr)                                                   \
    f_LoadLoad##name : {                                                                    \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);    \
        const double l = ip->var->number_, r = ip->var2->number_;                           \
        const double x = (expr);                                                            \
        std::memcpy(sb + sp, &x, 8);                                                        \
        sb[sp + 8] = vkNumber;                                                              \
        sp += 9;                                                                            \
        ip += 1 + ip->count;                                                                \
        VELTO_DISPATCH();                                                                   \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_LOAD)
#undef VELTO_FUSED_LOAD_LOAD
#define VELTO_FUSED_STORE(name, expr)                                    \
    f_Store##name : {                                                    \
        VELTO_FUSED(VELTO_BOTH_NUMBERS());                               \
        double l, r;                                                     \
        std::memcpy(&r, sb + sp - 9, 8);                                 \
        std::memcpy(&l, sb + sp - 18, 8);                                \
        ip->var->number_ = (expr);                                       \
        ip->var->kind_ = vkNumber;                                       \
        sp -= 18;                                                        \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_STORE)
#undef VELTO_FUSED_STORE
#define VELTO_FUSED_LOAD_CONST_STORE(name, expr)                         \
    f_LoadConstStore##name : {                                           \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = ip->var->number_, r = ip->number;               \
        ip->var2->number_ = (expr);                                      \
        ip->var2->kind_ = vkNumber;                                      \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST_STORE)
#undef VELTO_FUSED_LOAD_CONST_STORE
#define VELTO_FUSED_TEST_CONST(name, expr)                               \
    f_TestConst##name : {                                                \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = ip->var->number_, r = ip->number;               \
        ip = (expr) ? ip + 1 + ip->count : ops + ip->target;             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_CONST)
#undef VELTO_FUSED_TEST_CONST
#define VELTO_FUSED_TEST_VAR(name, expr)                                                    \
    f_TestVar##name : {                                                                     \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);    \
        const double l = ip->var->number_, r = ip->var2->number_;                           \
        ip = (expr) ? ip + 1 + ip->count : ops + ip->target;                                \
        VELTO_DISPATCH();                                                                   \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_VAR)
#undef VELTO_FUSED_TEST_VAR
#define VELTO_FUSED_LOOP_CONST(name, expr)                               \
    f_LoopConst##name : {                                                \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = ip->var->number_, r = ip->number;               \
        ip = ops + ((expr) ? ip->target2 : ip->target);                  \
        VELTO_DISPATCH();                                                \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_CONST)
#undef VELTO_FUSED_LOOP_CONST
#define VELTO_FUSED_LOOP_VAR(name, expr)                                                    \
    f_LoopVar##name : {                                                                     \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);    \
        const double l = ip->var->number_, r = ip->var2->number_;                           \
        ip = ops + ((expr) ? ip->target2 : ip->target);                                     \
        VELTO_DISPATCH();                                                                   \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_VAR)
#undef VELTO_FUSED_LOOP_VAR
f_StepUp: {
    VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);
    const double x = ip->var->number_ + ip->number;
    ip->var->number_ = x;
    ip = ops + (!(x > ip->number2) ? ip->target2 : ip->target);
    VELTO_DISPATCH();
}
f_StepDown: {
    VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);
    const double x = ip->var->number_ - ip->number;
    ip->var->number_ = x;
    ip = ops + (!(x < ip->number2) ? ip->target2 : ip->target);
    VELTO_DISPATCH();
}
#undef VELTO_BOTH_NUMBERS
#undef VELTO_NUMBER
#undef VELTO_AFTER_CALLOUT
#undef VELTO_FUSED
#undef VELTO_PLAIN
#undef VELTO_DISPATCH
#undef VELTO_RESERVE
#undef VELTO_SAVE
#undef VELTO_LOAD
}

#undef VELTO_CMP6
#undef VELTO_ARITH4

template <bool kBudget>
void TNlExprMain::Call(TExprOpcode opcode, uint32_t handle) {
    const TFuncItem* func = source_ ? source_->FuncList().ItemAt(handle) : nullptr;
    if (!func) throw EExprError("Invalid function reference " + std::to_string(handle));
    if (callDepth_ >= kMaxCallDepth) throw EExprError("Calls nested too deeply");
    const int count = std::max(0, func->ParamCount);

    if (frames_.size() <= static_cast<size_t>(callDepth_)) frames_.push_back(std::make_unique<TCallFrame>());
    TCallFrame& frame = *frames_[static_cast<size_t>(callDepth_)];
    if (frame.argLists.size() <= static_cast<size_t>(count)) frame.argLists.resize(static_cast<size_t>(count) + 1);
    auto& slot = frame.argLists[static_cast<size_t>(count)];
    if (!slot) {
        slot = std::make_unique<TVarList>();
        for (int i = 1; i <= count; ++i) slot->Add(std::to_string(i));
    }
    TVarList& args = *slot;

    struct Depth {
        explicit Depth(int& d) : d_(d) { ++d_; }
        ~Depth() { --d_; }
        int& d_;
    } depth(callDepth_);

    for (int i = 0; i < count; ++i) {
        const TExprOpcode end = RunAny<kBudget>();
        TVarItem& arg = args[i];
        arg.Clear();
        PopInto(stack_, arg);
        if (end != opParam) throw EExprError("Parameter expected");
    }
    TVarItem& result = frame.result;
    result.Clear();
    if (func->ExprFunc) func->ExprFunc(args, result);
    if (opcode == opCallFunc) {
        switch (result.kind_) {
        case vkNumber: stack_.PushNumber(result.number_); break;
        case vkBoolean: stack_.PushBoolean(result.boolean_); break;
        case vkString: stack_.PushString(result.string_); break;
        default: throw EExprError(NotAssignedMessage(result.Name()));
        }
    }
}

void TNlExprMain::Arithmetic(TExprOpcode op) {
    stack_.PopNode(right_);
    stack_.PopNode(left_);
    const bool numbers = left_.Kind == vkNumber && right_.Kind == vkNumber;
    if (op == opAdd && !numbers && left_.Kind != vkNumber && right_.Kind != vkNumber) {
        if (left_.Kind != vkString || right_.Kind != vkString) throw EExprError("The stack dosen't contain 2 strings");
        if (left_.String.size() + right_.String.size() > TExprStack::kMaxString) StringTooLong();
        left_.String += right_.String;
        stack_.PushString(left_.String);
        return;
    }
    if (!numbers) throw EExprError("The stack dosen't contain 2 numbers");
    stack_.PushNumber(NumberOp(op, left_.Number, right_.Number));
}

void TNlExprMain::Compare(TExprOpcode op) {
    stack_.PopNode(right_);
    stack_.PopNode(left_);
    int k = 0;
    if (left_.Kind == vkString || right_.Kind == vkString) {
        const int c = AnsiCompareText(NodeToText(left_), NodeToText(right_));
        k = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else if (left_.Kind == vkBoolean || right_.Kind == vkBoolean) {
        k = NodeToBoolean(left_) == NodeToBoolean(right_) ? 0 : 1;
    } else if (left_.Kind == vkNumber || right_.Kind == vkNumber) {
        const double l = NodeToNumber(left_), r = NodeToNumber(right_);
        k = l < r ? -1 : (l > r ? 1 : 0);
    }
    stack_.PushBoolean(OrderHolds(op, k));
}

void TNlExprMain::Logic(TExprOpcode op) {
    if (op == opNot) {
        stack_.PopNode(left_);
        stack_.PushBoolean(!NodeToBoolean(left_));
        return;
    }
    stack_.PopNode(right_);
    stack_.PopNode(left_);
    const bool l = NodeToBoolean(left_), r = NodeToBoolean(right_);
    stack_.PushBoolean(op == opAnd ? (l && r) : (l || r));
}

template TExprOpcode TNlExprMain::Run<true>();
template TExprOpcode TNlExprMain::Run<false>();
template TExprOpcode TNlExprMain::RunDecoded<true>();
template TExprOpcode TNlExprMain::RunDecoded<false>();

}  // namespace velto
