// The byte-code run loop of the expression machine: it reads opcodes and operands straight
// from the code buffer, so it runs any bytes at all, and is the one path for code that is not
// well-formed (and for every run with pre-decoding off). What each instruction does lives in
// NlExprOps.h and the machine's slow paths, shared with the pre-decoded loop.
//
// Safety rests on three rules: the code buffer carries readable padding of end opcodes, so an
// instruction's fixed-size operands can always be read; a jump outside the buffer lands on its
// end; every handle is checked against its list before use.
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
        VELTO_RESERVE(kNumberRoom);
        double value;
        std::memcpy(&value, code + pc, 8);
        Ops::PushNumber(sb, sp, value);
        pc += 8;
    } else if (kind == vkBoolean) {
        VELTO_RESERVE(kBooleanRoom);
        Ops::PushBoolean(sb, sp, code[pc++] != 0);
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
// A handle outside the variable list raises before anything else happens.
#define VELTO_VARIABLE(item)                                                           \
    const uint32_t handle = ReadU32(code + pc);                                        \
    pc += 4;                                                                           \
    if (handle >= varCount) {                                                          \
        VELTO_SAVE();                                                                  \
        throw EExprError("Invalid variable reference " + std::to_string(handle));      \
    }                                                                                  \
    item = vars[handle].get();
op_Load: {
    const TVarItem* item;
    VELTO_VARIABLE(item);
    if (Ops::IsNumber(*item)) {
        VELTO_RESERVE(kNumberRoom);
        Ops::LoadNumber(sb, sp, *item);
    } else if (Ops::IsBoolean(*item)) {
        VELTO_RESERVE(kBooleanRoom);
        Ops::LoadBoolean(sb, sp, *item);
    } else {
        VELTO_SAVE();
        LoadSlow(*item);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Store: {
    TVarItem* item;
    VELTO_VARIABLE(item);
    if (!Ops::StoreInPlace(sb, sp, *item)) {
        VELTO_SAVE();
        PopInto(stack_, *item);
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
#undef VELTO_VARIABLE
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
    if (!Ops::HasCondition(sb, sp)) {
        VELTO_SAVE();
        NoBooleanOnStack();
    }
    const bool condition = Ops::PopCondition(sb, sp);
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
    VELTO_COMPARE_OP(Eq)
    VELTO_COMPARE_OP(Ne)
    VELTO_COMPARE_OP(Lt)
    VELTO_COMPARE_OP(Gt)
    VELTO_COMPARE_OP(Le)
    VELTO_COMPARE_OP(Ge)
#undef VELTO_COMPARE_OP
#undef VELTO_NUMBER_OP
op_Arith: {
    if (Ops::TopTwoNumbers(sb, sp)) {
        VELTO_SAVE();  // ^, DIV and MOD may raise
        Ops::ArithInPlace(sb, sp, static_cast<TExprOpcode>(op));
    } else {
        VELTO_SAVE();
        Arithmetic(static_cast<TExprOpcode>(op));
        VELTO_LOAD();
    }
    VELTO_NEXT();
}
op_Logic:
    VELTO_SAVE();
    Logic(static_cast<TExprOpcode>(op));
    VELTO_LOAD();
    VELTO_NEXT();
op_Show:
    VELTO_SAVE();
    Show();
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

template TExprOpcode TNlExprMain::Run<true>();
template TExprOpcode TNlExprMain::Run<false>();

}  // namespace velto
