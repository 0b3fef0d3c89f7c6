// Writing a value into a record only when it differs.
#include "exchange/run/FieldCopy.h"

#include <cmath>

namespace velto {

bool SameValue(const TField& field, const Variant& value) {
    if (field.IsNull() || value.IsNull()) return field.IsNull() && value.IsNull();
    switch (field.DataType()) {
    case TFieldType::ftBoolean: return field.AsBoolean() == value.AsBoolean();
    case TFieldType::ftFloat:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return field.AsFloat() == value.AsFloat();
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: return std::floor(field.AsDateTime()) == std::floor(value.AsDateTime());
    default: return field.AsString() == value.AsString();
    }
}

bool AssignChanged(TField& field, const Variant& value) {
    if (SameValue(field, value)) return false;
    field.SetAsVariant(value);
    return true;
}

}  // namespace velto
