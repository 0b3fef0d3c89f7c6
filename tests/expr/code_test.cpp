// The compiled code where its layout is fixed (opcodes, operand encoding, jump patching,
// initial buffers), the code reader on well-formed and broken code, and code written by hand:
// malformed code is refused before it runs, also when a callback changes it under a run, and
// well-formed code runs as written (pops from an empty stack give no value).
#include "expr/NlExpr.h"
#include "expr/NlExprCode.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

struct Compiled {
    TNlExprSource source;
    TNlExprResult expr;
    explicit Compiled(const std::string& text) {
        expr.SetSource(&source);
        expr.SetExpressionText(text);
        expr.Compile();
    }
};

std::vector<uint8_t> Bytes(const TExprCode& code) {
    return {code.Memory(), code.Memory() + code.Length()};
}


// Each instruction the reader gives, one a line: offset, size, opcode, "-" when incomplete,
// and the operand or constant.
std::string ReadAll(const TExprCode& code) {
    std::string out;
    for (TExprCodeReader reader(code); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& in = reader.Instruction();
        out += std::to_string(in.Offset) + " " + std::to_string(in.Size) + " " + OpcodeName(in.Opcode) +
               (in.Complete ? "" : " -");
        if (in.Opcode == opConst) {
            if (in.ConstKind == vkNumber) out += " n" + std::to_string(in.Number);
            else if (in.ConstKind == vkBoolean) out += in.Boolean ? " TRUE" : " FALSE";
            else if (in.ConstKind == vkString) out += " '" + std::string(in.String) + "'";
            else out += " ?";
        } else if (in.Size == 5) {
            out += " " + std::to_string(in.Operand);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(ExprCode, EmittedCodeForEachConstruct) {
    struct Case { const char* text; const char* code; } cases[] = {
        {"Result := True", "0 opConst TRUE\n3 opStore Result\n"},
        {"Result := 'a''b' + x", "0 opConst 'a''b'\n7 opLoad x\n12 opAdd\n13 opStore Result\n"},
        {"IF a THEN b := 1 ELSE b := 2",
         "0 opLoad a\n5 opJumpFalse 30\n10 opConst 1\n20 opStore b\n25 opJump 45\n"
         "30 opConst 2\n40 opStore b\n"},
        {"FOR i := 1 TO n DO s := i",
         "0 opConst 1\n10 opStore i\n15 opLoad i\n20 opLoad n\n25 opLe\n26 opJumpFalse 67\n"
         "31 opLoad i\n36 opStore s\n41 opLoad i\n46 opConst 1\n56 opAdd\n57 opStore i\n62 opJump 15\n"},
        {"FOR i := 9 DOWNTO 1 STEP 2 DO s := i",
         "0 opConst 9\n10 opStore i\n15 opLoad i\n20 opConst 1\n30 opGe\n31 opJumpFalse 72\n"
         "36 opLoad i\n41 opStore s\n46 opLoad i\n51 opConst 2\n61 opSub\n62 opStore i\n67 opJump 15\n"},
        {"WHILE c DO c := FALSE",
         "0 opLoad c\n5 opJumpFalse 23\n10 opConst FALSE\n13 opStore c\n18 opJump 0\n"},
        {"REPEAT c := TRUE UNTIL c", "0 opConst TRUE\n3 opStore c\n8 opLoad c\n13 opJumpFalse 0\n"},
        {"CASE x OF 1: y := 2 END",
         "0 opLoad x\n5 opDup\n6 opConst 1\n16 opEq\n17 opJumpFalse 37\n22 opConst 2\n32 opStore y\n37 opDrop\n"},
        {"DEBUG x WriteLn(x) y := Max(1, NOT x)",
         "0 opLoad x\n5 opShow\n6 opCallProc WriteLn\n11 opLoad x\n16 opParam\n"
         "17 opCallFunc Max\n22 opConst 1\n32 opParam\n33 opLoad x\n38 opNot\n39 opParam\n40 opStore y\n"},
        {"y := a AND b AND c OR d <> e",
         "0 opLoad a\n5 opLoad b\n10 opLoad c\n15 opAnd\n16 opAnd\n17 opLoad d\n22 opLoad e\n27 opNe\n"
         "28 opOr\n29 opStore y\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Compiled(c.text).expr.Disassemble(), c.code) << c.text;
}

TEST(ExprCode, OperandsAreLittleEndianHandlesAndBuffersStartAtTheirSizes) {
    Compiled c("x := 1 Result := True");
    // The RESULT variable is the second one met, so its handle is 1.
    const std::vector<uint8_t> expected = {
        0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,  // opConst number 1.0
        2, 0, 0, 0, 0,                       // opStore x (handle 0)
        0, 2, 1,                             // opConst TRUE
        2, 1, 0, 0, 0};                      // opStore Result (handle 1)
    EXPECT_EQ(Bytes(c.expr.Code()), expected);
    EXPECT_EQ(c.expr.Code().Size(), 250u);
    for (size_t i = c.expr.Code().Length(); i < 250; ++i) ASSERT_EQ(c.expr.Code().Memory()[i], opEnd) << i;
    EXPECT_EQ(c.expr.Stack().Size(), 500u);

    // Reading past the end of the buffer yields the end opcode.
    TExprCode& code = c.expr.Code();
    code.SetPosition(249);
    EXPECT_EQ(code.ReadOpcode(), opEnd);
    EXPECT_EQ(code.ReadOpcode(), opEnd);
    EXPECT_EQ(code.CurrentOpcode(), opEnd);
    EXPECT_EQ(code.ReadOperand(), 0x1A1A1A1Au);
}

TEST(ExprCode, CompilingTwiceGivesTheSameCodeAndClearsVariables) {
    Compiled c("Result := x * 2 + Max(x, 3)");
    const std::string first = c.expr.Disassemble();
    c.expr.VarList().NameByName("x").SetNumber(5);
    c.expr.VarList().NameByName("extra").SetNumber(1);
    c.expr.Compile();
    EXPECT_EQ(c.expr.Disassemble(), first);
    ASSERT_EQ(c.expr.VarList().Count(), 2);
    EXPECT_EQ(c.expr.VarList()[0].Kind(), vkNone);
    EXPECT_EQ(c.expr.VarList().FindName("extra"), nullptr);
}

TEST(ExprCode, CodeGrowsBeyondItsInitialSize) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "x" + std::to_string(i) + " := " + std::to_string(i) + "\n";
    text += "Result := x99 + x0";
    Compiled c(text);
    EXPECT_GT(c.expr.Code().Length(), 250u);
    EXPECT_EQ(c.expr.Evaluate().AsNumber(), 99);
}

TEST(ExprCode, TypedConstantReadsCheckTheKind) {
    TExprCode code;
    code.WriteNumber(opConst, 2.5);
    code.WriteString(opConst, "ab");
    EXPECT_EQ(code.ReadOpcode(), opConst);
    EXPECT_EQ(RaisedBy([&] { (void)code.ReadStringConst(); }), Raise<EExprError>("Const string expected"));
    EXPECT_EQ(code.ReadOpcode(), opConst);
    EXPECT_EQ(code.ReadStringConst(), "ab");
    EXPECT_EQ(code.ReadOpcode(), opEnd);
    EXPECT_EQ(RaisedBy([&] { code.WriteString(opConst, std::string(65536, 'x')); }),
              Raise<EExprError>("String longer than 65535 bytes"));
    TExprCode other;
    other.WriteString(opConst, "ab");
    other.WriteNumber(opConst, 2.5);
    EXPECT_EQ(other.ReadOpcode(), opConst);
    EXPECT_EQ(RaisedBy([&] { (void)other.ReadNumberConst(); }), Raise<EExprError>("Const number expected"));
    EXPECT_EQ(other.ReadOpcode(), opConst);
    EXPECT_EQ(RaisedBy([&] { (void)other.ReadBooleanConst(); }), Raise<EExprError>("Const boolean expected"));
}

TEST(ExprCode, StackLayoutAndTypedPops) {
    TExprStack stack;
    stack.PushString("abc");
    stack.PushNumber(1.5);
    stack.PushBoolean(true);
    EXPECT_EQ(stack.Position(), 6u + 9u + 2u);
    const uint8_t* m = stack.Memory();
    EXPECT_EQ(std::vector<uint8_t>(m, m + 6), (std::vector<uint8_t>{'a', 'b', 'c', 3, 0, vkString}));
    EXPECT_EQ(m[14], vkNumber);
    EXPECT_EQ(m[16], vkBoolean);
    auto message = [&](auto pop) {
        try {
            pop();
        } catch (const EExprError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { stack.PopNumber(); }), "No number value on the stack");
    EXPECT_TRUE(stack.PopBoolean());
    EXPECT_EQ(message([&] { stack.PopString(); }), "No string value on the stack");
    EXPECT_EQ(stack.PopNumber(), 1.5);
    EXPECT_EQ(message([&] { stack.PopBoolean(); }), "No boolean value on the stack");
    EXPECT_EQ(stack.PopString(), "abc");
    TDataNode node;
    node.Kind = vkNumber;
    stack.PopNode(node);  // empty: no value, no error
    EXPECT_EQ(node.Kind, vkNone);
    EXPECT_EQ(message([&] { stack.PushNode(node); }), "Can't push an empty node");
}

// Raw byte code, as a damaged or hostile buffer would hold it.
class RawCode : public testing::Test {
protected:
    RawCode() {
        expr.SetSource(&source);
        expr.SetExpressionText("Result := 0");
        expr.Compile();
        expr.Code().Reset();
    }
    std::string Run() {
        try {
            expr.Execute();
            return "ok";
        } catch (const Exception& e) {
            return e.what();
        }
    }
    TNlExprSource source;
    TNlExprResult expr;
};

// Each malformed code is refused before any of it runs, at every run.
TEST_F(RawCode, MalformedCodeIsRefusedBeforeItRuns) {
    struct Case {
        std::function<void(TExprCode&)> write;
        const char* message;
    };
    const Case cases[] = {
        {[](TExprCode& c) { c.WriteNumber(opConst, 5); c.WriteRef(opStore, 0); c.WriteByte(200); },
         "Invalid opcode 200 at offset 15"},
        {[](TExprCode& c) { c.WriteNumber(opConst, 1); c.WriteByte(opShow + 1); }, "Invalid opcode 28 at offset 10"},
        {[](TExprCode& c) { c.WriteByte(opConst); c.WriteByte(7); }, "Invalid constant kind 7 at offset 0"},
        // 65535 bytes of text announced, far past the buffer.
        {[](TExprCode& c) { for (uint8_t b : {uint8_t(opConst), uint8_t(vkString), uint8_t(0xFF), uint8_t(0xFF)}) c.WriteByte(b); },
         "Incomplete instruction at offset 0"},
        // The operand runs past the written code into the end opcodes.
        {[](TExprCode& c) { c.WriteBoolean(opConst, true); c.WriteByte(opStore); c.WriteByte(0); }, "Incomplete instruction at offset 3"},
        {[](TExprCode& c) { c.WriteRef(opLoad, 77); }, "Invalid variable reference 77"},
        {[](TExprCode& c) { c.WriteRef(opJump, 0xFFFFFFF0u); }, "Invalid jump address 4294967280 at offset 0"},
        {[](TExprCode& c) { c.WriteBoolean(opConst, false); c.WriteRef(opJumpFalse, 19); c.WriteNumber(opConst, 1); },
         "Invalid jump address 19 at offset 3"},
        // Into the middle of an instruction.
        {[](TExprCode& c) { c.WriteNumber(opConst, 1); c.WriteRef(opJump, 1); }, "Invalid jump address 1 at offset 10"},
        // The byte after the written code is no end opcode.
        {[](TExprCode& c) { c.WriteNumber(opConst, 1); c.Memory()[10] = opDup; }, "Missing end of code at offset 10"},
        // A loop that leaves a value on the stack at every pass.
        {[](TExprCode& c) { c.WriteNumber(opConst, 1); c.WriteRef(opJump, 0); }, "Stack deeper than 4096 values at offset 0"},
        {[](TExprCode& c) { c.WriteRef(opLoad, 0); c.WriteByte(opDup); c.WriteRef(opStore, 0); c.WriteRef(opJump, 0); },
         "Stack deeper than 4096 values at offset 5"},
    };
    for (const Case& c : cases) {
        expr.Code().Reset();
        c.write(expr.Code());
        EXPECT_EQ(Run(), c.message);
        EXPECT_EQ(Run(), c.message);
    }
    EXPECT_EQ(expr.ResultVar().Kind(), vkNone);  // the first case stores into RESULT, had it run
}

TEST_F(RawCode, PopsFromAnEmptyStackYieldNoValue) {
    TExprCode& code = expr.Code();
    code.WriteByte(opDrop);
    code.WriteRef(opStore, 0);  // leaves RESULT unchanged
    code.WriteByte(opNot);      // no value is false
    code.WriteRef(opStore, 0);
    EXPECT_EQ(Run(), "ok");
    EXPECT_TRUE(expr.ResultVar().AsBoolean());
    code.Reset();
    code.WriteByte(opDup);
    EXPECT_EQ(Run(), "Can't push an empty node");
    code.Reset();
    code.WriteByte(opShow);  // shows an empty text
    code.WriteByte(opAdd);
    EXPECT_EQ(Run(), "The stack dosen't contain 2 strings");
}

TEST_F(RawCode, BadFunctionHandlesAndUnclosedArgumentsAreErrors) {
    TExprCode& code = expr.Code();
    code.WriteRef(opCallFunc, 1u << 31);
    EXPECT_EQ(Run(), "Invalid function reference 2147483648");
    code.Reset();
    code.WriteRef(opCallFunc, static_cast<uint32_t>(source.FuncList().IndexOfName("Max")));
    code.WriteNumber(opConst, 1);
    code.WriteByte(opParam);
    code.WriteNumber(opConst, 2);  // the second argument runs into the end
    EXPECT_EQ(Run(), "Parameter expected");
    // A call whose argument jumps back to the call recurses until the depth limit (the argument
    // drops the call's result to come, else the stack would grow on every pass).
    code.Reset();
    code.WriteRef(opCallFunc, static_cast<uint32_t>(source.FuncList().IndexOfName("NumToStr")));
    code.WriteByte(opDrop);
    code.WriteRef(opJump, 0);
    EXPECT_EQ(Run(), "Calls nested too deeply");
    // opParam outside a call ends nothing but its run.
    code.Reset();
    code.WriteByte(opParam);
    code.WriteNumber(opConst, 3);
    code.WriteRef(opStore, 0);
    EXPECT_EQ(Run(), "ok");
    EXPECT_EQ(expr.ResultVar().AsNumber(), 3);
}

// A callback that changes the code, the positions or the variable list under a run: the run
// goes on only with what passes the check again.
TEST_F(RawCode, ChangesByACallbackAreCheckedBeforeTheRunGoesOn) {
    struct Case {
        std::function<void()> change;
        const char* outcome;
    };
    const Case cases[] = {
        {[this] { expr.Code().WriteByte(opConst); expr.Code().WriteByte(7); }, "Invalid constant kind 7 at offset 20"},
        {[this] { expr.VarList().Clear(); }, "Invalid variable reference 0"},
        // The run would go on inside the new code's first instruction.
        {[this] {
             expr.Code().Reset();
             expr.Code().WriteNumber(opConst, 1);
             expr.Code().SetPosition(5);
         },
         "Code changed under the run at offset 5"},
        {[this] { expr.Code().SetPosition(1000); }, "Code changed under the run at offset 1000"},
        {[this] { expr.Stack().SetPosition(100000); }, "Stack changed under the run"},
        // A new list with the same names: the run stores into its item.
        {[this] { TVarList copy = expr.VarList(); expr.SetVarList(copy); }, "ok"},
    };
    for (const Case& c : cases) {
        source.FuncList().AddFunction("Change", 0, [&c](TVarList&, TVarItem&) { c.change(); });
        expr.VarList().Clear();
        expr.VarList().Add("RESULT");
        TExprCode& code = expr.Code();
        code.Reset();
        code.WriteRef(opCallProc, static_cast<uint32_t>(source.FuncList().IndexOfName("Change")));  // 0
        code.WriteNumber(opConst, 2);                                                               // 5
        code.WriteRef(opStore, 0);                                                                  // 15
        EXPECT_EQ(Run(), c.outcome);
    }
    EXPECT_EQ(expr.ResultVar().AsNumber(), 2);
}

TEST(ExprBudget, EndlessLoopsEndUnderAnInstructionBudget) {
    for (const char* text : {"WHILE TRUE DO x := 1", "REPEAT x := 1 UNTIL FALSE", "x := 0 WHILE x < 1 DO x := Max(x, 0)"}) {
        Compiled c(text);
        c.expr.SetInstructionBudget(10000);
        EXPECT_EQ(RaisedBy([&] { c.expr.Execute(); }), Raise<EExprError>("Instruction budget exhausted")) << text;
    }
    Compiled c("s := 0 FOR i := 1 TO 10 DO s := s + i Result := s");
    c.expr.SetInstructionBudget(10000);
    EXPECT_EQ(c.expr.Evaluate().AsNumber(), 55);
    EXPECT_EQ(c.expr.Evaluate().AsNumber(), 55);  // the budget applies per run
}

TEST(ExprCode, ReaderGivesEveryInstructionAndItsOperands) {
    TExprCode code;
    EXPECT_EQ(ReadAll(code), "");
    code.WriteNumber(opConst, 2.5);
    code.WriteBoolean(opConst, true);
    code.WriteString(opConst, "ab");
    code.WriteRef(opLoad, 7);
    code.WriteRef(opCallFunc, 3);
    code.WriteRef(opJumpFalse, 0x01020304);
    code.WriteByte(opParam);
    code.WriteByte(200);  // no opcode: one byte
    code.WriteByte(opConst);
    code.WriteByte(9);  // a kind that is none: two bytes
    code.WriteByte(opStore);
    code.WriteByte(1);  // the operand runs past the written code into end opcodes (0x1A)
    EXPECT_EQ(ReadAll(code), "0 10 opConst n2.500000\n10 3 opConst TRUE\n13 6 opConst 'ab'\n19 5 opLoad 7\n"
                             "24 5 opCallFunc 3\n29 5 opJumpFalse 16909060\n34 1 opParam\n35 1 op?\n"
                             "36 2 opConst ?\n38 5 opStore - 437918209\n");
    // A copy looks ahead without moving the original.
    TExprCodeReader reader(code);
    reader.Next();
    TExprCodeReader ahead = reader;
    ahead.Next();
    EXPECT_EQ(ahead.Instruction().Offset, 13u);
    EXPECT_EQ(reader.Instruction().Offset, 10u);

    // A string constant longer than the buffer gives the bytes the buffer holds.
    TExprCode tail;
    for (uint8_t byte : {uint8_t(opConst), uint8_t(vkString), uint8_t(0xE8), uint8_t(0x03), uint8_t('a')})
        tail.WriteByte(byte);
    TExprCodeReader broken(tail);
    ASSERT_FALSE(broken.AtEnd());
    EXPECT_FALSE(broken.Instruction().Complete);
    EXPECT_EQ(broken.Instruction().Size, 1004u);
    EXPECT_EQ(broken.Instruction().String, "a" + std::string(TExprCode::kInitialSize - 5, char(opEnd)));
    broken.Next();
    EXPECT_TRUE(broken.AtEnd());
}
