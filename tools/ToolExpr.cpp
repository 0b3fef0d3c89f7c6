// veltotool expr: compiles one text of the expression language against the built-in functions,
// sets the given variables, evaluates it once and prints the kind and text of RESULT. Model
// authors use it to check a formula; automated checks use its exact output and exit status.
#include "core/base/Formats.h"
#include "expr/NlExpr.h"
#include "tools/ToolCommand.h"

#include <iostream>

namespace velto::tool {

namespace {

constexpr const char* kUsage =
    "[--number NAME=VALUE]... [--string NAME=VALUE]... [--boolean NAME=TRUE|FALSE]... "
    "[--decimal-separator C] [--thousand-separator C] TEXT";

struct TInput {
    TValueKind Kind;
    std::string Name;
    std::string Value;
};

int RunExpr(const std::vector<std::string>& args) {
    std::vector<TInput> inputs;
    char decimalSeparator = '.', thousandSeparator = ',';
    std::string text;
    bool haveText = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool isOption = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
        if (arg == "--") {
            if (i + 2 != args.size() || haveText) throw EToolUsage("expected one TEXT after --");
            text = args[++i];
            haveText = true;
        } else if (isOption) {
            if (i + 1 >= args.size()) throw EToolUsage(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--number" || arg == "--string" || arg == "--boolean") {
                const size_t eq = value.find('=');
                if (eq == std::string::npos || eq == 0) throw EToolUsage(arg + " needs NAME=VALUE");
                TInput input{arg == "--number" ? vkNumber : arg == "--string" ? vkString : vkBoolean,
                             value.substr(0, eq), value.substr(eq + 1)};
                if (input.Kind == vkBoolean && !SameName(input.Value, "TRUE") && !SameName(input.Value, "FALSE"))
                    throw EToolUsage("--boolean needs NAME=TRUE or NAME=FALSE");
                inputs.push_back(std::move(input));
            } else if (arg == "--decimal-separator" || arg == "--thousand-separator") {
                if (value.size() != 1) throw EToolUsage(arg + " needs one character");
                (arg == "--decimal-separator" ? decimalSeparator : thousandSeparator) = value[0];
            } else {
                throw EToolUsage("unknown option " + arg);
            }
        } else {
            if (haveText) throw EToolUsage("expected one TEXT");
            text = arg;
            haveText = true;
        }
    }
    if (!haveText) throw EToolUsage("missing TEXT");

    FormatSettings().DecimalSeparator = decimalSeparator;
    FormatSettings().ThousandSeparator = thousandSeparator;
    TNlExprSource source;
    TNlExprResult expr;
    expr.SetSource(&source);
    expr.SetExpressionText(text);
    expr.Compile();
    for (const TInput& input : inputs) {
        TVarItem& item = expr.VarList().NameByName(input.Name);
        if (input.Kind == vkNumber)
            item.SetNumber(StrToFloat(input.Value));
        else if (input.Kind == vkString)
            item.SetString(input.Value);
        else
            item.SetBoolean(SameName(input.Value, "TRUE"));
    }
    const TVarItem& result = expr.Evaluate();
    switch (result.Kind()) {
    case vkNumber: std::cout << "number " << FloatToStr(result.AsNumber()) << '\n'; break;
    case vkString: std::cout << "string " << result.AsString() << '\n'; break;
    case vkBoolean: std::cout << "boolean " << (result.AsBoolean() ? "TRUE" : "FALSE") << '\n'; break;
    default: std::cout << "none\n"; break;
    }
    return 0;
}

const TToolCommandRegistration registration("expr", kUsage, RunExpr, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
