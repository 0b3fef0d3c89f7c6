// Compiled code, which runs with the fused instructions the compiler marks, against the same
// code run as written by hand (any writable access to the code makes it so: it is checked, and
// runs instruction by instruction): every program must pass the check and leave the same result
// or error, the same variables, the same stack and code positions and the same stack size, also
// when an instruction budget cuts the run short anywhere, when operands change kind in the
// middle of a fused sequence, and when the code or the variable list changes between runs.
#include "core/base/Formats.h"
#include "expr/NlExpr.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;

namespace {

std::string ValueText(const TVarItem& item) {
    switch (item.Kind()) {
    case vkNumber: return "n:" + FloatToStr(item.AsNumber());
    case vkString: return "s:" + item.AsString();
    case vkBoolean: return item.AsBoolean() ? "b:TRUE" : "b:FALSE";
    default: return "-";
    }
}

// What a run leaves behind: outcome, every variable, stack and code positions, stack size.
std::string State(TNlExprResult& expr, const std::string& outcome) {
    std::string out = outcome + " |";
    for (int i = 0; i < expr.VarList().Count(); ++i)
        out += " " + expr.VarList()[i].Name() + "=" + ValueText(expr.VarList()[i]);
    out += " | stack " + std::to_string(expr.Stack().Position()) + "/" + std::to_string(expr.Stack().Size());
    out += " code " + std::to_string(expr.Code().Position());
    return out;
}

std::string RunOnce(TNlExprResult& expr) {
    try {
        expr.Execute();
        return "ok";
    } catch (const Exception& e) {
        return std::string("error ") + e.what();
    }
}

// Compiles the text, sets the inputs and runs it twice (variables keep their values between
// runs), as compiled or as hand-written code.
std::string Trace(const std::string& text, bool compiled, uint64_t budget,
                  const std::function<void(TNlExprResult&)>& inputs = {}) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetInstructionBudget(budget);
    expr.SetExpressionText(text);
    try {
        expr.Compile();
    } catch (const Exception& e) {
        return std::string("compile error ") + e.what();
    }
    if (!compiled) (void)expr.Code().Memory();
    if (inputs) inputs(expr);
    std::string first = State(expr, RunOnce(expr));
    return first + " || " + State(expr, RunOnce(expr));
}

std::string Nested(int depth) {
    std::string s = "x := 1 Result := ";
    for (int i = 0; i < depth; ++i) s += "x + (";
    s += "x";
    return s + std::string(static_cast<size_t>(depth), ')');
}

// Every level of operators and a call open at once, `levels` times over: the deepest stacks
// compiled text reaches, which the check of hand-written code must pass too.
std::string Deep(int levels) {
    std::string s = "a := 1 b := 2 c := 3 d := 4 e := 5 f := 6 Result := ";
    for (int i = 0; i < levels; ++i) s += "a OR b = c + d MOD e * f ^ Max(1, (";
    s += "a";
    for (int i = 0; i < levels; ++i) s += "))";
    return s;
}

