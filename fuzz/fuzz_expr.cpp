// Fuzz target for the expression language. The first input byte chooses what the rest is:
// source text that is compiled and run (with input variables set, and with "." or "," as the
// user's decimal separator), or raw byte code that is run as it stands. Runs are bounded by an
// instruction budget so that endless loops end. Any exception of the program's hierarchy is an
// expected outcome; crashes, sanitizer reports and other exceptions are findings.
//
// Run (from the build folder):
//   fuzz/fuzz_expr -max_total_time=1800 -jobs=2 -workers=2 -timeout=10 \
//       -dict=../fuzz/expr.dict corpus/
#include "core/base/Formats.h"
#include "expr/NlExpr.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>

namespace {

// WriteLn output would flood the fuzzer's log.
class TNullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr uint64_t kBudget = 20000;

void RunText(std::string_view text, bool comma) {
    velto::TDecimalSeparatorGuard separator(comma ? ',' : '.');
    velto::TNlExprSource source;
    velto::TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetInstructionBudget(kBudget);
    expr.SetExpressionText(text);
    try {
        expr.Compile();
    } catch (const velto::Exception&) {
        (void)expr.Disassemble();  // partial code must print too
        return;
    }
    (void)expr.Disassemble();
    expr.VarList().NameByName("x").SetNumber(2.5);
    expr.VarList().NameByName("s").SetString("\xC3\x85se");
    expr.VarList().NameByName("b").SetBoolean(true);
    for (int run = 0; run < 2; ++run) {
        try {
            const velto::TVarItem& result = expr.Evaluate();
            if (result.Kind() == velto::vkNumber) (void)velto::FloatToStr(result.AsNumber());
        } catch (const velto::Exception&) {
        }
    }
}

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
    try {
        expr.Execute();
    } catch (const velto::Exception&) {
    }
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
    if (mode < 0xE0)
        RunText({reinterpret_cast<const char*>(data + 1), size - 1}, (mode & 1) != 0);
    else
        RunCode(data + 1, size - 1);
    return 0;
}
