// The components as clients use them: variables set between runs, a client's own functions
// and PrepareVariables, the variable accessors' messages, and output through Debug, DEBUG and
// WriteLn.
#include "core/base/Variant.h"
#include "expr/NlExpr.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

using namespace velto;
using velto::test::ErrorOf;

namespace {

// A client component that provides its input variable before parsing, as unit formulas do.
class TInputExpr : public TNlExprResult {
public:
    TVarItem* X = nullptr;
    void PrepareVariables() override { X = &VarList().NameByName("X"); }
};

}  // namespace

TEST(ExprComponent, InputsAreSetAfterCompilingAndKeptBetweenRuns) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpression({"Result := x * 2", "n := n + 1"});
    expr.Compile();
    expr.VarList().NameByName("x").SetNumber(21);
    expr.VarList().NameByName("n").SetNumber(0);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 42);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 42);
    EXPECT_EQ(expr.VarList().FindName("N")->AsNumber(), 2);
}

TEST(ExprComponent, ResultNeverAssignedIsNone) {
    TNlExprResult expr;
    expr.SetExpressionText("x := 1");
    expr.Compile();
    TVarItem& result = expr.Evaluate();
    EXPECT_EQ(result.Kind(), vkNone);
    EXPECT_EQ(ErrorOf([&] { result.AsNumber(); }), "Variabel 'RESULT' isn't a number type");
}

TEST(ExprComponent, ResultVarFollowsAVariableListRefilledByTheCaller) {
    TNlExprResult expr;
    expr.SetExpressionText("x := 1 Result := 2");
    expr.Compile();
    EXPECT_EQ(expr.Evaluate().AsNumber(), 2);  // RESULT is the second variable
    expr.VarList().Clear();
    expr.VarList().Add("y").SetNumber(5);
    expr.VarList().Add("z").SetNumber(6);
    expr.VarList().Add("Result").SetNumber(7);
    EXPECT_EQ(expr.ResultVar().AsNumber(), 7);
    expr.SetVarList(TVarList());
    EXPECT_EQ(expr.ResultVar().Kind(), vkNone);
    EXPECT_EQ(expr.VarList().Count(), 1);
}

TEST(ExprComponent, AFailedRunLeavesTheStackAndTheNextRunStartsEmpty) {
    TNlExprResult expr;
    expr.SetExpressionText("Result := 1 + (2 * 'a')");
    expr.Compile();
    EXPECT_EQ(ErrorOf([&] { expr.Execute(); }), "The stack dosen't contain 2 numbers");
    EXPECT_EQ(expr.Stack().Position(), 9u);  // the 1 is still there
    expr.SetExpressionText("Result := 5");
    expr.Compile();
    EXPECT_EQ(expr.Evaluate().AsNumber(), 5);
    EXPECT_EQ(expr.Stack().Position(), 0u);
}

TEST(ExprComponent, PrepareVariablesProvidesInputs) {
    TNlExprSource source;
    TInputExpr expr;
    expr.SetSource(&source);
    expr.SetExpressionText("RESULT := X * 9 / 5 + 32");
    expr.Compile();
    ASSERT_NE(expr.X, nullptr);
    expr.X->SetNumber(100);
    EXPECT_EQ(expr.Evaluate().AsNumber(), 212);
    EXPECT_EQ(expr.VarList().Count(), 2);  // X and RESULT
}

