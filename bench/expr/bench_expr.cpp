// Speed of the expression language: a counting loop against the same loop in Lua 5.4 in this
// process, one evaluation of a risk term against the same formula in C++, and compiling a
// formula of 20 lines as a model holds it.
#include "expr/NlExpr.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdexcept>

using namespace velto;

namespace {

void BM_ExprLoop(benchmark::State& state) {
    TNlExprResult expr;
    expr.SetExpressionText("s := 0 FOR i := 1 TO 1000000 DO s := s + i * 2");
    expr.Compile();
    for (auto _ : state) {
        expr.Execute();
        benchmark::DoNotOptimize(expr.VarList().FindName("s")->AsNumber());
    }
}
BENCHMARK(BM_ExprLoop)->Unit(benchmark::kMillisecond);

// The Lua loop as a Lua programmer writes it (locals, numeric for) and with global variables,
// which is closer to the expression language's named variables.
void LuaLoop(benchmark::State& state, const char* chunk) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
    for (auto _ : state) {
        lua_pushvalue(L, -1);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}
void BM_LuaLoopLocal(benchmark::State& state) {
    LuaLoop(state, "local s = 0 for i = 1, 1000000 do s = s + i * 2 end return s");
}
void BM_LuaLoopGlobal(benchmark::State& state) {
    LuaLoop(state, "s = 0 for i = 1, 1000000 do s = s + i * 2 end return s");
}
BENCHMARK(BM_LuaLoopLocal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoopGlobal)->Unit(benchmark::kMillisecond);

void BM_ExprRiskTerm(benchmark::State& state) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("Result := 0.018 * (x - 120)");
    expr.Compile();
    TVarItem& x = expr.VarList().NameByName("x");
    double value = 140;
    for (auto _ : state) {
        x.SetNumber(value);
        benchmark::DoNotOptimize(expr.Evaluate().AsNumber());
        value = value < 200 ? value + 1 : 140;
    }
}
BENCHMARK(BM_ExprRiskTerm);

void BM_NativeRiskTerm(benchmark::State& state) {
    double value = 140;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        double result = 0.018 * (value - 120);
        benchmark::DoNotOptimize(result);
        value = value < 200 ? value + 1 : 140;
    }
}
BENCHMARK(BM_NativeRiskTerm);

void BM_ExprCompile20Lines(benchmark::State& state) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpression({
        "{ Systolic blood pressure term with treatment goal }",
        "Sbp := Examination_Sbp",
        "Goal := Treatment_Sbp",
        "IF Sbp < 0 THEN Sbp := 140",
        "IF Goal < 0 THEN Goal := Sbp",
        "Age := Max(40, Min(Age_Years, 79))",
        "Beta := 0.018",
        "IF Sex = 'F' THEN Beta := 0.0155",
        "Centre := 120 + (Age - 40) DIV 10 * 2",
        "Term := Beta * (Sbp - Centre)",
        "TermGoal := Beta * (Goal - Centre)",
        "IF Diabetes AND (Sbp > 160) THEN BEGIN",
        "  Term := Term * 1.1",
        "  TermGoal := TermGoal * 1.1",
        "END",
        "Label := 'SBP ' + NumToStr(Sbp) + ' mmHg'",
        "FOR i := 1 TO 3 DO Term := Term + 0 * i",
        "CASE Smoker OF 1: Term := Term + 0.2 2: Term := Term + 0.4 END",
        "Result := Term - TermGoal",
        "Text := StrUpper(StrCopy(Label, 1, 3)) + DecToStr(Result, 2)",
    });
    for (auto _ : state) expr.Compile();
}
BENCHMARK(BM_ExprCompile20Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
