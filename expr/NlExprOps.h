// What the compiler and the machine share about running code (private to the expression
// library): the handlers the machine dispatches on, among them the fused instructions the
// compiler marks, and the instruction bodies' fast paths. The fast paths work on the stack
// bytes in place through a base pointer and a position the run loop holds in locals; they never
// grow the stack, so each names the room its push needs and the loop reserves it first. What may
// fail or allocate goes through TNlExprMain's slow paths.
#pragma once

#include "expr/NlExpr.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velto::expr_detail {

// Bounds the recursion of calls whose arguments contain calls; compiled text stays far below.
constexpr int kMaxCallDepth = 256;

// Bounds the values code may keep on the stack; compiled text stays far below (its nesting is
// bounded), so only hand-written code whose stack grows on every pass of a loop meets it.
constexpr int kMaxStackDepth = 4096;

// Operators that fused instructions handle on numbers (none of them can fail), and the
// comparisons in the order of their opcodes opEq ... opNe.
#define VELTO_ARITH4(X) X(Add) X(Sub) X(Mul) X(Div)
#define VELTO_CMP6(X) X(Eq) X(Gt) X(Lt) X(Ge) X(Le) X(Ne)

// The handler the machine runs at a code offset. 0 to opShow run that plain instruction. A
// fused instruction stands at the head of a sequence the compiler emitted and runs the whole
// sequence in one step, reading its operands from the code; when its operands are not numbers,
// or the instruction budget does not cover the sequence, it runs the plain instruction at its
// offset instead, so results, errors, stack contents and budget counts are always those of the
// plain instructions. A jump into the middle of a sequence meets the plain instructions there.
// Offsets inside an instruction hold kNoInstruction.
enum TDispatch : uint8_t {
    kFirstFused = opShow + 1,
    // Load v, Const c, op.
    fLoadConstAdd = kFirstFused, fLoadConstSub, fLoadConstMul, fLoadConstDiv,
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
    // A loop's Jump back to its fused test: the test is made at once.
#define VELTO_E7(name) fLoopConst##name,
    VELTO_CMP6(VELTO_E7)
#define VELTO_E8(name) fLoopVar##name,
    VELTO_CMP6(VELTO_E8)
    // The step of a counting loop and the jump back to its test: Load v, Const c, Add, Store v,
    // Jump to (Load v, Const limit, Le, JumpFalse); and the same with Sub and Ge.
    fStepUp, fStepDown,
    kDispatchEnd,
    kNoInstruction = 255
};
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

// Bytes a number and a boolean take on the stack (value and kind byte).
constexpr size_t kNumberRoom = 9;
constexpr size_t kBooleanRoom = 2;

inline uint32_t ReadU32(const uint8_t* p) noexcept {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}
inline double ReadF64(const uint8_t* p) noexcept {
    double value;
    std::memcpy(&value, p, 8);
    return value;
}

// base ^ exponent; raises "Floating point division by zero" and "Invalid floating point
// operation" where the language does.
double Power(double base, double exponent);

// DIV and MOD on the operands rounded to integers; a right operand of 0 gives 0. Raises
// "Division by zero" when the right operand rounds to 0, and the rounding's error.
double IntegerOp(TExprOpcode op, double left, double right);

// An arithmetic operator on two numbers; only ^, DIV and MOD can raise. Division by 0 gives 0.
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

// A comparison operator on two numbers, never raising. NaN compares equal to everything: the
// order is neither less nor greater.
inline bool CompareNumbers(TExprOpcode op, double l, double r) noexcept {
    switch (op) {
    case opEq: return !(l < r) && !(l > r);
    case opNe: return l < r || l > r;
    case opLt: return l < r;
    case opGt: return l > r;
    case opLe: return !(l > r);
    default: return !(l < r);  // opGe
    }
}

// A comparison operator on the order of two values (k < 0, 0 or > 0).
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

// Raises "No boolean value on the stack".
[[noreturn]] void NoBooleanOnStack();