TEST(ExprComponent, ClientFunctions) {
    TNlExprSource source;
    int calls = 0;
    source.FuncList().AddFunction("Measure", 1, [&](TVarList& args, TVarItem& result) {
        ++calls;
        result.SetNumber(args[0].AsString() == "Chol" ? 5.2 : -1);
    });
    source.FuncList().AddFunction("Prediction", 0, [](TVarList& args, TVarItem& result) {
        EXPECT_EQ(args.Count(), 0);
        result.SetNumber(10);
    });
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("Result := Measure('Chol') * Prediction() + Measure('x')");
    expr.Compile();
    EXPECT_EQ(expr.Evaluate().AsNumber(), 51);
    EXPECT_EQ(calls, 2);

    // Registering a name again replaces the callback; a copied entry has none.
    source.FuncList().AddFunction("measure", 1, [](TVarList&, TVarItem& result) { result.SetNumber(1); });
    EXPECT_EQ(expr.Evaluate().AsNumber(), 11);
    source.FuncList().FindName("Measure")->Assign(TFuncItem("other"));
    EXPECT_EQ(ErrorOf([&] { expr.Evaluate(); }), "Variabel 'Result' isn't assigned, can't use get node");

    // Only functions of the source are callable; without it the name is a variable.
    TNlExprResult plain;
    plain.SetExpressionText("Prediction := 3 Result := Prediction");
    plain.Compile();
    EXPECT_EQ(plain.Evaluate().AsNumber(), 3);
}

TEST(ExprComponent, DestroyingTheSourceDetachesIt) {
    TNlExprResult expr;
    {
        TNlExprSource source;
        expr.SetSource(&source);
        expr.SetExpressionText("Result := Max(1, 2)");
        expr.Compile();
    }
    EXPECT_EQ(expr.Source(), nullptr);
    EXPECT_EQ(ErrorOf([&] { expr.Evaluate(); }), "Invalid function reference 5");
}

TEST(ExprComponent, VariableAccessorsAndTheirMessages) {
    TVarItem v("Age");
    EXPECT_EQ(ErrorOf([&] { v.AsString(); }), "Variabel 'Age' isn''t a string type");
    EXPECT_EQ(ErrorOf([&] { v.AsNumber(); }), "Variabel 'Age' isn't a number type");
    EXPECT_EQ(ErrorOf([&] { v.AsBoolean(); }), "Variabel 'Age' isn't a boolean type");
    TDataNode node;
    EXPECT_EQ(ErrorOf([&] { v.GetNode(node); }), "Variabel 'Age' isn't assigned, can't use get node");
    v.SetNumber(2.5);
    EXPECT_EQ(v.AsInteger(), 2);
    v.SetNumber(3.5);
    EXPECT_EQ(v.AsInteger(), 4);
    v.SetNode(node);  // a node without value leaves the variable as it is
    EXPECT_EQ(v.AsNumber(), 3.5);

    v.SetVariant(Variant(std::string("x")));
    EXPECT_EQ(v.AsString(), "x");
    v.SetVariant(Variant(1.25));
    EXPECT_EQ(v.AsNumber(), 1.25);
    v.SetVariant(Variant(true));
    EXPECT_TRUE(v.AsBoolean());
    EXPECT_EQ(ErrorOf([&] { v.SetVariant(Variant(7)); }), "Variabel Age isn't a variant type");
    EXPECT_EQ(ErrorOf([&] { v.SetVariant(Variant()); }), "Variabel Age isn't a variant type");

    TVarList list;
    list.NameByName("a").SetString("s");
    TVarList copy = list;
    EXPECT_EQ(copy.NameByName("A").AsString(), "s");
    EXPECT_EQ(copy.Count(), 1);
}

TEST(ExprComponent, DebugShowsThroughThePrompt) {
    test::ScriptedPrompt prompt;
    prompt.ExpectMessage("1.5").ExpectMessage("TRUE").ExpectMessage("x = 3");
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("DEBUG 1.5 Debug(TRUE) x := 3 DEBUG 'x = ' + NumToStr(x)");
    expr.Compile();
    expr.Execute();
}

TEST(ExprComponent, WriteLnWritesLinesToStandardOutput) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText("FOR i := 1 TO 2 DO WriteLn('line ' + NumToStr(i)) WriteLn(FALSE)");
    expr.Compile();
    testing::internal::CaptureStdout();
    expr.Execute();
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line 1\nline 2\nFALSE\n");
}
