// A list of integers with a tag, used to describe the sections of a printed report (the tag
// says which kind of section, the values which rows it covers).
#pragma once

#include <vector>

namespace velto {

class TIntegerItem {
public:
    explicit TIntegerItem(int value = 0) : Value(value) {}
    int Value;
};

class TIntegerList {
public:
    explicit TIntegerList(int tag = 0) : Tag(tag) {}

    // Given at creation; copies of the list carry it along.
    int Tag;

    TIntegerItem& Add(int value);
    // Position of the first item holding the value, or -1.
    int IndexOf(int value) const;
    // The value at a position 0 .. Count() - 1; raises "List index out of bounds (%d)" otherwise.
    int Values(int index) const;
    TIntegerItem& Items(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<TIntegerItem> items_;
};

}  // namespace velto
