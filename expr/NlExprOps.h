// The instruction bodies the machine's two run loops share (private to the expression library):
// the byte-code loop (NlExprRun.cpp) and the pre-decoded loop (NlExprDecoded.cpp) differ in how
// they fetch instructions and keep the code position, never in what an instruction does. The
// fast paths work on the stack bytes in place through a base pointer and a position the loops
// hold in locals; they never grow the stack, so each names the room its push needs and the loop
// reserves it first. What may fail or allocate goes through TNlExprMain's slow paths.
#pragma once

#include "expr/NlExpr.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velto::expr_detail {

// Bounds the recursion of calls whose arguments contain calls; compiled text stays far below.
constexpr int kMaxCallDepth = 256;

// Bytes a number and a boolean take on the stack (value and kind byte).
constexpr size_t kNumberRoom = 9;
constexpr size_t kBooleanRoom = 2;

inline uint32_t ReadU32(const uint8_t* p) noexcept {
    uint32_t value;
    std::memcpy(&value, p, 4);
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
