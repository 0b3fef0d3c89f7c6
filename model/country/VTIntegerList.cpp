// The tagged list of integers.
#include "model/country/VTIntegerList.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"

namespace velto {

TIntegerItem& TIntegerList::Add(int value) {
    items_.emplace_back(value);
    return items_.back();
}

int TIntegerList::IndexOf(int value) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Value == value) return static_cast<int>(i);
    return -1;
}

int TIntegerList::Values(int index) const {
    if (index < 0 || index >= Count()) throw Exception(Format("List index out of bounds (%d)", index));
    return items_[static_cast<size_t>(index)].Value;
}

TIntegerItem& TIntegerList::Items(int index) {
    if (index < 0 || index >= Count()) throw Exception(Format("List index out of bounds (%d)", index));
    return items_[static_cast<size_t>(index)];
}

}  // namespace velto
