// The stack machine that runs compiled expression code. One dispatch loop reads opcodes from
// the code buffer; numbers take a fast path that works on the stack bytes in place, other kinds
// go through reusable scratch values. Calls reuse their argument lists per nesting depth, so a
// run allocates only for string values.
//
// Safety rests on three rules: the code buffer carries readable padding of end opcodes, so an
// instruction's fixed-size operands can always be read; a jump outside the buffer lands on its
// end; every handle is checked against its list before use.
#include "expr/NlExpr.h"

#include "core/Formats.h"
#include "core/Prompt.h"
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
    // An opParam outside a call only ends a run; the code goes on to its end.
    if (budget_ != 0) {
        remaining_ = budget_;
        while (Run<true>() != opEnd) {}
    } else {
        while (Run<false>() != opEnd) {}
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
        const TExprOpcode end = Run<kBudget>();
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

}  // namespace velto
