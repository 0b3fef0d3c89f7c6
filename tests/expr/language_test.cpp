// The expression language as model authors meet it: one table of texts with their input
// variables and the result (kind and text) or the exact error message they give.
#include "core/base/Formats.h"
#include "expr/NlExpr.h"

#include <gtest/gtest.h>

#include <variant>

using namespace velto;

namespace {

using Value = std::variant<double, std::string, bool>;
struct Input {
    const char* name;
    Value value;
};
struct Case {
    std::string text;
    std::vector<Input> inputs;
    std::string expected;  // "number 42", "string ab", "boolean TRUE", "none" or "error <message>"
};

// Compiles and evaluates once; describes the result as veltotool prints it.
std::string Evaluate(const std::string& text, const std::vector<Input>& inputs = {}) {
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText(text);
    try {
        expr.Compile();
        for (const Input& input : inputs) {
            TVarItem& item = expr.VarList().NameByName(input.name);
            if (auto* d = std::get_if<double>(&input.value)) item.SetNumber(*d);
            if (auto* s = std::get_if<std::string>(&input.value)) item.SetString(*s);
            if (auto* b = std::get_if<bool>(&input.value)) item.SetBoolean(*b);
        }
        const TVarItem& result = expr.Evaluate();
        switch (result.Kind()) {
        case vkNumber: return "number " + FloatToStr(result.AsNumber());
        case vkString: return "string " + result.AsString();
        case vkBoolean: return std::string("boolean ") + (result.AsBoolean() ? "TRUE" : "FALSE");
        default: return "none";
        }
    } catch (const Exception& e) {
        return std::string("error ") + e.what();
    }
}

void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Evaluate(c.text, c.inputs), c.expected) << c.text;
}

}  // namespace

TEST(ExprLanguage, StatementsAndGrammar) {
    RunTable({
        {"x := 1 y := 2 Result := x + y", {}, "number 3"},
        {"x := 1; y := 2", {}, "error Assignment expected"},
        {"Result := 7 ;", {}, "error Assignment expected"},
        {"result := 1 RESULT := Result + 1", {}, "number 2"},
        {"Result\n  :\n  = 5", {}, "number 5"},
        {"Result = 5", {}, "error Symbol expected :="},
        {"x := 1", {}, "none"},
        {"", {}, "none"},
        // Control flow.
        {"IF a > 1 THEN Result := 'big' ELSE Result := 'small'", {{"a", 2.0}}, "string big"},
        {"IF a > 1 THEN Result := 'big' ELSE Result := 'small'", {{"a", 1.0}}, "string small"},
        {"Result := 0 IF TRUE Result := 1", {}, "error Symbol expected THEN"},
        {"IF 1 THEN Result := 1", {}, "error No boolean value on the stack"},
        {"s := 0 FOR i := 1 TO 3 DO s := s + i Result := s", {}, "number 6"},
        {"s := 0 FOR i := 1 TO 3 DO s := s + i Result := i", {}, "number 4"},
        // The limit is evaluated before every pass.
        {"n := 3 c := 0 FOR i := 1 TO n DO BEGIN c := c + 1 n := 2 END Result := c", {}, "number 2"},
        {"s := '' FOR i := 10 DOWNTO 1 STEP 3 DO s := s + NumToStr(i) Result := s", {}, "string 10741"},
        {"s := 0 FOR i := 0 TO 1 STEP 0.25 DO s := s + 1 Result := s", {}, "number 5"},
        {"FOR i := 1 UPTO 3 DO x := 1", {}, "error Symbol expected TO/DOWNTO"},
        {"FOR i := 1 TO 3 STEP x DO y := 1", {}, "error Symbol expected Number"},
        {"FOR i := 1 TO 3 y := 1", {}, "error Symbol expected DO"},
        {"i := 0 WHILE i < 5 DO i := i + 2 Result := i", {}, "number 6"},
        {"WHILE TRUE x := 1", {}, "error Symbol expected DO"},
        {"i := 0 REPEAT i := i + 1 UNTIL i >= 3 Result := i", {}, "number 3"},
        {"REPEAT i := 1", {}, "error Symbol expected UNTIL"},
        // Every CASE arm whose label matches runs, in order.
        {"s := '' CASE 1 OF 1: s := s + 'a' 2: s := s + 'b' 1: s := s + 'c' END Result := s", {}, "string ac"},
        {"CASE 1 1: x := 1 END", {}, "error Symbol expected OF"},
        {"CASE 1 OF 1 x := 1 END", {}, "error Symbol expected :"},
        {"CASE 1 OF 1: x := 1", {}, "error Symbol expected END"},
        {"BEGIN x := 1 y := 2 END Result := x + y", {}, "number 3"},
        {"BEGIN x := 1", {}, "error Symbol expected END"},
        // Comments.
        {"{ top level } Result := 1", {}, "number 1"},
        {"Result := 1 IF FALSE THEN { sole statement } Result := Result + 1", {}, "number 2"},
        {"BEGIN { inside } x := 1 END", {}, "error Symbol expected END"},
        {"REPEAT { inside } x := 1 UNTIL TRUE", {}, "error Symbol expected UNTIL"},
        {"Result := 1\n{ it's }", {}, "error Invalid string constant on line 2"},
        {"Result := 1 { no end", {}, "number 1"},
        // Calls.
        {"Result := Max(1, 2)", {}, "number 2"},
        {"Result := Max 1, 2", {}, "error Symbol expected ("},
        {"Result := Max(1 2)", {}, "error Symbol expected ,"},
        {"Result := Max(1, 2", {}, "error Symbol expected )"},
        {"Result := Time", {}, "error Symbol expected ("},
        {"Result := Time(1)", {}, "error Symbol expected )"},
        {"Result := StrLength(Time()) > 0", {}, "boolean TRUE"},
        {"Result := Max(Min(5, Max(1, 2)), StrLength('abc'))", {}, "number 3"},
        {"Result := Debug(1)", {}, "error Variabel 'Result' isn't assigned, can't use get node"},
        {"Result := (1 + 2", {}, "error Symbol expected )"},
    });
}

