// The run loop of the expression machine: one dispatch over the code, plain instructions and
// the fused ones the compiler marks (NlExprOps.h). What each instruction does on numbers lives in
// NlExprOps.h, the rest in the machine's slow paths (NlExprMachine.cpp).
//
// The loop trusts the code: every run starts only after the code was written by the compiler
// or checked by Load, and after its variable handles were checked against the variable list,
// so operands, constants and jump targets are used as they stand. What a run cannot know in
// advance is still checked where it happens: stack room (strings vary in size), function handles
// and argument counts (the source may change), and the code and the variables themselves after
// a callback or a message box, which may have changed them.
#include "expr/NlExpr.h"
#include "expr/NlExprOps.h"

#include <string>

namespace velto {

using namespace expr_detail;

// Runs from the code position until opEnd or opParam and returns which; the code position is
// left after that opcode.
//
// The code, stack and variable pointers live in locals: stores into the byte stack may alias
// any memory, so members would be reloaded after every push. The locals are written back
// (SAVE) before anything that may read or change the buffers (calls, slow paths, errors) and
// read again (LOAD) afterwards.
template <bool kBudget>
TExprOpcode TNlExprMain::Run() {
    using Ops = TMachineOps;
    const uint8_t* code;
    const uint8_t* dispatch;
    size_t pc = code_.position_;
    uint8_t* sb;
    size_t scap, sp;
    const std::unique_ptr<TVarItem>* vars;
    uint64_t generation = code_.Generation();
#define VELTO_LOAD()                                                                        \
    (code = code_.buffer_.data(), dispatch = dispatch_.data(), sb = stack_.buffer_.data(), \
     scap = stack_.size_, sp = stack_.position_, vars = varList_.Data())
#define VELTO_SAVE() (stack_.position_ = sp, code_.position_ = pc)
#define VELTO_RESERVE(n)                      \
    if (scap - sp < (n)) {                    \
        VELTO_SAVE();                         \
        stack_.Reserve(sp + (n), 0);          \
        VELTO_LOAD();                         \
    }
// After a callback or a message box: the code, its position, the stack's position or the
// variable list may have changed.
#define VELTO_AFTER_CALLOUT()                                                                     \
    if (code_.Generation() != generation || static_cast<size_t>(varList_.Count()) < varsNeeded_ || \
        pc >= dispatch_.size() || dispatch_[pc] == kNoInstruction || stack_.position_ > stack_.size_) { \
        Revalidate(pc);                                                                           \
        generation = code_.Generation();                                                          \
    }                                                                                             \
    VELTO_LOAD();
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
#undef VELTO_H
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
        // The rest never occurs in checked code; a fault that dispatched there would stop.
#define VELTO_B4 &&op_Bad, &&op_Bad, &&op_Bad, &&op_Bad
#define VELTO_B16 VELTO_B4, VELTO_B4, VELTO_B4, VELTO_B4
#define VELTO_B64 VELTO_B16, VELTO_B16, VELTO_B16, VELTO_B16
        VELTO_B64, VELTO_B64, VELTO_B16, VELTO_B16, VELTO_B16, VELTO_B4, VELTO_B4, &&op_Bad, &&op_Bad,
#undef VELTO_B64
#undef VELTO_B16
#undef VELTO_B4
    };
    static_assert(kDispatchEnd == 70, "the handler table lists 70 handlers before the faults");
#define VELTO_NEXT()                          \
    do {                                      \
        if constexpr (kBudget) {              \
            if (remaining_ == 0) {            \
                VELTO_SAVE();                 \
                BudgetExhausted();            \
            }                                 \
            --remaining_;                     \
        }                                     \
        goto* kHandlers[dispatch[pc++]];      \
    } while (0)

