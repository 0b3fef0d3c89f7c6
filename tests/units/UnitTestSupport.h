// Fixtures the unit tests share: a table shaped like the model's unit conversion rows, and a
// scope that puts the process-wide formats back after a test changed its separators.
#pragma once

#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"

#include <memory>
#include <string>
#include <vector>

namespace velto::test {

struct TConversionRow {
    std::string category, from, to, expression;
};

// An in-memory table with the "Category", "FromUnit", "ToUnit" and "Expression" columns.
inline std::unique_ptr<TClientDataSet> MakeConversionTable(const std::vector<TConversionRow>& rows) {
    auto table = std::make_unique<TClientDataSet>();
    table->FieldDefs().Add("Category", TFieldType::ftString, 30);
    table->FieldDefs().Add("FromUnit", TFieldType::ftString, 20);
    table->FieldDefs().Add("ToUnit", TFieldType::ftString, 20);
    table->FieldDefs().Add("Expression", TFieldType::ftMemo);
    table->CreateDataSet();
    for (const TConversionRow& r : rows) table->AppendRecord({r.category, r.from, r.to, r.expression});
    return table;
}

// Restores the process-wide formats (separators) on destruction.
struct TFormatSettingsScope {
    TFormatSettings saved = FormatSettings();
    ~TFormatSettingsScope() { FormatSettings() = saved; }
};

}  // namespace velto::test
