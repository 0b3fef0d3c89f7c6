// Present base factors that the model leaves out of its calculation.
#include "model/RiskWarnings.h"

#include "core/db/Query.h"
#include "core/base/Exceptions.h"

#include <vector>

namespace velto {

bool PresentRiskNotUsed(const Variant& patientId, int calcId, const std::string& suffix) {
    if (patientId.IsNull()) return false;
    TQuery present;
    present.DatabaseName = "PatientAlias";
    present.SetSQL("SELECT \"Risk id\" FROM \"Base\" WHERE \"Patient id\" = :PatientID AND \"Examination\" = 1");
    present.ParamByName("PatientID").SetValue(patientId);
    present.Open();
    std::vector<Variant> ids;
    for (; !present.Eof(); present.Next()) ids.push_back(present.Fields()[0].Value());
    if (ids.empty()) return false;
    // The table name is the model's own ("_P" or "_D"), never typed by anyone; the ids are bound.
    if (suffix != "_P" && suffix != "_D") return false;
    std::string in;
    for (size_t i = 0; i < ids.size(); ++i) in += (i ? ", :R" : ":R") + std::to_string(i);
    TQuery notUsed;
    notUsed.DatabaseName = "ApplicationAlias";
    notUsed.SetSQL("SELECT 1 FROM \"Risks" + suffix + "\" WHERE \"NotUsedInCalc\" AND \"CalcID\" = :CalcID AND \"Risk id\" IN (" +
                   in + ") LIMIT 1");
    notUsed.ParamByName("CalcID").SetValue(Variant(calcId));
    for (size_t i = 0; i < ids.size(); ++i) notUsed.ParamByName("R" + std::to_string(i)).SetValue(ids[i]);
    notUsed.Open();
    return !notUsed.IsEmpty();
}

}  // namespace velto
