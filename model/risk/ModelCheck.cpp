// The model check: see ModelCheck.h. Each text is compiled against the functions its client
// offers: risk terms, treatment goals and compose texts against the calculation functions,
// identity rules against the identity function, unit formulas against the converter's source,
// which has no named functions. Pick definitions go through the pick list's parser. What a
// compiled text does (whether it assigns RESULT, which risk names it passes as literals) is
// read from its code through the expression library's code reader.
#include "model/risk/ModelCheck.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "expr/NlExpr.h"
#include "expr/NlExprCode.h"
#include "model/risk/CalcFunctions.h"
#include "model/country/PickDefinition.h"
#include "units/VTUnitCnv.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace velto {

namespace {

constexpr const char* kVariants[] = {"_P", "_D"};
const char* const kCoefficientNames[] = {"", "Beta", "Const", "Inter"};

std::string Quoted(const std::string& text) {
    std::string s = "'";
    for (char c : text) s += c == '\'' ? std::string("''") : std::string(1, c);
    return s + "'";
}

// A field's value as a row key shows it: numbers bare, texts quoted, NULL for no value.
std::string KeyValue(const TField& field) {
    if (field.IsNull()) return "NULL";
    const TFieldType type = field.DataType();
    if (type == TFieldType::ftString || type == TFieldType::ftMemo) return Quoted(field.AsString());
    return field.AsString();
}

// One row as the problem lines name it: "<table> row "A"=1, "B"='x'".
std::string RowName(const std::string& table, const TDataSet& row, std::initializer_list<const char*> keys) {
    std::string s = table + " row ";
    bool first = true;
    for (const char* key : keys) {
        s += (first ? "\"" : ", \"") + std::string(key) + "\"=" + KeyValue(row.FieldByName(key));
        first = false;
    }
    return s;
}

std::string Column(const std::string& row, const char* column) { return row + ", column \"" + column + "\""; }

std::string Upper(const std::string& s) { return AnsiUpperCase(s); }

// The trimmed items of a comma-separated text; none for an empty text.
std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    if (Trim(text).empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(Trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// What the compiled code of a text does that the checks look at.
struct TCodeFacts {
    bool AssignsResult = false;
    // Calls of a calculation function whose risk name is written as one string literal, with
    // the coefficient type of a function that takes one when it is a number literal (else 0).
    struct TRiskCall {
        const TCalcFunctionInfo* Info;
        std::string Name;
        int Type;
    };
    std::vector<TRiskCall> RiskCalls;
    // Numbers assigned to RESULT as literals ("Result := 3").
    std::vector<double> ResultNumbers;
};

TCodeFacts ScanCode(const TNlExprResult& expr) {
    TCodeFacts facts;
    double number = 0;
    bool numberBefore = false;  // the instruction before was a number constant, `number`
    for (TExprCodeReader reader(expr.Code()); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& in = reader.Instruction();
        const bool afterNumber = numberBefore;
        numberBefore = false;
        switch (in.Opcode) {
        case opConst:
            numberBefore = in.ConstKind == vkNumber;
            if (numberBefore) number = in.Number;
            break;
        case opStore: {
            const TVarItem* var = expr.VarList().ItemAt(in.Operand);
            if (var && SameName(var->Name(), "RESULT")) {
                facts.AssignsResult = true;
                if (afterNumber) facts.ResultNumbers.push_back(number);
            }
            break;
        }
        case opCallFunc:
        case opCallProc: {
            const TFuncItem* func = expr.Source() ? expr.Source()->FuncList().ItemAt(in.Operand) : nullptr;
            const TCalcFunctionInfo* info = func ? FindCalcFunction(func->Name()) : nullptr;
            if (!info || !info->NamesRisk) break;
            // The argument is a literal when its code is one string constant ended by opParam.
            TExprCodeReader ahead = reader;
            ahead.Next();
            if (ahead.AtEnd()) break;
            const TExprInstruction argument = ahead.Instruction();
            ahead.Next();
            if (argument.Opcode == opConst && argument.ConstKind == vkString && argument.Complete && !ahead.AtEnd() &&
                ahead.Instruction().Opcode == opParam) {
                int type = 0;
                if (info->TypeArgument) {
                    // The type is a literal when its code is one number constant ended by opParam.
                    ahead.Next();
                    if (!ahead.AtEnd()) {
                        const TExprInstruction typeArgument = ahead.Instruction();
                        ahead.Next();
                        if (typeArgument.Opcode == opConst && typeArgument.ConstKind == vkNumber && !ahead.AtEnd() &&
                            ahead.Instruction().Opcode == opParam && typeArgument.Number >= 1 &&
                            typeArgument.Number <= 32767 && typeArgument.Number == std::trunc(typeArgument.Number))
                            type = static_cast<int>(typeArgument.Number);
                    }
                }
                facts.RiskCalls.push_back({info, std::string(argument.String), type});
            }
            break;
        }
        default: break;
        }
    }
    return facts;
}

struct TRisk {
    bool Obsolete = false;
    int Type = 0;
    std::string UnitCategory, UnitName;
};

struct TCountry {
    std::string Row;
    bool HasCalcId = false;
    int CalcId = 0;
    char Separator = '.';
    int PredictionYears = 0;
};

class TModelCheck {
public:
    explicit TModelCheck(std::string databaseName) : databaseName_(std::move(databaseName)) {
        converter_.SetExprSource(unitSource_.get());
    }

    std::vector<std::string> Run() {
        LoadShared();
        CheckCountries();
        CheckUnits();
        CheckNames();
        CheckIdRules();
        for (const char* variant : kVariants) CheckVariant(variant);
        return std::move(problems_);
    }

private:
    void Problem(const std::string& line) { problems_.push_back(line); }

    // Runs `each` on every row of a table in table order. A table that cannot be read, or a row
    // the reader fails on, is one problem naming the table; the result says whether all was read.
    bool ForEachRow(const std::string& table, const std::string& order, const std::function<void(TQuery&)>& each) {
        TQuery query;
        query.DatabaseName = databaseName_;
        query.SetSQL("SELECT * FROM " + QuoteIdentifier(table) + " ORDER BY " + order);
        try {
            query.Open();
            for (query.First(); !query.Eof(); query.Next()) each(query);
        } catch (const std::exception& e) {
            Problem(table + ": " + e.what());
            return false;
        }
        return true;
    }

    // Compiles a text against a source; a failure is one problem on the text's row and column.
    // Returns whether it compiled (and what its code does in `facts`).
    bool Compile(TNlExprSource& source, const std::string& text, const std::string& where, TCodeFacts& facts) {
        TNlExprResult expr;
        expr.SetSource(&source);
        return Compile(expr, text, where, facts);
    }
    bool Compile(TNlExprResult& expr, const std::string& text, const std::string& where, TCodeFacts& facts) {
        expr.SetExpressionText(text);
        try {
            expr.Compile();
        } catch (const std::exception& e) {
            Problem(where + ": " + e.what());
            return false;
        }
        facts = ScanCode(expr);
        return true;
    }

    // A text the program evaluates and reads RESULT of must assign RESULT somewhere.
    void RequireResult(const TCodeFacts& facts, const std::string& where) {
        if (!facts.AssignsResult) Problem(where + ": RESULT is never assigned");
    }

    // Risk names in calls of the calculation functions must name a risk (an unknown name reads
    // as risk -1, that is no value); the coefficient types the calls read are required from the
    // model `calcId`, when given.
    void CheckRiskCalls(const TCodeFacts& facts, const std::string& where, const std::string& variant,
                        const int* calcId) {
        for (const TCodeFacts::TRiskCall& call : facts.RiskCalls) {
            const auto found = riskByName_.find(Upper(call.Name));
            if (found == riskByName_.end()) {
                Problem(where + ": " + call.Info->Name + "(" + Quoted(call.Name) + ") names no risk");
                continue;
            }
            if (!calcId) continue;
            for (int type = 1; type <= 3; ++type)
                if (call.Info->CoefficientTypes & (1u << type)) required_[variant].insert({*calcId, found->second, type});
            if (call.Type > 0) required_[variant].insert({*calcId, found->second, call.Type});
        }
    }

    // A typed value beyond an absolute limit is refused and one outside "Min"/"Max" only
    // confirmed: limits in another order leave the question or the refusal unreachable.
    void CheckLimits(TQuery& q) {
        auto bound = [&](const char* column, double& value) {
            const TField* field = q.FindField(column);
            if (!field || field->IsNull()) return false;
            value = field->AsFloat();
            return true;
        };
        double lowest = 0, low = 0, high = 0, highest = 0;
        const bool hasLowest = bound("Absolute min", lowest), hasLow = bound("Min", low);
        const bool hasHigh = bound("Max", high), hasHighest = bound("Absolute max", highest);
        const std::string row = RowName("Risks", q, {"Risk id"});
        if (hasLowest && hasLow && !(lowest < low))
            Problem(Column(row, "Absolute min") + ": " + FloatToStr(lowest) + " is not below \"Min\" " + FloatToStr(low));
        if (hasHighest && hasHigh && !(high < highest))
            Problem(Column(row, "Absolute max") + ": " + FloatToStr(highest) + " is not above \"Max\" " + FloatToStr(high));
        if (hasLowest && hasHighest && !(lowest < highest))
            Problem(Column(row, "Absolute max") + ": " + FloatToStr(highest) + " is not above \"Absolute min\" " +
                    FloatToStr(lowest));
    }

    void LoadShared() {
        std::vector<std::pair<std::string, std::string>> dependents;  // row, "Dependent"
        ForEachRow("Risks", "rowid", [&](TQuery& q) {
            const int id = static_cast<int>(q.FieldByName("Risk id").AsInteger());
            risks_[id] = {q.FieldByName("Obsolete").AsBoolean(), static_cast<int>(q.FieldByName("Type").AsInteger()),
                          q.FieldByName("UnitCategory").AsString(), q.FieldByName("UnitName").AsString()};
            riskByName_.emplace(Upper(q.FieldByName("Name").AsString()), id);
            dependents.emplace_back(Column(RowName("Risks", q, {"Risk id"}), "Dependent"), q.FieldByName("Dependent").AsString());
            CheckLimits(q);
        });
        // Names of the risks whose goals the program recomputes; it skips a name it does not know.
        for (const auto& [where, dependent] : dependents)
            for (const std::string& name : CommaList(dependent))
                if (!name.empty() && !riskByName_.count(Upper(name))) Problem(where + ": " + Quoted(name) + " names no risk");
        ForEachRow("CalcModel", "rowid", [&](TQuery& q) { calcModels_.insert(static_cast<int>(q.FieldByName("CalcID").AsInteger())); });
        LoadModelHorizons();
        CheckModelExclusions();
        ForEachRow("ID", "rowid", [&](TQuery& q) { idNames_.insert(Upper(q.FieldByName("Name").AsString())); });
        int generalRows = 0;
        ForEachRow("General", "rowid", [&](TQuery& q) {
            if (generalRows++ > 0) return;  // the program reads the first row
            const std::string row = "General row 1";
            const std::string validation = q.FieldByName("Validation").AsString();
            if (!validation.empty() && !idNames_.count(Upper(validation)))
                Problem(Column(row, "Validation") + ": " + Quoted(validation) + " is not in ID");
            for (const std::string& item : CommaList(q.FieldByName("Prediction").AsString())) {
                int32_t years = 0;
                if (!TryStrToInt(item, years) || years <= 0)
                    Problem(Column(row, "Prediction") + ": " + Quoted(item) + " is not a number of years");
                else
                    horizons_.insert(years);
            }
        });
        if (generalRows == 0) Problem("General: no row");
    }

    // The horizons models are defined for. A database without the table (made before models
    // could name them) lets every model take every horizon, as the program does.
    void LoadModelHorizons() {
        TQuery exists;
        exists.DatabaseName = databaseName_;
        exists.SetSQL("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'CalcHorizon'");
        try {
            exists.Open();
            if (exists.IsEmpty()) return;
        } catch (const std::exception& e) {
            Problem(std::string("CalcHorizon: ") + e.what());
            return;
        }
        ForEachRow("CalcHorizon", "rowid", [&](TQuery& q) {
            const std::string row = RowName("CalcHorizon", q, {"CalcID", "Years"});
            const int calcId = static_cast<int>(q.FieldByName("CalcID").AsInteger());
            const int years = static_cast<int>(q.FieldByName("Years").AsInteger());
            if (!calcModels_.count(calcId)) Problem(Column(row, "CalcID") + ": " + KeyValue(q.FieldByName("CalcID")) + " is not in CalcModel");
            if (years <= 0)
                Problem(Column(row, "Years") + ": " + KeyValue(q.FieldByName("Years")) + " is not a number of years");
            else
                modelHorizons_[calcId].insert(years);
        });
    }

    // The patients models are not made for: each row names a model and a risk, and says why. A
    // database without the table excludes nobody, as the program does.
    void CheckModelExclusions() {
        TQuery exists;
        exists.DatabaseName = databaseName_;
        exists.SetSQL("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'CalcExclusion'");
        try {
            exists.Open();
            if (exists.IsEmpty()) return;
        } catch (const std::exception& e) {
            Problem(std::string("CalcExclusion: ") + e.what());
            return;
        }
        ForEachRow("CalcExclusion", "rowid", [&](TQuery& q) {
            const std::string row = RowName("CalcExclusion", q, {"CalcID", "Risk id", "Value"});
            if (!calcModels_.count(static_cast<int>(q.FieldByName("CalcID").AsInteger())))
                Problem(Column(row, "CalcID") + ": " + KeyValue(q.FieldByName("CalcID")) + " is not in CalcModel");
            RiskExists(q, row);
            if (Trim(q.FieldByName("Reason").AsString()).empty()) Problem(Column(row, "Reason") + ": no text");
        });
    }

    void CheckCountries() {
        ForEachRow("Country", "rowid", [&](TQuery& q) {
            TCountry country;
            country.Row = RowName("Country", q, {"Country id"});
            const TField& calcId = q.FieldByName("CalcID");
            country.HasCalcId = !calcId.IsNull() && calcModels_.count(static_cast<int>(calcId.AsInteger()));
            country.CalcId = static_cast<int>(calcId.AsInteger());
            if (!country.HasCalcId) Problem(Column(country.Row, "CalcID") + ": " + KeyValue(calcId) + " is not in CalcModel");
            const std::string separator = q.FieldByName("Separator name").AsString();
            if (!separator.empty()) country.Separator = separator[0];
            country.PredictionYears = static_cast<int>(q.FieldByName("PredictionYears").AsInteger());
            if (country.PredictionYears > 0 && country.HasCalcId) countryHorizons_[country.CalcId].insert(country.PredictionYears);
            if (country.PredictionYears > 0 && country.HasCalcId && modelHorizons_.count(country.CalcId) &&
                !modelHorizons_[country.CalcId].count(country.PredictionYears))
                Problem(Column(country.Row, "PredictionYears") + ": " + IntToStr(country.PredictionYears) +
                        " is not in CalcHorizon for CalcID " + IntToStr(country.CalcId));
            const std::string rule = q.FieldByName("PatientIdValidation").AsString();
            if (!rule.empty() && !idNames_.count(Upper(rule)))
                Problem(Column(country.Row, "PatientIdValidation") + ": " + Quoted(rule) + " is not in ID");
            countries_[static_cast<int>(q.FieldByName("Country id").AsInteger())] = country;
        });
    }

    // The row's "Country id" and "Risk id" must lead somewhere; returns the country or nullptr.
    const TCountry* CountryOf(const TDataSet& q, const std::string& row) {
        const TField& id = q.FieldByName("Country id");
        const auto found = countries_.find(static_cast<int>(id.AsInteger()));
        if (id.IsNull() || found == countries_.end()) {
            Problem(Column(row, "Country id") + ": " + KeyValue(id) + " is not in Country");
            return nullptr;
        }
        return &found->second;
    }

    bool RiskExists(const TDataSet& q, const std::string& row) {
        const TField& id = q.FieldByName("Risk id");
        if (!id.IsNull() && risks_.count(static_cast<int>(id.AsInteger()))) return true;
        Problem(Column(row, "Risk id") + ": " + KeyValue(id) + " is not in Risks");
        return false;
    }

    void CheckNames() {
        ForEachRow("Names", "rowid", [&](TQuery& q) {
            const std::string row = RowName("Names", q, {"Country id", "Risk id", "Type"});
            const TCountry* country = CountryOf(q, row);
            RiskExists(q, row);
            if (q.FieldByName("Type").AsInteger() == 3) CheckDisplayUnit(q, row);
            if (q.FieldByName("Type").AsInteger() != 2) return;
            TPickDefinition picks;
            try {
                ParsePickDefinition(q.FieldByName("Name").AsString(), country ? country->Separator : '.', picks);
            } catch (const std::exception& e) {
                Problem(Column(row, "Name") + ": " + e.what());
            }
        });
    }

    void CheckIdRules() {
        // The identity rule's source: the built-in functions and the journal's GetIdentity.
        TNlExprSource source;
        source.FuncList().AddFunction("GetIdentity", 0, nullptr);
        ForEachRow("ID", "rowid", [&](TQuery& q) {
            const std::string where = Column(RowName("ID", q, {"Name"}), "Expression");
            TCodeFacts facts;
            if (Compile(source, q.FieldByName("Expression").AsString(), where, facts)) RequireResult(facts, where);
        });
    }

    // Formulas compile in the converter's own formula component; factor rows are no formulas.
    void CheckUnits() {
        ForEachRow("UNITCNV", "rowid", [&](TQuery& q) {
            const std::string category = q.FieldByName("Category").AsString(), text = q.FieldByName("Expression").AsString();
            converter_.AddConversion(category, q.FieldByName("FromUnit").AsString(), q.FieldByName("ToUnit").AsString(), text);
            const TUnitCategory& added = *converter_.FindCategory(category);
            if (added.Items(added.Count() - 1).IsFactor()) return;
            const std::string where = Column(RowName("UNITCNV", q, {"Category", "FromUnit", "ToUnit"}), "Expression");
            TCodeFacts facts;
            if (Compile(converter_.UnitExpr(), text, where, facts)) RequireResult(facts, where);
        });
        // A risk of unit type 1 with a store category and unit converts every value it shows.
        for (const auto& [id, risk] : risks_) {
            if (risk.Type != 1 || risk.UnitCategory.empty() || risk.UnitName.empty()) continue;
            if (!converter_.FindCategory(risk.UnitCategory))
                Problem("Risks row \"Risk id\"=" + IntToStr(id) + ", column \"UnitCategory\": " + Quoted(risk.UnitCategory) +
                        " is not in UNITCNV");
        }
    }

    // A country's display unit of a risk must convert to and from the risk's store unit: values
    // are shown in the one and typed back into the other.
    void CheckDisplayUnit(const TDataSet& q, const std::string& row) {
        const auto risk = risks_.find(static_cast<int>(q.FieldByName("Risk id").AsInteger()));
        if (risk == risks_.end() || risk->second.Type != 1 || risk->second.UnitName.empty()) return;
        const TUnitCategory* category = converter_.FindCategory(risk->second.UnitCategory);
        const std::string display = q.FieldByName("Name").AsString();
        if (!category || display.empty()) return;
        try {
            category->Convert(risk->second.UnitName, display, 1);
            category->Convert(display, risk->second.UnitName, 1);
        } catch (const std::exception& e) {
            Problem(Column(row, "Name") + ": " + e.what());
        }
    }

    void CheckVariant(const std::string& variant) {
        const std::string risksTable = "Risks" + variant, valuesTable = "Values" + variant,
                          baselineTable = "Baseline" + variant, groupTable = "Group" + variant,
                          composeTable = "Compose" + variant;
        TNlExprSource calcSource;
        DeclareCalcFunctions(calcSource.FuncList());

        std::set<int> groups;
        const bool groupsRead = ForEachRow(groupTable, "rowid", [&](TQuery& q) {
            groups.insert(static_cast<int>(q.FieldByName("Group").AsInteger()));
        });
        // Coefficient rows are picked by position: group g reads the (g+1)-th row.
        const int groupCount = groups.empty() ? 0 : *groups.rbegin() + 1;
        if (groupsRead && groups.empty()) Problem(groupTable + ": no groups");

        ForEachRow(risksTable, "rowid", [&](TQuery& q) {
            const std::string row = RowName(risksTable, q, {"CalcID", "Risk id"});
            const int calcId = static_cast<int>(q.FieldByName("CalcID").AsInteger());
            const int riskId = static_cast<int>(q.FieldByName("Risk id").AsInteger());
            if (!calcModels_.count(calcId)) Problem(Column(row, "CalcID") + ": " + KeyValue(q.FieldByName("CalcID")) + " is not in CalcModel");
            const bool known = RiskExists(q, row);
            // The calculation runs the texts of active risks that are not obsolete.
            const bool used = q.FieldByName("Active").AsBoolean() && known && !risks_[riskId].Obsolete;
            if (used) required_[variant].insert({calcId, riskId, 1});
            for (const char* column : {"Expression", "Adjust"}) {
                const std::string text = q.FieldByName(column).AsString();
                const std::string where = Column(row, column);
                TCodeFacts facts;
                if (!Compile(calcSource, text, where, facts)) continue;
                if (used && (std::string(column) == "Expression" || !Trim(text).empty())) RequireResult(facts, where);
                CheckRiskCalls(facts, where, variant, used ? &calcId : nullptr);
            }
        });

        ForEachRow(composeTable, "rowid", [&](TQuery& q) {
            const std::string row = RowName(composeTable, q, {"Compose id"});
            const TCountry* country = CountryOf(q, row);
            const std::string where = Column(row, "Expression");
            TCodeFacts facts;
            if (!Compile(calcSource, q.FieldByName("Expression").AsString(), where, facts)) return;
            RequireResult(facts, where);
            CheckRiskCalls(facts, where, variant, country && country->HasCalcId ? &country->CalcId : nullptr);
            // A group button's result, rounded, selects the group; one the model lacks raises.
            if (q.FieldByName("Type").AsInteger() == 1 && !groups.empty())
                for (const double number : facts.ResultNumbers)
                    if (!groups.count(static_cast<int>(RoundToEven(number))))
                        Problem(where + ": group " + FloatToStr(number) + " is not in " + groupTable);
        });

        std::map<std::tuple<int, int, int>, int> counts;  // (CalcID, Risk id, Type) -> rows
        ForEachRow(valuesTable, QuoteIdentifier("Value id"), [&](TQuery& q) {
            const std::string row = RowName(valuesTable, q, {"Value id"});
            const int calcId = static_cast<int>(q.FieldByName("CalcID").AsInteger());
            if (!calcModels_.count(calcId)) Problem(Column(row, "CalcID") + ": " + KeyValue(q.FieldByName("CalcID")) + " is not in CalcModel");
            if (RiskExists(q, row))
                ++counts[{calcId, static_cast<int>(q.FieldByName("Risk id").AsInteger()), static_cast<int>(q.FieldByName("Type").AsInteger())}];
        });
        if (groupCount > 0) {
            std::set<std::tuple<int, int, int>> keys = required_[variant];
            for (const auto& [key, count] : counts) keys.insert(key);
            for (const auto& [calcId, riskId, type] : keys) {
                const auto found = counts.find({calcId, riskId, type});
                const int count = found == counts.end() ? 0 : found->second;
                if (count == groupCount) continue;
                const std::string typeName = type >= 1 && type <= 3 ? std::string(" (") + kCoefficientNames[type] + ")" : "";
                Problem(valuesTable + ": \"CalcID\"=" + IntToStr(calcId) + ", \"Risk id\"=" + IntToStr(riskId) +
                        ", \"Type\"=" + IntToStr(type) + typeName + " has " + IntToStr(count) + (count == 1 ? " row" : " rows") +
                        " for " + IntToStr(groupCount) + (groupCount == 1 ? " group" : " groups"));
            }
        }

        CheckBaseline(baselineTable, groupTable, groups.empty() ? nullptr : &groups);
    }

    // `groups` is nullptr when the group table could not be read or is empty (one problem said so).
    void CheckBaseline(const std::string& table, const std::string& groupTable, const std::set<int>* groups) {
        struct TAges {
            double First = 0, Last = 0, LastValue = 0;
            int Rows = 0;
        };
        std::map<std::pair<int, int>, TAges> curves;  // (CalcID, Group) -> ages read so far
        ForEachRow(table, "\"CalcID\", \"Group\", \"Age\", rowid", [&](TQuery& q) {
            const std::string row = RowName(table, q, {"BaselineId"});
            const int calcId = static_cast<int>(q.FieldByName("CalcID").AsInteger());
            const int group = static_cast<int>(q.FieldByName("Group").AsInteger());
            if (!calcModels_.count(calcId)) Problem(Column(row, "CalcID") + ": " + KeyValue(q.FieldByName("CalcID")) + " is not in CalcModel");
            if (groups && !groups->count(group)) Problem(Column(row, "Group") + ": " + KeyValue(q.FieldByName("Group")) + " is not in " + groupTable);
            const double age = q.FieldByName("Age").AsFloat(), value = q.FieldByName("Value").AsFloat();
            if (!(value > 0 && value <= 1))
                Problem(Column(row, "Value") + ": " + KeyValue(q.FieldByName("Value")) + " is not a survival in (0, 1]");
            TAges& curve = curves[{calcId, group}];
            if (curve.Rows > 0 && value > curve.LastValue)
                Problem(Column(row, "Value") + ": " + FloatToStr(value) + " is above the value at age " + FloatToStr(curve.Last));
            if (curve.Rows++ == 0) curve.First = age;
            curve.Last = age;
            curve.LastValue = value;
        });
        if (!groups) return;
        for (const int calcId : calcModels_) {
            // A model that names its horizons is calculated for those alone.
            std::set<int> horizons = horizons_;
            if (countryHorizons_.count(calcId)) horizons.insert(countryHorizons_[calcId].begin(), countryHorizons_[calcId].end());
            if (modelHorizons_.count(calcId)) horizons = modelHorizons_[calcId];
            for (const int group : *groups) {
                const std::string curveName = table + ": \"CalcID\"=" + IntToStr(calcId) + ", \"Group\"=" + IntToStr(group);
                const auto found = curves.find({calcId, group});
                if (found == curves.end()) {
                    Problem(curveName + " has no rows");
                    continue;
                }
                const TAges& curve = found->second;
                // Patient ages from the first age to the last age minus the horizon can be calculated.
                for (const int years : horizons) {
                    if (std::trunc(curve.Last - years) >= std::trunc(curve.First)) continue;
                    Problem(curveName + " covers ages " + FloatToStr(curve.First) + " to " + FloatToStr(curve.Last) +
                            ", no age for a " + IntToStr(years) + "-year prediction");
                }
            }
        }
    }

    std::string databaseName_;
    std::vector<std::string> problems_;
    std::map<int, TRisk> risks_;
    std::unique_ptr<TNlExprSource> unitSource_ = CreateUnitExprSource();
    TUnitConverter converter_;  // the conversions of UNITCNV, added row by row as the program reads them
    std::map<std::string, int> riskByName_;  // upper-case name -> first risk of that name
    std::set<int> calcModels_;
    std::set<std::string> idNames_;           // upper case
    std::set<int> horizons_;                  // prediction years offered by General
    std::map<int, std::set<int>> countryHorizons_;  // CalcID -> countries' default years
    std::map<int, std::set<int>> modelHorizons_;    // CalcID -> the horizons of its "CalcHorizon" rows
    std::map<int, TCountry> countries_;
    // Per variant: (CalcID, Risk id, Type) whose rows the calculation reads.
    std::map<std::string, std::set<std::tuple<int, int, int>>> required_;
};

}  // namespace

std::vector<std::string> CheckModel(const std::string& databaseName) {
    TDecimalSeparatorGuard dot('.');
    return TModelCheck(databaseName).Run();
}

}  // namespace velto
