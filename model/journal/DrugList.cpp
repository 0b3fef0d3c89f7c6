// The treatment list: catalogue items per group, checked by the examination's links.
#include "model/journal/DrugList.h"

#include "core/db/Query.h"
#include "model/journal/JournalModule.h"

namespace velto {

namespace {

bool HasExamination(TJournalModule& journal) {
    TSVTable& j = journal.Journal();
    return j.Active() && !j.IsEmpty() && !j.FieldByName("Journal id").IsNull();
}

bool Linked(TSVTable& links, const Variant& journalId, int64_t groupId, int64_t itemId) {
    return links.Locate("JournalID;GroupID;ItemID", {journalId, Variant(groupId), Variant(itemId)});
}

}  // namespace

std::vector<TDrugLine> LoadDrugLines(TJournalModule& journal, int64_t groupId) {
    std::vector<TDrugLine> lines;
    if (!HasExamination(journal)) return lines;
    const Variant journalId = journal.Journal().FieldByName("Journal id").Value();
    TQuery items;
    items.DatabaseName = "ApplicationAlias";
    items.SetSQL("SELECT l.GroupID, l.ItemID, i.Name, i.Dose FROM ItemLink l JOIN Item i ON i.ID = l.ItemID "
                 "WHERE l.JournalID = :JournalID AND (:GroupID = 2 OR l.GroupID = :GroupID) ORDER BY i.Name, i.Dose, l.GroupID");
    // Group 2 lists what the examination has; the others offer the catalogue (journal 1).
    items.ParamByName("JournalID").SetValue(groupId == 2 ? journalId : Variant(1));
    items.ParamByName("GroupID").SetValue(Variant(groupId));
    items.Open();
    TSVTable& links = journal.JournalLink();
    for (; !items.Eof(); items.Next()) {
        TDrugLine line;
        line.GroupId = items.Fields()[0].AsInteger();
        line.ItemId = items.Fields()[1].AsInteger();
        line.Text = ItemFullName(items.Fields()[2].AsString(), items.Fields()[3].IsNull() ? 0 : items.Fields()[3].AsFloat());
        line.Checked = Linked(links, journalId, line.GroupId, line.ItemId);
        lines.push_back(std::move(line));
    }
    return lines;
}

void SaveDrugLines(TJournalModule& journal, const std::vector<TDrugLine>& lines) {
    if (journal.Deleting() || !HasExamination(journal)) return;
    const Variant journalId = journal.Journal().FieldByName("Journal id").Value();
    TSVTable& links = journal.JournalLink();
    for (const TDrugLine& line : lines) {
        const bool linked = Linked(links, journalId, line.GroupId, line.ItemId);
        if (linked && !line.Checked) {
            links.Delete();
        } else if (!linked && line.Checked) {
            links.Append();
            links.FieldByName("JournalID").SetValue(journalId);
            links.FieldByName("GroupID").SetValue(Variant(line.GroupId));
            links.FieldByName("ItemID").SetValue(Variant(line.ItemId));
            links.Post();
        }
    }
}

}  // namespace velto
