// The stack machine that runs compiled expression code: the check of code the compiler did not
// write, starting a run, calls, and the slow paths of the run loop (NlExprRun.cpp). Numbers take
// fast paths in the loop that work on the stack bytes in place (NlExprOps.h); other kinds come
// here and go through reusable scratch values. Calls reuse their argument lists per nesting
// depth, so a run allocates only for string values.
#include "expr/NlExpr.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "expr/NlExprCode.h"
#include "expr/NlExprOps.h"
#include "expr/NlExprValues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

namespace expr_detail {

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

double IntegerOp(TExprOpcode op, double left, double right) {
    if (right == 0) return 0;
    int64_t l = RoundInteger(left), r = RoundInteger(right);
    if (r == 0) throw EExprError("Division by zero");
    return static_cast<double>(op == opIntDiv ? l / r : l % r);
}

void NoBooleanOnStack() { throw EExprError("No boolean value on the stack"); }

}  // namespace expr_detail

using namespace expr_detail;

void TNlExprMain::BudgetExhausted() { throw EExprError("Instruction budget exhausted"); }

namespace {

[[noreturn]] void Refuse(const std::string& what, size_t offset) {
    throw EExprError(what + " at offset " + std::to_string(offset));
}

// Values an instruction pops and pushes. A call counts its result from the start and each
// argument as popped at its opParam, as the call pops it after the argument's run.
struct TStackEffect {
    int pops, pushes;
};
TStackEffect StackEffect(uint8_t op) noexcept {
    switch (op) {
    case opConst:
    case opLoad:
    case opCallFunc: return {0, 1};
    case opStore:
    case opDrop:
    case opParam:
    case opJumpFalse:
    case opShow: return {1, 0};
    case opDup: return {1, 2};
    case opNot: return {1, 1};
    case opCallProc:
    case opJump:
    case opEnd: return {0, 0};
    default: return {2, 1};  // arithmetic, comparisons, AND, OR
    }
}

}  // namespace

// Code the compiler did not write. Beyond what each instruction needs, the depth of the stack
// is bounded: the most values it can hold at each instruction, over every path there (a pop
// from an empty stack takes nothing), must stay within kMaxStackDepth, which only code whose
// stack grows on every pass of a loop exceeds.
void TNlExprMain::Load() {
    const size_t length = code_.Length();
    const uint8_t* const code = code_.buffer_.data();
    std::vector<uint8_t> dispatch(length + 1, kNoInstruction);
    std::vector<uint32_t> next(length + 1, 0);  // offset of the following instruction
    size_t needed = 0;
    for (TExprCodeReader reader(code_); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& in = reader.Instruction();
        if (in.Opcode > opShow) Refuse("Invalid opcode " + std::to_string(in.Opcode), in.Offset);
        if (!in.Complete) Refuse("Incomplete instruction", in.Offset);
        if (in.Opcode == opConst && in.ConstKind == vkNone)
            Refuse("Invalid constant kind " + std::to_string(code[in.Offset + 1]), in.Offset);
        if (in.Opcode == opLoad || in.Opcode == opStore) needed = std::max<size_t>(needed, size_t(in.Operand) + 1);
        dispatch[in.Offset] = in.Opcode;
        next[in.Offset] = static_cast<uint32_t>(in.Offset + in.Size);
    }
    if (code[length] != opEnd) Refuse("Missing end of code", length);
    dispatch[length] = opEnd;
    for (size_t at = 0; at < length; at = next[at]) {
        if (dispatch[at] != opJump && dispatch[at] != opJumpFalse) continue;
        const uint32_t address = ReadU32(code + at + 1);
        if (address > length || dispatch[address] == kNoInstruction)
            Refuse("Invalid jump address " + std::to_string(address), at);
    }

    // The deepest stack at each instruction, raised along the paths until nothing changes.
    std::vector<int> depth(length + 1, -1);
    std::vector<uint32_t> work{0};
    depth[0] = 0;
    while (!work.empty()) {
        const size_t at = work.back();
        work.pop_back();
        const uint8_t op = dispatch[at];
        if (op == opEnd) continue;
        const TStackEffect effect = StackEffect(op);
        const int after = std::max(depth[at] - effect.pops, 0) + effect.pushes;
        if (after > kMaxStackDepth) Refuse("Stack deeper than " + std::to_string(kMaxStackDepth) + " values", at);
        auto reach = [&](size_t to) {
            if (depth[to] >= after) return;
            depth[to] = after;
            work.push_back(static_cast<uint32_t>(to));
        };
        if (op != opJump) reach(next[at]);
        if (op == opJump || op == opJumpFalse) reach(ReadU32(code + at + 1));
    }

    dispatch_ = std::move(dispatch);
    varsNeeded_ = needed;
    loadedGeneration_ = code_.Generation();
}

void TNlExprMain::BadVariable() const {
    const size_t count = static_cast<size_t>(varList_.Count());
    for (TExprCodeReader reader(code_); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& in = reader.Instruction();
        if ((in.Opcode == opLoad || in.Opcode == opStore) && in.Operand >= count)
            throw EExprError("Invalid variable reference " + std::to_string(in.Operand));
    }
    throw EExprError("Invalid variable reference");  // not reached: some handle is outside
}

void TNlExprMain::Revalidate(size_t pc) {
    if (loadedGeneration_ != code_.Generation()) Load();
    if (pc > code_.Length() || dispatch_[pc] == kNoInstruction) Refuse("Code changed under the run", pc);
    if (varsNeeded_ > static_cast<size_t>(varList_.Count())) BadVariable();
    if (stack_.Position() > stack_.Size()) throw EExprError("Stack changed under the run");
}

void TNlExprMain::Execute() {
    code_.SetPosition(0);
    stack_.SetPosition(0);
    callDepth_ = 0;
    if (loadedGeneration_ != code_.Generation()) Load();
    if (varsNeeded_ > static_cast<size_t>(varList_.Count())) BadVariable();
    // An opParam outside a call only ends a run; the code goes on to its end.
    if (budget_ != 0) {
        remaining_ = budget_;
        while (Run<true>() != opEnd) {}
    } else {
        while (Run<false>() != opEnd) {}
    }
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

void TNlExprMain::LoadSlow(const TVarItem& item) {
    if (item.kind_ != vkString) throw EExprError(NotAssignedMessage(item.Name()));
    stack_.PushString(item.string_);
}

void TNlExprMain::Dup() {
    stack_.PopNode(left_);
    stack_.PushNode(left_);
    stack_.PushNode(left_);
}

void TNlExprMain::Show() {
    stack_.PopNode(left_);
    Prompt().ShowMessage(NodeToText(left_));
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

template void TNlExprMain::Call<true>(TExprOpcode, uint32_t);
template void TNlExprMain::Call<false>(TExprOpcode, uint32_t);

}  // namespace velto
