// The table of the calculation functions and their registration; see CalcFunctions.h.
#include "model/risk/CalcFunctions.h"

namespace velto {

namespace {

constexpr unsigned kBeta = 1u << 1, kConst = 1u << 2, kInter = 1u << 3;

constexpr std::array<TCalcFunctionInfo, 16> kFunctions = {{
    {TCalcFunctionId::Examination, "Examination", 1, {vkString, vkNone}, vkNumber, true, 0, false},
    {TCalcFunctionId::Treatment, "Treatment", 1, {vkString, vkNone}, vkNumber, true, 0, false},
    {TCalcFunctionId::Translate, "Translate", 2, {vkString, vkNumber}, vkString, true, 0, false},
    {TCalcFunctionId::Prediction, "Prediction", 0, {vkNone, vkNone}, vkNumber, false, 0, false},
    {TCalcFunctionId::ExaminationRisk, "ExaminationRisk", 0, {vkNone, vkNone}, vkNumber, false, 0, false},
    {TCalcFunctionId::TreatmentRisk, "TreatmentRisk", 0, {vkNone, vkNone}, vkNumber, false, 0, false},
    {TCalcFunctionId::Measure, "Measure", 1, {vkString, vkNone}, vkNumber, true, 0, false},
    {TCalcFunctionId::Beta, "Beta", 1, {vkString, vkNone}, vkNumber, true, kBeta, false},
    {TCalcFunctionId::Const, "Const", 1, {vkString, vkNone}, vkNumber, true, kConst, false},
    {TCalcFunctionId::Inter, "Inter", 1, {vkString, vkNone}, vkNumber, true, kInter, false},
    {TCalcFunctionId::Calc, "Calc", 1, {vkString, vkNone}, vkNumber, true, kBeta | kConst, false},
    {TCalcFunctionId::Adjust, "Adjust", 1, {vkString, vkNone}, vkNumber, true, kConst, false},
    {TCalcFunctionId::PatientAge, "PatientAge", 0, {vkNone, vkNone}, vkNumber, false, 0, false},
    {TCalcFunctionId::Coefficient, "Coefficient", 2, {vkString, vkNumber}, vkNumber, true, 0, true},
    {TCalcFunctionId::Required, "Required", 1, {vkString, vkNone}, vkNumber, true, 0, false},
    {TCalcFunctionId::Ln, "Ln", 1, {vkNumber, vkNone}, vkNumber, false, 0, false},
}};

}  // namespace

const std::array<TCalcFunctionInfo, 16>& CalcFunctions() { return kFunctions; }

const TCalcFunctionInfo* FindCalcFunction(std::string_view name) {
    for (const TCalcFunctionInfo& info : kFunctions)
        if (SameName(info.Name, name)) return &info;
    return nullptr;
}

void RegisterCalcFunctions(TFuncList& list, const std::function<TExprFunc(const TCalcFunctionInfo&)>& implement) {
    for (const TCalcFunctionInfo& info : kFunctions) list.AddFunction(info.Name, info.ParamCount, implement(info));
}

void DeclareCalcFunctions(TFuncList& list) {
    for (const TCalcFunctionInfo& info : kFunctions) list.AddFunction(info.Name, info.ParamCount, nullptr);
}

}  // namespace velto