const std::vector<std::string> kPrograms = {
    // Counting loops: the fused step and test, up and down, with constant and variable limits.
    "s := 0 FOR i := 1 TO 1000 DO s := s + i * 2 Result := s",
    "s := 0 FOR i := 10 DOWNTO 1 STEP 2 DO s := s - i / 2 Result := s",
    "s := 0 FOR i := 0 TO 1 STEP 0.25 DO s := s + 1 Result := s",
    "n := 5 s := 1 FOR i := 1 TO n DO s := s * 1.5 + i Result := s",
    "n := 3 c := 0 FOR i := 1 TO n DO BEGIN c := c + 1 n := 2 END Result := c",
    "s := 0 FOR i := 5 TO 1 DO s := 1 Result := i",
    // The loop variable changes kind in the middle of the loop.
    "s := 0 FOR i := 1 TO 5 DO BEGIN s := s + i IF i = 3 THEN i := '9' END Result := s",
    "s := 0 FOR i := 1 TO 5 DO BEGIN s := s + i IF i = 3 THEN i := TRUE END Result := s",
    "s := 0 lim := 4 FOR i := 1 TO lim DO BEGIN s := s + i lim := 'x' END Result := s",
    // Every comparison, against a constant and against a variable, in WHILE and REPEAT.
    "i := 0 c := 0 WHILE i < 7 DO BEGIN i := i + 1 c := c + i END Result := c",
    "i := 0 c := 0 WHILE i <= 7 DO BEGIN i := i + 1 c := c + i END Result := c",
    "i := 9 c := 0 WHILE i > 2 DO BEGIN i := i - 1 c := c + i END Result := c",
    "i := 9 c := 0 WHILE i >= 2 DO BEGIN i := i - 1 c := c + i END Result := c",
    "i := 0 c := 0 WHILE i <> 6 DO BEGIN i := i + 2 c := c + i END Result := c",
    "i := 0 c := 0 WHILE i = 0 DO BEGIN i := i + 2 c := c + i END Result := c",
    "a := 0 b := 10 WHILE a < b DO BEGIN a := a + 3 b := b - 1 END Result := a - b",
    "a := 0 b := 10 WHILE a <> b DO BEGIN a := a + 1 END Result := a",
    "a := 0 b := 10 WHILE a >= b DO a := a + 1 Result := a",
    "a := 'a' b := 'c' WHILE a < b DO a := a + 'b' Result := a",
    "a := 0 b := 'x' WHILE a < b DO a := a + 1 Result := a",
    "i := 0 REPEAT i := i + 1 UNTIL i >= 3 Result := i",
    "i := 0 REPEAT i := i + 1 UNTIL i = 'x' Result := i",
    "b := TRUE c := 0 WHILE b DO BEGIN c := c + 1 b := c < 3 END Result := c",
    // Operators with a variable and a constant, two variables, and a store.
    "x := 7 Result := x / 0 + x / 2 + x * 3 - x",
    "x := 7 y := 0 Result := x / y + y / x + x * y - y + (x - x)",
    "x := 'a' y := x + 'b' Result := y",
    "x := 'a' y := x + 1", "x := TRUE y := x * 2", "x := 'a' y := 2 Result := x + y",
    "x := 1 y := 'b' Result := x - y", "Result := y * 2", "x := 1 Result := x + y",
    "y := 3 x := y + 1 y := x - 1 x := x * x Result := x / y",
    "x := 5 x := x DIV 2 y := x MOD 2 z := x ^ 2 Result := x + y + z",
    "a := 1E308 * 10 n := a - a IF n = 1 THEN Result := 'eq' ELSE Result := 'ne'",
    "a := 1E308 * 10 n := a - a i := 0 WHILE n < 1 DO i := i + 1 Result := i",
    "i := 0 WHILE i < 3 DO i := i + 1 Result := i + 0.5",
    // Calls, CASE, logic, output.
    "s := 0 FOR i := 1 TO 4 DO s := s + Max(i, 2) Result := s",
    "s := '' FOR i := 10 DOWNTO 1 STEP 3 DO s := s + NumToStr(i) Result := s",
    "Result := Max(Min(5, Max(1, 2)), StrLength('abc'))",
    "Result := Debug(1)", "FOR i := 1 TO 2 DO WriteLn(i * 2)",
    "Result := Min('a', 1)",
    "s := '' CASE 1 OF 1: s := s + 'a' 2: s := s + 'b' 1: s := s + 'c' END Result := s",
    "Result := TRUE OR FALSE AND FALSE", "Result := NOT 0.5", "Result := 1 AND 'true'",
    "Result := 'abc' = 'ABC'", "Result := 2 = '2'", "Result := TRUE > FALSE",
    // Failures leave the stack and the code position where they happened.
    "Result := 1 + (2 * 'a')", "IF 1 THEN Result := 1", "Result := -1", "Result := NOT",
    "Result := 7 DIV 0.4", "Result := (0 - 8) ^ 0.5", "Result := 2 ^ (0 - 2)",
    "x := 1 IF x THEN Result := 1",
    "s := '0123456789abcdef' WHILE StrLength(s) < 65536 DO s := s + s Result := s",
    "WHILE TRUE DO x := 1", "x := 0 WHILE x < 1 DO x := Max(x, 0)",
    "", "x := 1",
    // Deep expressions grow the stack.
    Nested(40), Nested(100), Deep(60),
};

}  // namespace

TEST(ExprFused, ProgramsGiveTheSameOutcomeBothWays) {
    for (const std::string& text : kPrograms)
        EXPECT_EQ(Trace(text, true, 100000), Trace(text, false, 100000)) << text;
    // Inputs of every kind, and no budget.
    const std::function<void(TNlExprResult&)> inputs[] = {
        [](TNlExprResult& e) { e.VarList().NameByName("a").SetNumber(2); },
        [](TNlExprResult& e) { e.VarList().NameByName("a").SetString("2"); },
        [](TNlExprResult& e) { e.VarList().NameByName("a").SetBoolean(true); },
        [](TNlExprResult&) {},
    };
    for (const char* text : {"c := 0 WHILE a < 5 DO BEGIN a := a + 1 c := c + 1 END Result := c",
                             "Result := a * 2 + a", "IF a > 1 THEN Result := 'big' ELSE Result := 'small'",
                             "FOR i := a TO 4 DO Result := a + i"})
        for (const auto& input : inputs)
            EXPECT_EQ(Trace(text, true, 0, input), Trace(text, false, 0, input)) << text;
}

