// The region setup's central module and the choice of region, shared by Placewise and
// `veltotool region`: the model database only (the user's installed one when it exists, else the
// shipped template, read only, so that choosing a region never sets up an installation), the
// dictionary and the map between regions and languages. The choice is stored as the machine-wide
// default language, which Velto reads at every start.
#pragma once

#include "model/central/MediatorDM.h"

#include <string>
#include <vector>

namespace velto {

class TInstMediatorDataModule : public TMediatorDataModule {
public:
    // Loads the dictionary and opens the model database (modelDb: that file instead of the
    // installed or shipped one), the region list and the region map; never touches the patient
    // database. Raises the connection's error when the model database cannot be opened.
    explicit TInstMediatorDataModule(const std::string& modelDb = "", TComponent* owner = nullptr);

    // The enabled regions' names, in the region list's order.
    std::vector<std::string> RegionNames();
    // The line of the stored default language ("en/gb" when none is stored), -1 when no enabled
    // region has it.
    int StoredRegionIndex();
};

}  // namespace velto
