// The pre-decoded form of compiled code and its run loop. Well-formed code is copied once into
// fixed-size instructions with resolved operands and fused common sequences, and runs far
// faster than the byte code; what each instruction does lives in NlExprOps.h and the machine's
// slow paths, shared with the byte-code loop (NlExprRun.cpp), so both give the same results,
// errors and stack contents.
#include "expr/NlExpr.h"
#include "expr/NlExprCode.h"
#include "expr/NlExprOps.h"

#include <string>

namespace velto {

using namespace expr_detail;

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
#define VELTO_ARITH4(X) X(Add) X(Sub) X(Mul) X(Div)
#define VELTO_CMP6(X) X(Eq) X(Gt) X(Lt) X(Ge) X(Le) X(Ne)

enum TDecodedKind : uint8_t {
    // One for every byte-code instruction.
    dConstNumber, dConstBoolean, dConstString, dLoad, dStore, dDup, dDrop, dCall, dParam,
    dJumpFalse, dJump, dAdd, dSub, dMul, dArith, dEq, dGt, dLt, dGe, dLe, dNe, dLogic, dEnd,
    dShow,
    // Fused: Load v, Const c, op.
#define VELTO_E(name) fLoadConst##name,
    VELTO_ARITH4(VELTO_E)
    // Load v, Load w, op.
#define VELTO_E2(name) fLoadLoad##name,
    VELTO_ARITH4(VELTO_E2)
    // op, Store w.
#define VELTO_E3(name) fStore##name,
    VELTO_ARITH4(VELTO_E3)
    // Load v, Const c, op, Store w.
#define VELTO_E4(name) fLoadConstStore##name,
    VELTO_ARITH4(VELTO_E4)
    // Load v, Const c, compare, JumpFalse.
#define VELTO_E5(name) fTestConst##name,
    VELTO_CMP6(VELTO_E5)
    // Load v, Load w, compare, JumpFalse.
#define VELTO_E6(name) fTestVar##name,
    VELTO_CMP6(VELTO_E6)
    // Jump back to a fused test: the test is made at once.
#define VELTO_E7(name) fLoopConst##name,
    VELTO_CMP6(VELTO_E7)
#define VELTO_E8(name) fLoopVar##name,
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

    const size_t length = code_.Length();
    if (length > code_.size_ || length >= 0x7fffffff) return false;
    const size_t varCount = static_cast<size_t>(varList_.Count());

