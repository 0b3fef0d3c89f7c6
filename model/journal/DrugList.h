// The treatment list of an examination: the items of a drug group, each checked when the
// examination has it, and the checks written back as the examination's medication links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

class TJournalModule;

struct TDrugLine {
    int64_t GroupId = 0;
    int64_t ItemId = 0;
    std::string Text;  // the item's name and dose, as lists show it
    bool Checked = false;
};

// The lines of a group for the current examination of `journal`: for the group "Other
// medication" (2) every item the examination has, for any other group the catalogue's items of
// the group (the links of journal 1), by name and dose; checked where the examination has the
// link. Empty without a current examination. Raises EDatabaseError when the catalogue cannot be
// read.
std::vector<TDrugLine> LoadDrugLines(TJournalModule& journal, int64_t groupId);

// Writes the checks of the lines as the current examination's links: a link whose line is
// unchecked is deleted, a checked line without a link gets one. Nothing while the module is
// deleting, nor without a current examination.
void SaveDrugLines(TJournalModule& journal, const std::vector<TDrugLine>& lines);

}  // namespace velto
