// veltotool convert: converts a value between two units of a category by the conversion table
// of the model database, the way the program's converting fields do, and prints the result in
// the general format with "." as decimal separator. Model authors use it to check a UNITCNV
// table; automated checks use its exact output and exit status. An unknown category and a
// result out of the range of numbers are errors (exit status 1).
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/db/SVTable.h"
#include "tools/ToolCommand.h"
#include "tools/ToolDatabase.h"
#include "units/VTUnitCnv.h"

#include <cmath>
#include <iostream>

namespace velto::tool {

namespace {

constexpr const char* kUsage = "[--model-db PATH] CATEGORY FROM TO VALUE";

int RunConvert(const std::vector<std::string>& args) {
    std::string modelDb;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--model-db") {
            if (i + 1 >= args.size()) throw EToolUsage("--model-db needs a value");
            modelDb = args[++i];
        } else if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            throw EToolUsage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 4) throw EToolUsage("expected CATEGORY FROM TO VALUE");
    const std::string& categoryName = positional[0];
    const std::string& fromUnit = positional[1];
    const std::string& toUnit = positional[2];

    FormatSettings().DecimalSeparator = '.';
    const double value = StrToFloat(positional[3]);
    std::unique_ptr<TDatabase> database = OpenModelDatabase(modelDb);
    TSVTable table;
    table.SetDatabaseName("ApplicationAlias");
    table.SetTableName("UNITCNV");
    std::unique_ptr<TNlExprSource> source = CreateUnitExprSource();
    TUnitConverter converter;
    converter.SetExprSource(source.get());
    converter.SetDataSet(&table);
    converter.SetActive(true);
    const TUnitCategory* category = converter.FindCategory(categoryName);
    // The field layer's own text does not say which category was asked for; here it can.
    if (!category) throw EFieldConvertError("Category not found: " + categoryName);
    const double result = category->Convert(fromUnit, toUnit, value);
    // A result past the range of numbers is no figure to print ("INF") and no success.
    if (!std::isfinite(result))
        throw EFieldConvertError(Format("Cannot convert %s %s to %s: the result is out of range.", positional[3],
                                        fromUnit, toUnit));
    std::cout << FloatToStr(result) << '\n';
    return 0;
}

const TToolCommandRegistration registration("convert", kUsage, RunConvert, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