TEST(ExprFused, EveryBudgetStopsAtTheSameInstruction) {
    for (const char* text : {"s := 0 FOR i := 1 TO 6 DO s := s + i * 2 Result := s",
                             "s := 0 FOR i := 9 DOWNTO 1 STEP 2 DO s := s - i Result := s",
                             "a := 0 b := 5 WHILE a < b DO BEGIN a := a + 1 b := b - 0.5 END",
                             "s := 0 FOR i := 1 TO 3 DO s := s + Max(i, 2) Result := s"}) {
        for (uint64_t budget = 1; budget <= 140; ++budget)
            ASSERT_EQ(Trace(text, true, budget), Trace(text, false, budget)) << text << " budget " << budget;
    }
}

// Code written by hand runs as written, also where it jumps into the middle of a sequence the
// compiler would fuse.
TEST(ExprFused, HandWrittenCodeJumpingIntoASequence) {
    TNlExprResult expr;
    expr.SetExpressionText("i := 0 s := 0");
    expr.Compile();  // i is handle 0, s handle 1
    TExprCode& code = expr.Code();
    code.Reset();
    code.WriteNumber(opConst, 0);    // 0
    code.WriteRef(opStore, 0);       // 10
    code.WriteNumber(opConst, 10);   // 15
    code.WriteRef(opJump, 56);       // 25: to the constant of "s + 1"
    code.WriteRef(opLoad, 0);        // 30: WHILE i < 3
    code.WriteNumber(opConst, 3);    // 35
    code.WriteByte(opLt);            // 45
    code.WriteRef(opJumpFalse, 98);  // 46
    code.WriteRef(opLoad, 1);        // 51: s := s + 1
    code.WriteNumber(opConst, 1);    // 56
    code.WriteByte(opAdd);           // 66
    code.WriteRef(opStore, 1);       // 67
    code.WriteRef(opLoad, 0);        // 72: i := i + 1
    code.WriteNumber(opConst, 1);    // 77
    code.WriteByte(opAdd);           // 87
    code.WriteRef(opStore, 0);       // 88
    code.WriteRef(opJump, 30);       // 93
    EXPECT_EQ(State(expr, RunOnce(expr)) + " || " + State(expr, RunOnce(expr)),
              "ok | i=n:3 s=n:13 RESULT=- | stack 0/500 code 99 || ok | i=n:3 s=n:13 RESULT=- | stack 0/500 code 99");
}

TEST(ExprFused, ChangedCodeAndVariablesAreNoticed) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("Result := x * 3");
    expr.Compile();
    expr.VarList().NameByName("x").SetNumber(2);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 6);
    // Patching the constant through the writable bytes.
    const double four = 4;
    std::memcpy(expr.Code().Memory() + 7, &four, 8);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 8);
    // A new variable list with the same names: the run must use the new items.
    TVarList copy = expr.VarList();
    copy.NameByName("x").SetNumber(5);
    expr.SetVarList(copy);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 20);
    // A cleared list leaves the handles without items.
    expr.VarList().Clear();
    EXPECT_EQ(RunOnce(expr), "error Invalid variable reference 1");
    expr.VarList().Add("RESULT");
    expr.VarList().Add("x").SetNumber(1);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 4);
    // Compiling again replaces code and variables.
    expr.SetExpressionText("s := 0 FOR i := 1 TO 4 DO s := s + i Result := s");
    expr.Compile();
    EXPECT_EQ(expr.Evaluate().AsNumber(), 10);
}

// A callback that replaces the variable list in the middle of a run: the run goes on with the
// new items, as the byte code addresses variables by their handles.
TEST(ExprFused, ACallbackReplacingTheVariablesIsFollowed) {
    auto run = [](bool compiled) {
        TNlExprSource source;
        TNlExprResult expr;
        expr.SetSource(&source);
        source.FuncList().AddFunction("Swap", 0, [&expr](TVarList&, TVarItem&) {
            TVarList copy = expr.VarList();
            copy[0].SetNumber(100);
            expr.SetVarList(copy);
        });
        expr.SetExpressionText("x := 1 s := 0 FOR i := 1 TO 3 DO BEGIN s := s + x Swap() END Result := s + x");
        expr.Compile();
        if (!compiled) (void)expr.Code().Memory();
        return State(expr, RunOnce(expr)) + " || " + State(expr, RunOnce(expr));
    };
    EXPECT_EQ(run(true), run(false));
}
