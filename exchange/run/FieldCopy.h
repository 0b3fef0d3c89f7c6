// Writing a value into a record only when it differs, so that copying the same data again (a
// second import of the same file or old database) changes nothing and posts nothing.
#pragma once

#include "core/base/Variant.h"
#include "core/data/Fields.h"

namespace velto {

// Whether the field holds the value already: dates by day, numbers exactly, texts as they are;
// two nulls are the same, a null and a value are not.
bool SameValue(const TField& field, const Variant& value);
// Sets the field unless it holds the value already; true when it changed.
bool AssignChanged(TField& field, const Variant& value);

}  // namespace velto
