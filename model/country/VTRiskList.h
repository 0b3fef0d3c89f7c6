// A list of items keyed by risk id: the common base of the pick entries and the compiled risk
// expressions the model and journal code keep per risk factor. Items are owned by the list and
// keep their address until the list is cleared; a subclass decides the item type it holds.
#pragma once

#include <memory>
#include <vector>

namespace velto {

class TRiskItem {
public:
    TRiskItem() = default;
    virtual ~TRiskItem() = default;
    TRiskItem(const TRiskItem&) = delete;
    TRiskItem& operator=(const TRiskItem&) = delete;

    int RiskId = 0;
};

class TRiskList {
public:
    TRiskList() = default;
    virtual ~TRiskList();
    TRiskList(const TRiskList&) = delete;
    TRiskList& operator=(const TRiskList&) = delete;

    // Appends a new item of the list's item type with that RiskId.
    TRiskItem& AddRisk(int id);
    // The first item with that RiskId, or nullptr.
    TRiskItem* FindRisk(int id) const;
    // Removes (and destroys) every item.
    virtual void ClearItems();
    int Count() const;
    // The item at a position 0 .. Count() - 1; any other position raises "List index out of
    // bounds (%d)".
    TRiskItem& Items(int index) const;

protected:
    // Makes an empty item of the subclass's item type.
    virtual std::unique_ptr<TRiskItem> CreateItem();

private:
    std::vector<std::unique_ptr<TRiskItem>> items_;
};

}  // namespace velto
