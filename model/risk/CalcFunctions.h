// The functions the risk calculation offers to model texts: the risk terms and treatment goals
// of the risk tables and the country's compose texts call them by name. This is the one table
// of their names and signatures. The calculation module registers its implementations under
// it; the model check declares the same entries without implementations, which is all that
// compiling a text needs, so both always agree on what a text may call.
#pragma once

#include "expr/NlExpr.h"

#include <array>
#include <cstdint>
#include <functional>

namespace velto {

enum class TCalcFunctionId : uint8_t {
    Examination, Treatment, Translate, Prediction, ExaminationRisk, TreatmentRisk,
    Measure, Beta, Const, Inter, Calc, Adjust, PatientAge, Coefficient, Required, Ln
};

struct TCalcFunctionInfo {
    TCalcFunctionId Id;
    const char* Name;
    int ParamCount;
    // Kinds of the arguments in order (the first ParamCount entries count).
    std::array<TValueKind, 2> ParamKinds;
    TValueKind ResultKind;
    // The first argument is the internal "Name" of a risk.
    bool NamesRisk;
    // The coefficient types ("Values"."Type": 1 Beta, 2 Const, 3 Inter) the function reads for
    // that risk, as a bit set of 1 << type: Calc reads Beta and Const, Adjust reads Const.
    unsigned CoefficientTypes;
    // The second argument is the coefficient type the function reads (Coefficient): a model
    // may keep coefficients of its own beyond Beta, Const and Inter.
    bool TypeArgument;
};

// The sixteen functions in their registration order. Required(name) is Measure for a value the
// model cannot do without: a risk without a stored examination value (or base value) gives no
// figure and the calculation names it. Ln(x) is the natural logarithm (an error for x <= 0).
const std::array<TCalcFunctionInfo, 16>& CalcFunctions();

// The entry of a name (ignoring case), or nullptr.
const TCalcFunctionInfo* FindCalcFunction(std::string_view name);

// Registers every function on `list` in table order, each with the callback `implement` returns
// for its entry; registering over a name already there replaces it.
void RegisterCalcFunctions(TFuncList& list, const std::function<TExprFunc(const TCalcFunctionInfo&)>& implement);

// Registers names and parameter counts only. A source built this way compiles every text the
// calculation module compiles, with the same errors; it is for checking texts, never for
// running them (a call of a declared-only function assigns no result).
void DeclareCalcFunctions(TFuncList& list);

}  // namespace velto
