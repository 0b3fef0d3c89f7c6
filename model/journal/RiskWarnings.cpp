// Present base factors that the model leaves out of its calculation.
#include "model/journal/RiskWarnings.h"

#include "core/db/Query.h"
#include "core/base/Exceptions.h"

#include <vector>

namespace velto {

bool PresentRiskNotUsed(const Variant& patientId, int calcId, const std::string& suffix) {
    return !PresentRisksNotUsed(patientId, calcId, suffix).empty();
}

std::vector<int> PresentRisksNotUsed(const Variant& patientId, int calcId, const std::string& suffix) {
    if (patientId.IsNull()) return {};
    TQuery present;
    present.DatabaseName = "PatientAlias";
    present.SetSQL("SELECT \"Risk id\" FROM \"Base\" WHERE \"Patient id\" = :PatientID AND \"Examination\" = 1");
    present.ParamByName("PatientID").SetValue(patientId);
    present.Open();
    std::vector<Variant> ids;
    for (; !present.Eof(); present.Next()) ids.push_back(present.Fields()[0].Value());
    if (ids.empty()) return {};
    // The table name is the model's own ("_P" or "_D"), never typed by anyone; the ids are bound.
    if (suffix != "_P" && suffix != "_D") return {};
    std::string in;
    for (size_t i = 0; i < ids.size(); ++i) in += (i ? ", :R" : ":R") + std::to_string(i);
    TQuery notUsed;
    notUsed.DatabaseName = "ApplicationAlias";
    notUsed.SetSQL("SELECT \"Risk id\" FROM \"Risks" + suffix + "\" WHERE \"NotUsedInCalc\" AND \"CalcID\" = :CalcID AND \"Risk id\" IN (" +
                   in + ") ORDER BY \"Risk id\"");
    notUsed.ParamByName("CalcID").SetValue(Variant(calcId));
    for (size_t i = 0; i < ids.size(); ++i) notUsed.ParamByName("R" + std::to_string(i)).SetValue(ids[i]);
    notUsed.Open();
    std::vector<int> found;
    for (; !notUsed.Eof(); notUsed.Next()) found.push_back(static_cast<int>(notUsed.Fields()[0].AsInteger()));
    return found;
}

}  // namespace velto