TEST(ExprLanguage, TokensAndLiterals) {
    RunTable({
        {"Result := 'Line'#13#10'two'", {}, "string Line\r\ntwo"},
        {"Result := 'it''s'", {}, "string it's"},
        {"Result := #65#322", {}, "string AB"},  // codes are taken modulo 256
        {"Result := #197'se'", {}, "string \xC3\x85se"},
        {"Result := 'abc", {}, "error Invalid string constant on line 1"},
        {"x := 1\nResult := 'a\n'", {}, "error Invalid string constant on line 2"},
        {"Result := $FF", {}, "number 255"},
        {"Result := 1.5E2", {}, "number 150"},
        {"Result := 99999999999", {}, "error '99999999999' is not a valid integer value"},
        // A number takes a following + or -; a blank separates a difference.
        {"a := 1 r := 40-a", {}, "error '40-' is not a valid floating point value"},
        {"Result := 2+3", {}, "error '2+3' is not a valid floating point value"},
        {"Result := 40 - a", {{"a", 50.0}}, "number -10"},
        {"Result := a-40", {{"a", 50.0}}, "number 10"},
        // No unary minus: the factor is missing and the subtraction finds one number.
        {"Result := -1", {}, "error The stack dosen't contain 2 numbers"},
        {"Result := 0 - 1", {}, "number -1"},
        {std::string("Result := 1") + '\0' + " garbage", {}, "number 1"},
        {"Result := 1\n" + std::string(4094, ' ') + "\n", {}, "number 1"},
        {"Result := 1\n" + std::string(4095, ' ') + "\n", {}, "error Line too long on line 2"},
    });
}

