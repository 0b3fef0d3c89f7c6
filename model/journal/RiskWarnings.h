// The warnings of the journal page that are read from the data rather than computed: whether a
// risk factor the patient has is one the calculation model does not use.
#pragma once

#include "core/base/Variant.h"

#include <string>
#include <vector>

namespace velto {

// Whether the patient has a base factor present (its value 1) that the model `calcId` marks
// "NotUsedInCalc" in its risk table of the diabetes variant `suffix` ("_P", "_D"). Every present
// factor takes part, as a bound value. Raises EDatabaseError when a database cannot be read.
bool PresentRiskNotUsed(const Variant& patientId, int calcId, const std::string& suffix);
// The ids of those factors, in the order of their ids (empty when there is none), so that the
// warning can name them. Raises EDatabaseError when a database cannot be read.
std::vector<int> PresentRisksNotUsed(const Variant& patientId, int calcId, const std::string& suffix);

}  // namespace velto