    VELTO_NEXT();

op_Const: {
    const uint8_t kind = code[pc++];
    if (kind == vkNumber) {
        VELTO_RESERVE(kNumberRoom);
        Ops::PushNumber(sb, sp, ReadF64(code + pc));
        pc += 8;
    } else if (kind == vkBoolean) {
        VELTO_RESERVE(kBooleanRoom);
        Ops::PushBoolean(sb, sp, code[pc++] != 0);
    } else {  // vkString
        uint16_t size;
        std::memcpy(&size, code + pc, 2);
        pc += 2;
        VELTO_SAVE();
        stack_.PushString({reinterpret_cast<const char*>(code + pc), size});
        VELTO_LOAD();
        pc += size;
    }
    VELTO_NEXT();
}
op_Load: {
    const TVarItem& item = *vars[ReadU32(code + pc)];
    pc += 4;
    if (Ops::IsNumber(item)) {
        VELTO_RESERVE(kNumberRoom);
        Ops::LoadNumber(sb, sp, item);
    } else if (Ops::IsBoolean(item)) {
        VELTO_RESERVE(kBooleanRoom);
        Ops::LoadBoolean(sb, sp, item);
    } else {
        VELTO_SAVE();
        LoadSlow(item);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Store: {
    TVarItem& item = *vars[ReadU32(code + pc)];
    pc += 4;
    if (!Ops::StoreInPlace(sb, sp, item)) {
        VELTO_SAVE();
        PopInto(stack_, item);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Dup:
    VELTO_SAVE();
    Dup();
    VELTO_LOAD();
    VELTO_NEXT();
op_Drop:
    VELTO_SAVE();
    stack_.Drop();
    VELTO_LOAD();
    VELTO_NEXT();
op_Call: {
    const auto opcode = static_cast<TExprOpcode>(code[pc - 1]);
    const uint32_t handle = ReadU32(code + pc);
    pc += 4;
    VELTO_SAVE();
    Call<kBudget>(opcode, handle);
    pc = code_.position_;
    VELTO_AFTER_CALLOUT();
    VELTO_NEXT();
}
op_Param:
    VELTO_SAVE();
    return opParam;
op_JumpFalse: {
    if (!Ops::HasCondition(sb, sp)) {
        VELTO_SAVE();
        NoBooleanOnStack();
    }
    pc = Ops::PopCondition(sb, sp) ? pc + 4 : ReadU32(code + pc);
    VELTO_NEXT();
}
op_Jump:
    pc = ReadU32(code + pc);
    VELTO_NEXT();
// The operators that cannot fail on two numbers work on the stack bytes in place; anything
// else goes the general way.
#define VELTO_NUMBER_OP(name)                                       \
    op_##name : {                                                   \
        if (Ops::TopTwoNumbers(sb, sp)) {                           \
            Ops::ArithInPlace(sb, sp, op##name);                    \
            VELTO_NEXT();                                           \
        }                                                           \
        goto op_Arith;                                              \
    }
#define VELTO_COMPARE_OP(name)                                      \
    op_##name : {                                                   \
        if (Ops::TopTwoNumbers(sb, sp)) {                           \
            Ops::CompareInPlace(sb, sp, op##name);                  \
            VELTO_NEXT();                                           \
        }                                                           \
        VELTO_SAVE();                                               \
        Compare(op##name);                                          \
        VELTO_LOAD();                                               \
        VELTO_NEXT();                                               \
    }
    VELTO_NUMBER_OP(Add)
    VELTO_NUMBER_OP(Sub)
    VELTO_NUMBER_OP(Mul)
    VELTO_CMP6(VELTO_COMPARE_OP)
#undef VELTO_COMPARE_OP
#undef VELTO_NUMBER_OP
op_Arith: {
    const auto opcode = static_cast<TExprOpcode>(code[pc - 1]);
    VELTO_SAVE();  // ^, DIV and MOD may raise
    if (Ops::TopTwoNumbers(sb, sp)) {
        Ops::ArithInPlace(sb, sp, opcode);
    } else {
        Arithmetic(opcode);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Logic:
    VELTO_SAVE();
    Logic(static_cast<TExprOpcode>(code[pc - 1]));
    VELTO_LOAD();
    VELTO_NEXT();
op_Show:
    VELTO_SAVE();
    Show();
    VELTO_AFTER_CALLOUT();
    VELTO_NEXT();
op_End:
    VELTO_SAVE();
    return opEnd;
op_Bad:
    VELTO_SAVE();
    throw EExprError("Invalid opcode " + std::to_string(code[pc - 1]) + " at offset " + std::to_string(pc - 1));

// Fused instructions. `at` is the head's offset; the operands are read where the plain
// instructions hold them. Each needs room for the two values its plain instructions would push,
// so that it never grows the stack where they would not. It counts the dispatch that reached it
// as its first instruction and pays for the others, else runs its plain first instruction.
#define VELTO_FUSED(condition, count)                                              \
    if (!(condition) || (kBudget && remaining_ < (count) - 1)) goto* kHandlers[*at]; \
    if constexpr (kBudget) remaining_ -= (count) - 1;
#define VELTO_VAR(p) (*vars[ReadU32(p)])
#define VELTO_ROOM (scap - sp >= 2 * kNumberRoom)
// Load v (at), Const c (at + 5), op (at + 15).
#define VELTO_FUSED_LOAD_CONST(name)                                     \
    f_LoadConst##name : {                                                \
        const uint8_t* const at = code + pc - 1;                         \
        const TVarItem& v = VELTO_VAR(at + 1);                           \
        VELTO_FUSED(Ops::IsNumber(v) && VELTO_ROOM, 3);                  \
        Ops::PushNumber(sb, sp, NumberOp(op##name, Ops::Number(v), ReadF64(at + 7))); \
        pc += 15;                                                        \
        VELTO_NEXT();                                                    \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST)
#undef VELTO_FUSED_LOAD_CONST
// Load v (at), Load w (at + 5), op (at + 10).
#define VELTO_FUSED_LOAD_LOAD(name)                                                     \
    f_LoadLoad##name : {                                                                \
        const uint8_t* const at = code + pc - 1;                                        \
        const TVarItem &v = VELTO_VAR(at + 1), &w = VELTO_VAR(at + 6);                  \
        VELTO_FUSED(Ops::IsNumber(v) && Ops::IsNumber(w) && VELTO_ROOM, 3);             \
        Ops::PushNumber(sb, sp, NumberOp(op##name, Ops::Number(v), Ops::Number(w)));    \
        pc += 10;                                                                       \
        VELTO_NEXT();                                                                   \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_LOAD)
#undef VELTO_FUSED_LOAD_LOAD
// op (at), Store w (at + 1).
#define VELTO_FUSED_STORE(name)                                          \
    f_Store##name : {                                                    \
        const uint8_t* const at = code + pc - 1;                         \
        VELTO_FUSED(Ops::TopTwoNumbers(sb, sp), 2);                      \
        double l, r;                                                     \
        Ops::TopTwo(sb, sp, l, r);                                       \
        Ops::SetNumber(VELTO_VAR(at + 2), NumberOp(op##name, l, r));     \
        sp -= 2 * kNumberRoom;                                           \
        pc += 5;                                                         \
        VELTO_NEXT();                                                    \
    }
    VELTO_ARITH4(VELTO_FUSED_STORE)
#undef VELTO_FUSED_STORE
// Load v (at), Const c (at + 5), op (at + 15), Store w (at + 16).
#define VELTO_FUSED_LOAD_CONST_STORE(name)                                              \
    f_LoadConstStore##name : {                                                          \
        const uint8_t* const at = code + pc - 1;                                        \
        const TVarItem& v = VELTO_VAR(at + 1);                                          \
        VELTO_FUSED(Ops::IsNumber(v) && VELTO_ROOM, 4);                                 \
        Ops::SetNumber(VELTO_VAR(at + 17), NumberOp(op##name, Ops::Number(v), ReadF64(at + 7))); \
        pc += 20;                                                                       \
        VELTO_NEXT();                                                                   \
    }
    VELTO_ARITH4(VELTO_FUSED_LOAD_CONST_STORE)
#undef VELTO_FUSED_LOAD_CONST_STORE
// Load v (t), Const c (t + 5), compare (t + 15), JumpFalse (t + 16); the body at t + 21.
#define VELTO_TEST_CONST(t, name, body)                                                     \
    const TVarItem& v = VELTO_VAR((t) + 1);                                                 \
    VELTO_FUSED(Ops::IsNumber(v) && VELTO_ROOM, count);                                     \
    pc = CompareNumbers(op##name, Ops::Number(v), ReadF64((t) + 7)) ? (body) + 21 : ReadU32((t) + 17); \
    VELTO_NEXT();
// Load v (t), Load w (t + 5), compare (t + 10), JumpFalse (t + 11); the body at t + 16.
#define VELTO_TEST_VAR(t, name, body)                                                       \
    const TVarItem &v = VELTO_VAR((t) + 1), &w = VELTO_VAR((t) + 6);                        \
    VELTO_FUSED(Ops::IsNumber(v) && Ops::IsNumber(w) && VELTO_ROOM, count);                 \
    pc = CompareNumbers(op##name, Ops::Number(v), Ops::Number(w)) ? (body) + 16 : ReadU32((t) + 12); \
    VELTO_NEXT();
#define VELTO_FUSED_TEST_CONST(name)                                     \
    f_TestConst##name : {                                                \
        const uint8_t* const at = code + pc - 1;                         \
        constexpr uint64_t count = 4;                                    \
        VELTO_TEST_CONST(at, name, pc - 1)                               \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_CONST)
#undef VELTO_FUSED_TEST_CONST
#define VELTO_FUSED_TEST_VAR(name)                                       \
    f_TestVar##name : {                                                  \
        const uint8_t* const at = code + pc - 1;                         \
        constexpr uint64_t count = 4;                                    \
        VELTO_TEST_VAR(at, name, pc - 1)                                 \
    }
    VELTO_CMP6(VELTO_FUSED_TEST_VAR)
#undef VELTO_FUSED_TEST_VAR
// Jump (at) back to a fused test at its address.
#define VELTO_FUSED_LOOP_CONST(name)                                     \
    f_LoopConst##name : {                                                \
        const uint8_t* const at = code + pc - 1;                         \
        constexpr uint64_t count = 5;                                    \
        const size_t target = ReadU32(at + 1);                           \
        VELTO_TEST_CONST(code + target, name, target)                    \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_CONST)
#undef VELTO_FUSED_LOOP_CONST
#define VELTO_FUSED_LOOP_VAR(name)                                       \
    f_LoopVar##name : {                                                  \
        const uint8_t* const at = code + pc - 1;                         \
        constexpr uint64_t count = 5;                                    \
        const size_t target = ReadU32(at + 1);                           \
        VELTO_TEST_VAR(code + target, name, target)                      \
    }
    VELTO_CMP6(VELTO_FUSED_LOOP_VAR)
#undef VELTO_FUSED_LOOP_VAR
#undef VELTO_TEST_VAR
#undef VELTO_TEST_CONST
// The step of a counting loop: Load v (at), Const c (at + 5), Add or Sub (at + 15), Store v
// (at + 16), Jump (at + 21) to the test (Load v, Const limit, Le or Ge, JumpFalse). The variable
// moves by the step, and the loop goes on while it has not passed the limit.
#define VELTO_FUSED_STEP(name, sign, test)                                                  \
    f_Step##name : {                                                                        \
        const uint8_t* const at = code + pc - 1;                                            \
        TVarItem& v = VELTO_VAR(at + 1);                                                    \
        VELTO_FUSED(Ops::IsNumber(v) && VELTO_ROOM, 9);                                     \
        const double x = Ops::Number(v) sign ReadF64(at + 7);                               \
        Ops::ReplaceNumber(v, x);                                                           \
        const size_t target = ReadU32(at + 22);                                             \
        pc = CompareNumbers(test, x, ReadF64(code + target + 7)) ? target + 21 : ReadU32(code + target + 17); \
        VELTO_NEXT();                                                                       \
    }
    VELTO_FUSED_STEP(Up, +, opLe)
    VELTO_FUSED_STEP(Down, -, opGe)
#undef VELTO_FUSED_STEP
#undef VELTO_ROOM
#undef VELTO_VAR
#undef VELTO_FUSED
#undef VELTO_NEXT
#undef VELTO_AFTER_CALLOUT
#undef VELTO_RESERVE
#undef VELTO_SAVE
#undef VELTO_LOAD
}

template TExprOpcode TNlExprMain::Run<true>();
template TExprOpcode TNlExprMain::Run<false>();

}  // namespace velto
