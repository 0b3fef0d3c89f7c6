// Fuzz target for the expression language. The first input byte chooses what the rest is:
// source text that is compiled and run (with input variables set, and with "." or "," as the
// user's decimal separator), or raw byte code that is checked and run as it stands. Source text
// runs twice from the same start, once as compiled (with the compiler's fused instructions) and
// once as hand-written code (checked, and run instruction by instruction); the two runs must
// leave the same result or message, the same variables and the same stack and code positions,
// else the target traps. Runs are bounded by an instruction budget so that endless loops end.
// Any exception of the program's hierarchy is an expected outcome; crashes, sanitizer reports,
// other exceptions and differing runs are findings.
//
// Run (from the build folder):
//   fuzz/fuzz_expr -max_total_time=1800 -jobs=2 -workers=2 -timeout=10 \
//       -dict=../fuzz/expr.dict corpus/
#include "core/base/Formats.h"
#include "expr/NlExpr.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// WriteLn output would flood the fuzzer's log.
class TNullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr uint64_t kBudget = 20000;

// A value with its kind; numbers by their bits, so that NaNs and -0 compare exactly.
std::string ValueText(const velto::TVarItem& item) {
    switch (item.Kind()) {
    case velto::vkNumber: {
        const double value = item.AsNumber();
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return "n:" + std::to_string(bits);
    }
    case velto::vkString: return "s:" + item.AsString();
    case velto::vkBoolean: return item.AsBoolean() ? "b:1" : "b:0";
    default: return "-";
    }
}

// What a run leaves behind: outcome, every variable, the stack's bytes and size, the code position.
std::string State(velto::TNlExprMain& expr, const std::string& outcome) {
    std::string out = outcome + " |";
    for (int i = 0; i < expr.VarList().Count(); ++i)
        out += " " + expr.VarList()[i].Name() + "=" + ValueText(expr.VarList()[i]);
    velto::TExprStack& stack = expr.Stack();
    out += " | stack " + std::to_string(stack.Size()) + " ";
    out.append(reinterpret_cast<const char*>(stack.Memory()), stack.Position());
    out += " | code " + std::to_string(expr.Code().Position());
    return out;
}

std::string RunOnce(velto::TNlExprMain& expr) {
    try {
        expr.Execute();
        return "ok";
    } catch (const velto::Exception& e) {
        return std::string("error ") + e.what();
    }
}

[[noreturn]] void Differ(const std::string& compiled, const std::string& written) {
    std::fprintf(stderr, "compiled:     %s\nhand-written: %s\n", compiled.c_str(), written.c_str());
    __builtin_trap();
}

// Compiles and runs the text twice (variables keep their values between runs), as compiled or
// as hand-written code (writable access to the code makes it so).
std::string TraceText(std::string_view text, bool comma, bool compiled) {
    velto::TDecimalSeparatorGuard separator(comma ? ',' : '.');
    velto::TNlExprSource source;
    velto::TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetInstructionBudget(kBudget);
    expr.SetExpressionText(text);
    try {
        expr.Compile();
    } catch (const velto::Exception& e) {
        (void)expr.Disassemble();  // partial code must print too
        return std::string("compile error ") + e.what();
    }
    (void)expr.Disassemble();
    if (!compiled) (void)expr.Code().Memory();
    expr.VarList().NameByName("x").SetNumber(2.5);
    expr.VarList().NameByName("s").SetString("\xC3\x85se");
    expr.VarList().NameByName("b").SetBoolean(true);
    std::string trace;
    for (int run = 0; run < 2; ++run) {
        const std::string outcome = RunOnce(expr);
        if (outcome == "ok" && expr.ResultVar().Kind() == velto::vkNumber)
            (void)velto::FloatToStr(expr.ResultVar().AsNumber());
        trace += State(expr, outcome) + " || ";
    }
    return trace;
}

// Runs raw bytes as code, twice.
void RunCode(const uint8_t* data, size_t size) {
    velto::TNlExprSource source;
    velto::TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("x := 1 s := 'a' b := TRUE");
    expr.Compile();
    expr.Execute();
    expr.SetInstructionBudget(kBudget);
    velto::TExprCode& code = expr.Code();
    code.Reset();
    for (size_t i = 0; i < size; ++i) code.WriteByte(data[i]);
    (void)expr.Disassemble();
    (void)State(expr, RunOnce(expr));
    (void)State(expr, RunOnce(expr));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TNullBuffer null;
    std::cout.rdbuf(&null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode < 0xE0) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        const std::string compiled = TraceText(text, (mode & 1) != 0, true);
        const std::string written = TraceText(text, (mode & 1) != 0, false);
        if (compiled != written) Differ(compiled, written);
    } else {
        RunCode(data + 1, size - 1);
    }
    return 0;
}