TEST(ExprLanguage, OperatorsAndPrecedence) {
    RunTable({
        {"Result := 2 * 3 MOD 4", {}, "number 2"},
        {"Result := 2 MOD 3 * 4", {}, "number 2"},
        {"Result := 10 MOD 3 * 2", {}, "number 4"},  // 10 MOD 6
        {"Result := 2 ^ 3 ^ 2", {}, "number 64"},
        {"Result := 1 + 2 * 3 ^ 2", {}, "number 19"},
        {"Result := 7 / 0", {}, "number 0"},
        {"Result := 7 DIV 0", {}, "number 0"},
        {"Result := 7 MOD 0", {}, "number 0"},
        {"Result := 7.5 DIV 2", {}, "number 4"},
        {"Result := (0 - 7) MOD 3", {}, "number -1"},
        {"Result := (0 - 7) DIV 2", {}, "number -3"},
        {"Result := 2.5 DIV 1", {}, "number 2"},
        {"Result := 7 DIV 0.4", {}, "error Division by zero"},
        {"Result := 1E300 DIV 1", {}, "error Invalid floating point operation"},
        {"Result := (0 - 2) ^ 3", {}, "number -8"},
        {"Result := 2 ^ (0 - 2)", {}, "number 0.25"},
        {"Result := 2 ^ 0.5", {}, "number 1.4142135623731"},
        {"Result := 0 ^ 0", {}, "number 1"},
        {"Result := (0 - 8) ^ 0.5", {}, "error Invalid floating point operation"},
        {"Result := 0 ^ (0 - 1)", {}, "error Floating point division by zero"},
        {"Result := 'a' + 1", {}, "error The stack dosen't contain 2 numbers"},
        {"Result := 'a' + 'b'", {}, "string ab"},
        {"Result := TRUE + TRUE", {}, "error The stack dosen't contain 2 strings"},
        {"Result := TRUE * 2", {}, "error The stack dosen't contain 2 numbers"},
        {"Result := 'abc' = 'ABC'", {}, "boolean TRUE"},
        {"Result := '\xC3\xa6" "ble' = '\xC3\x86" "BLE'", {}, "boolean TRUE"},
        {"Result := 'a' < 'B'", {}, "boolean TRUE"},
        {"Result := TRUE > FALSE", {}, "boolean TRUE"},
        {"Result := FALSE > TRUE", {}, "boolean TRUE"},
        {"Result := TRUE < TRUE", {}, "boolean FALSE"},
        {"Result := 2 = '2'", {}, "boolean TRUE"},
        {"Result := 10 = '10.0'", {}, "boolean FALSE"},  // compared as texts
        {"Result := 1 = TRUE", {}, "boolean TRUE"},
        {"Result := 3 <> 4", {}, "boolean TRUE"},
        {"Result := 3 < = 3", {}, "boolean TRUE"},
        {"Result := 4 >= 5", {}, "boolean FALSE"},
        {"Result := NOT 0", {}, "boolean TRUE"},
        {"Result := NOT 0.5", {}, "boolean FALSE"},
        {"Result := NOT 'true'", {}, "boolean FALSE"},
        {"Result := NOT 1 = FALSE", {}, "boolean TRUE"},  // (NOT 1) = FALSE
        {"Result := 1 AND 'true'", {}, "boolean TRUE"},
        {"Result := FALSE OR 'x'", {}, "boolean FALSE"},
        {"Result := TRUE OR FALSE AND FALSE", {}, "boolean TRUE"},
        // A pop from an empty stack yields no value, which converts to false.
        {"Result := NOT", {}, "boolean TRUE"},
        {"Result := x * 2", {{"x", 21.0}}, "number 42"},
        {"Result := x * 2", {}, "error Variabel 'x' isn't assigned, can't use get node"},
        {"Result := x + 'b'", {{"x", std::string("a")}}, "string ab"},
        {"IF x THEN Result := 1 ELSE Result := 0", {{"x", true}}, "number 1"},
    });
}

