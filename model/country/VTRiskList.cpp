// The list of risk-keyed items.
#include "model/country/VTRiskList.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"

namespace velto {

TRiskList::~TRiskList() = default;

TRiskItem& TRiskList::AddRisk(int id) {
    items_.push_back(CreateItem());
    items_.back()->RiskId = id;
    return *items_.back();
}

TRiskItem* TRiskList::FindRisk(int id) const {
    for (const auto& item : items_)
        if (item->RiskId == id) return item.get();
    return nullptr;
}

void TRiskList::ClearItems() { items_.clear(); }

int TRiskList::Count() const { return static_cast<int>(items_.size()); }

TRiskItem& TRiskList::Items(int index) const {
    if (index < 0 || index >= Count()) throw Exception(Format("List index out of bounds (%d)", index));
    return *items_[static_cast<size_t>(index)];
}

std::unique_ptr<TRiskItem> TRiskList::CreateItem() { return std::make_unique<TRiskItem>(); }

}  // namespace velto