// The stack and variable operations of the fast paths. `sb` is the stack's bytes and `sp` its
// position; every push needs the room it names free above `sp`.
struct TMachineOps {
    // Kind of the top value; vkNone on an empty stack.
    static uint8_t TopKind(const uint8_t* sb, size_t sp) noexcept { return sp == 0 ? uint8_t(vkNone) : sb[sp - 1]; }
    static bool TopTwoNumbers(const uint8_t* sb, size_t sp) noexcept {
        return sp >= 18 && sb[sp - 1] == vkNumber && sb[sp - 10] == vkNumber;
    }
    static void TopTwo(const uint8_t* sb, size_t sp, double& l, double& r) noexcept {
        std::memcpy(&r, sb + sp - 9, 8);
        std::memcpy(&l, sb + sp - 18, 8);
    }

    // Room kNumberRoom.
    static void PushNumber(uint8_t* sb, size_t& sp, double value) noexcept {
        std::memcpy(sb + sp, &value, 8);
        sb[sp + 8] = vkNumber;
        sp += kNumberRoom;
    }
    // Room kBooleanRoom.
    static void PushBoolean(uint8_t* sb, size_t& sp, bool value) noexcept {
        sb[sp] = value ? 1 : 0;
        sb[sp + 1] = vkBoolean;
        sp += kBooleanRoom;
    }

    // The two numbers on top replaced by the operator's result (TopTwoNumbers holds). Raises
    // what NumberOp raises, leaving the stack as it was.
    static void ArithInPlace(uint8_t* sb, size_t& sp, TExprOpcode op) {
        double l, r;
        TopTwo(sb, sp, l, r);
        l = NumberOp(op, l, r);
        std::memcpy(sb + sp - 18, &l, 8);
        sp -= kNumberRoom;
    }
    // The two numbers on top replaced by the comparison's boolean (TopTwoNumbers holds).
    static void CompareInPlace(uint8_t* sb, size_t& sp, TExprOpcode op) noexcept {
        double l, r;
        TopTwo(sb, sp, l, r);
        sb[sp - 18] = CompareNumbers(op, l, r) ? 1 : 0;
        sb[sp - 17] = vkBoolean;
        sp -= 16;
    }

    // A conditional jump needs a boolean on top, else NoBooleanOnStack.
    static bool HasCondition(const uint8_t* sb, size_t sp) noexcept { return sp != 0 && sb[sp - 1] == vkBoolean; }
    // Pops the boolean on top (HasCondition holds).
    static bool PopCondition(const uint8_t* sb, size_t& sp) noexcept {
        sp -= kBooleanRoom;
        return sb[sp] != 0;
    }

    static bool IsNumber(const TVarItem& item) noexcept { return item.kind_ == vkNumber; }
    // Pushing a variable: a number or boolean in place (with the room its push needs free), a
    // string or no value by the slow path, which pushes it or refuses.
    static bool IsBoolean(const TVarItem& item) noexcept { return item.kind_ == vkBoolean; }
    static void LoadNumber(uint8_t* sb, size_t& sp, const TVarItem& item) noexcept { PushNumber(sb, sp, item.number_); }
    static void LoadBoolean(uint8_t* sb, size_t& sp, const TVarItem& item) noexcept { PushBoolean(sb, sp, item.boolean_); }
    // Pops a number or boolean into a variable; an empty stack leaves it as it is. False when a
    // string is on top, which PopInto stores.
    static bool StoreInPlace(const uint8_t* sb, size_t& sp, TVarItem& item) noexcept {
        const uint8_t kind = TopKind(sb, sp);
        if (kind == vkNumber) {
            std::memcpy(&item.number_, sb + sp - 9, 8);
            item.kind_ = vkNumber;
            sp -= kNumberRoom;
        } else if (kind == vkBoolean) {
            item.boolean_ = sb[sp - 2] != 0;
            item.kind_ = vkBoolean;
            sp -= kBooleanRoom;
        } else if (kind == vkString) {
            return false;
        }
        return true;
    }

    // Variables as the fused instructions read and write them.
    static double Number(const TVarItem& item) noexcept { return item.number_; }
    static void SetNumber(TVarItem& item, double value) noexcept {
        item.number_ = value;
        item.kind_ = vkNumber;
    }
    // The number of a variable that holds a number already.
    static void ReplaceNumber(TVarItem& item, double value) noexcept { item.number_ = value; }
};

}  // namespace velto::expr_detail