TEST(ExprLanguage, BuiltInFunctions) {
    RunTable({
        {"Result := StrInsert('X', 'abc', 2)", {}, "string aXbc"},
        {"Result := StrInsert('X', 'abc', 9)", {}, "string abcX"},
        {"Result := StrInsert('X', 'abc', 0 - 3)", {}, "string Xabc"},
        {"Result := StrCopy('abcdef', 2, 3)", {}, "string bcd"},
        {"Result := StrCopy('abcdef', 5, 9)", {}, "string ef"},
        {"Result := StrCopy('abc', 5, 2)", {}, "string "},
        {"Result := StrCopy('\xC3\x85se', 1, 1)", {}, "string \xC3\x85"},
        {"Result := StrDelete('abcdef', 2, 3)", {}, "string aef"},
        {"Result := StrDelete('abc', 5, 1)", {}, "string abc"},
        {"Result := StrLength('\xC3\x85se')", {}, "number 3"},
        {"Result := StrUpper('\xC3\xa6\xC3\xb8\xC3\xa5x')", {}, "string \xC3\x86\xC3\x98\xC3\x85X"},
        {"Result := StrLower('ABC')", {}, "string abc"},
        {"Result := StrCompare('\xC3\x85SE', '\xC3\xa5se')", {}, "boolean TRUE"},
        {"Result := StrCompare('a', 'b')", {}, "boolean FALSE"},
        {"Result := IndexChar(11)", {}, "string B"},
        {"Result := IndexChar(7)", {}, "string 7"},
        {"Result := IndexChar(35)", {}, "string Z"},
        {"Result := NumToStr(1 / 3)", {}, "string 0.33"},
        {"Result := NumToStr(0.125)", {}, "string 0.12"},
        {"Result := NumToStr(1E300)", {}, "string 1E300"},
        {"Result := StrToNum('1.5') * 2", {}, "number 3"},
        {"Result := StrToNum('x')", {}, "error 'x' is not a valid floating point value"},
        {"Result := DecToStr(1234.5, 2)", {}, "string 1,234.50"},
        {"Result := Min(2, 1) + Max(2, 1) * 10", {}, "number 21"},
        {"Result := Min('a', 1)", {}, "error Variabel '1' isn't a number type"},
        {"Result := Max(1, TRUE)", {}, "error Variabel '2' isn't a number type"},
        {"Result := StrLength(5)", {}, "error Variabel '1' isn''t a string type"},
        {"Result := IsLetters('')", {}, "boolean TRUE"},
        {"Result := IsLetters('\xC3\x86r\xC3\xb8')", {}, "boolean TRUE"},
        {"Result := IsLetters('ab1')", {}, "boolean FALSE"},
        {"Result := IsLetters('\xC3\xa9')", {}, "boolean FALSE"},
        {"Result := IsNum('')", {}, "boolean TRUE"},
        {"Result := IsNum('0123')", {}, "boolean TRUE"},
        {"Result := IsNum('1.5')", {}, "boolean FALSE"},
        {"Result := StrLength(Date()) > 0", {}, "boolean TRUE"},
    });
}

TEST(ExprLanguage, RunTimeConversionsUseTheUsersDecimalSeparator) {
    TDecimalSeparatorGuard comma(',');
    RunTable({
        {"Result := 1.5", {}, "number 1,5"},
        {"Result := NumToStr(1 / 3)", {}, "string 0,33"},
        {"Result := '1,5' = 1.5", {}, "boolean TRUE"},
        {"Result := StrToNum('2,5') * 2", {}, "number 5"},
        {"Result := 'x' + NumToStr(0.5)", {}, "string x0,5"},
    });
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');  // compiling restored it
}

TEST(ExprLanguage, StringsOverTheLimitAreRefused) {
    RunTable({
        {"s := '0123456789abcdef' WHILE StrLength(s) < 65536 DO s := s + s Result := s", {},
         "error String longer than 65535 bytes"},
        {"s := '0123456789abcdef' WHILE StrLength(s) < 32768 DO s := s + s Result := StrLength(s + StrCopy(s, 1, 32767))", {},
         "number 65535"},
        {"Result := x", {{"x", std::string(65536, 'a')}}, "error String longer than 65535 bytes"},
    });
}

TEST(ExprLanguage, DeepNestingIsRefusedNotCrashing) {
    RunTable({
        {"Result := " + std::string(150, '(') + "1" + std::string(150, ')'), {}, "number 1"},
        {"Result := " + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "(\n"; return s; }() + "1", {},
         "error Expression too deeply nested"},
        {"Result := " + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "NOT\n"; return s; }() + "TRUE", {},
         "error Expression too deeply nested"},
        {"Result := TRUE" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "\nAND TRUE"; return s; }(), {},
         "error Expression too deeply nested"},
        {[] { std::string s; for (int i = 0; i < 5000; ++i) s += "IF TRUE THEN\n"; return s; }() + "x := 1", {},
         "error Expression too deeply nested"},
    });
}