    // The instructions; the bytes past the written code read as opEnd, and are one End here.
    std::vector<TCodeInstr> ins;
    std::vector<int32_t> at(length + 1, -1);  // instruction index by byte offset
    for (TExprCodeReader reader(code_); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& r = reader.Instruction();
        if (!r.Complete || r.Opcode > opShow) return false;
        TCodeInstr in;
        in.pc = static_cast<uint32_t>(r.Offset);
        in.size = static_cast<uint32_t>(r.Size);
        in.op = r.Opcode;
        in.operand = r.Operand;
        switch (r.Opcode) {
        case opConst:
            in.constKind = r.ConstKind;
            if (r.ConstKind == vkNumber) in.number = r.Number;
            else if (r.ConstKind == vkBoolean) in.number = r.Boolean ? 1 : 0;
            else if (r.ConstKind == vkString) in.text = r.String;
            else return false;
            break;
        case opLoad:
        case opStore:
            if (r.Operand >= varCount) return false;
            break;
        case opJumpFalse:
        case opJump:
            if (r.Operand > length) return false;
            break;
        default: break;  // function handles are checked at every call, as the source may change
        }
        at[r.Offset] = static_cast<int32_t>(ins.size());
        ins.push_back(in);
    }
    if (code_.buffer_[length] != opEnd) return false;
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
    using Ops = TMachineOps;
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
#define VELTO_FUSED(condition)                                                 \
    if (!(condition) || (kBudget && remaining_ < ip->count)) {                 \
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
#define VELTO_NUMBER(var) Ops::IsNumber(*(var))
    VELTO_LOAD();

    static const void* const kHandlers[kDecodedKinds] = {  // NOLINT: labels as values
        &&d_ConstNumber, &&d_ConstBoolean, &&d_ConstString, &&d_Load, &&d_Store, &&d_Dup,
        &&d_Drop, &&d_Call, &&d_Param, &&d_JumpFalse, &&d_Jump, &&d_Add, &&d_Sub, &&d_Mul,
        &&d_Arith, &&d_Eq, &&d_Gt, &&d_Lt, &&d_Ge, &&d_Le, &&d_Ne, &&d_Logic, &&d_End, &&d_Show,
#define VELTO_E(name) &&f_LoadConst##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_LoadLoad##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_Store##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_LoadConstStore##name,
        VELTO_ARITH4(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_TestConst##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_TestVar##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_LoopConst##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
#define VELTO_E(name) &&f_LoopVar##name,
        VELTO_CMP6(VELTO_E)
#undef VELTO_E
        &&f_StepUp, &&f_StepDown,
    };

    VELTO_DISPATCH();

d_ConstNumber:
    VELTO_PLAIN();
    VELTO_RESERVE(kNumberRoom);
    Ops::PushNumber(sb, sp, ip->number);
    ++ip;
    VELTO_DISPATCH();
d_ConstBoolean:
    VELTO_PLAIN();
    VELTO_RESERVE(kBooleanRoom);
    Ops::PushBoolean(sb, sp, ip->number != 0);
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
    const TVarItem& item = *ip->var;
    if (Ops::IsNumber(item)) {
        VELTO_RESERVE(kNumberRoom);
        Ops::LoadNumber(sb, sp, item);
    } else if (Ops::IsBoolean(item)) {
        VELTO_RESERVE(kBooleanRoom);
        Ops::LoadBoolean(sb, sp, item);
    } else {
        VELTO_SAVE(ip->pcAfter);
        LoadSlow(item);
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
}
d_Store:
    VELTO_PLAIN();
    if (!Ops::StoreInPlace(sb, sp, *ip->var)) {
        VELTO_SAVE(ip->pcAfter);
        PopInto(stack_, *ip->var);
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
d_Dup:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    Dup();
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
d_JumpFalse:
    VELTO_PLAIN();
    if (!Ops::HasCondition(sb, sp)) {
        VELTO_SAVE(ip->pc + 1);
        NoBooleanOnStack();
    }
    ip = Ops::PopCondition(sb, sp) ? ip + 1 : ops + ip->target;
    VELTO_DISPATCH();
d_Jump:
    VELTO_PLAIN();
    ip = ops + ip->target;
    VELTO_DISPATCH();
#define VELTO_NUMBER_OP(name)                                       \
    d_##name : {                                                    \
        VELTO_PLAIN();                                              \
        if (Ops::TopTwoNumbers(sb, sp)) {                           \
            Ops::ArithInPlace(sb, sp, op##name);                    \
        } else {                                                    \
            VELTO_SAVE(ip->pcAfter);                                \
            Arithmetic(op##name);                                   \
            VELTO_LOAD();                                           \
        }                                                           \
        ++ip;                                                       \
        VELTO_DISPATCH();                                           \
    }
    VELTO_NUMBER_OP(Add)
    VELTO_NUMBER_OP(Sub)
    VELTO_NUMBER_OP(Mul)
#undef VELTO_NUMBER_OP
#define VELTO_COMPARE_OP(name)                                      \
    d_##name : {                                                    \
        VELTO_PLAIN();                                              \
        if (Ops::TopTwoNumbers(sb, sp)) {                           \
            Ops::CompareInPlace(sb, sp, op##name);                  \
        } else {                                                    \
            VELTO_SAVE(ip->pcAfter);                                \
            Compare(op##name);                                      \
            VELTO_LOAD();                                           \
        }                                                           \
        ++ip;                                                       \
        VELTO_DISPATCH();                                           \
    }
    VELTO_CMP6(VELTO_COMPARE_OP)
#undef VELTO_COMPARE_OP
d_Arith:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);  // ^, DIV and MOD may raise
    if (Ops::TopTwoNumbers(sb, sp)) {
        Ops::ArithInPlace(sb, sp, static_cast<TExprOpcode>(ip->sub));
    } else {
        Arithmetic(static_cast<TExprOpcode>(ip->sub));
        VELTO_LOAD();
    }
    ++ip;
    VELTO_DISPATCH();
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
    Show();
    VELTO_AFTER_CALLOUT();
    ++ip;
    VELTO_DISPATCH();
d_End:
    VELTO_PLAIN();
    VELTO_SAVE(ip->pcAfter);
    return opEnd;

// Fused instructions. Each needs room for the two values its plain instructions would push, so
// that it never grows the stack where they would not.
#define VELTO_FUSED_LOAD_CONST(name)                                     \
    f_LoadConst##name : {                                                \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = Ops::Number(*ip->var), r = ip->number;          \
        Ops::PushNumber(sb, sp, NumberOp(op##name, l, r));               \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST)
#undef VELTO_FUSED_LOAD_CONST
#define VELTO_FUSED_LOAD_LOAD(name)                                                         \
    f_LoadLoad##name : {                                                                    \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);    \
        const double l = Ops::Number(*ip->var), r = Ops::Number(*ip->var2);                 \
        Ops::PushNumber(sb, sp, NumberOp(op##name, l, r));                                  \
        ip += 1 + ip->count;                                                                \
        VELTO_DISPATCH();                                                                   \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_LOAD)
#undef VELTO_FUSED_LOAD_LOAD
#define VELTO_FUSED_STORE(name)                                          \
    f_Store##name : {                                                    \
        VELTO_FUSED(Ops::TopTwoNumbers(sb, sp));                         \
        double l, r;                                                     \
        Ops::TopTwo(sb, sp, l, r);                                       \
        Ops::SetNumber(*ip->var, NumberOp(op##name, l, r));              \
        sp -= 2 * kNumberRoom;                                           \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_STORE)
#undef VELTO_FUSED_STORE
#define VELTO_FUSED_LOAD_CONST_STORE(name)                               \
    f_LoadConstStore##name : {                                           \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);           \
        const double l = Ops::Number(*ip->var), r = ip->number;          \
        Ops::SetNumber(*ip->var2, NumberOp(op##name, l, r));             \
        ip += 1 + ip->count;                                             \
        VELTO_DISPATCH();                                                \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST_STORE)
#undef VELTO_FUSED_LOAD_CONST_STORE
#define VELTO_FUSED_TEST_CONST(name)                                                         \
    f_TestConst##name : {                                                                    \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);                               \
        const double l = Ops::Number(*ip->var), r = ip->number;                              \
        ip = CompareNumbers(op##name, l, r) ? ip + 1 + ip->count : ops + ip->target;         \
        VELTO_DISPATCH();                                                                    \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_CONST)
#undef VELTO_FUSED_TEST_CONST
#define VELTO_FUSED_TEST_VAR(name)                                                           \
    f_TestVar##name : {                                                                      \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);     \
        const double l = Ops::Number(*ip->var), r = Ops::Number(*ip->var2);                  \
        ip = CompareNumbers(op##name, l, r) ? ip + 1 + ip->count : ops + ip->target;         \
        VELTO_DISPATCH();                                                                    \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_VAR)
#undef VELTO_FUSED_TEST_VAR
#define VELTO_FUSED_LOOP_CONST(name)                                                         \
    f_LoopConst##name : {                                                                    \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);                               \
        const double l = Ops::Number(*ip->var), r = ip->number;                              \
        ip = ops + (CompareNumbers(op##name, l, r) ? ip->target2 : ip->target);              \
        VELTO_DISPATCH();                                                                    \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_CONST)
#undef VELTO_FUSED_LOOP_CONST
#define VELTO_FUSED_LOOP_VAR(name)                                                           \
    f_LoopVar##name : {                                                                      \
        VELTO_FUSED(VELTO_NUMBER(ip->var) && VELTO_NUMBER(ip->var2) && scap - sp >= 18);     \
        const double l = Ops::Number(*ip->var), r = Ops::Number(*ip->var2);                  \
        ip = ops + (CompareNumbers(op##name, l, r) ? ip->target2 : ip->target);              \
        VELTO_DISPATCH();                                                                    \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_VAR)
#undef VELTO_FUSED_LOOP_VAR
// The step of a counting loop: the variable moves by the step, and the loop goes on while it
// has not passed the limit (Le upwards, Ge downwards).
f_StepUp: {
    VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);
    const double x = Ops::Number(*ip->var) + ip->number;
    Ops::ReplaceNumber(*ip->var, x);
    ip = ops + (CompareNumbers(opLe, x, ip->number2) ? ip->target2 : ip->target);
    VELTO_DISPATCH();
}
f_StepDown: {
    VELTO_FUSED(VELTO_NUMBER(ip->var) && scap - sp >= 18);
    const double x = Ops::Number(*ip->var) - ip->number;
    Ops::ReplaceNumber(*ip->var, x);
    ip = ops + (CompareNumbers(opGe, x, ip->number2) ? ip->target2 : ip->target);
    VELTO_DISPATCH();
}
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

template TExprOpcode TNlExprMain::RunDecoded<true>();
template TExprOpcode TNlExprMain::RunDecoded<false>();

}  // namespace velto
