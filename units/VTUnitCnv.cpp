// The unit converter and its categories, items and formula component; see VTUnitCnv.h.
#include "units/VTUnitCnv.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "core/data/DataSet.h"

namespace velto {

bool SameUnit(std::string_view a, std::string_view b) { return AnsiSameText(a, b); }

// ---- TUnitExpr ------------------------------------------------------------------------------

void TUnitExpr::PrepareVariables() { x_ = &VarList().NameByName("X"); }

// ---- TUnitItem ------------------------------------------------------------------------------

TUnitItem::TUnitItem(TUnitCategory& category, std::string fromUnit, std::string toUnit, std::string expression)
    : category_(&category), fromUnit_(std::move(fromUnit)), toUnit_(std::move(toUnit)),
      expression_(std::move(expression)) {
    // Factors are written with "." whatever the user's separator; the text is fixed for the
    // item's life, so it is read once here and never evaluated as a formula.
    TDecimalSeparatorGuard separator('.');
    isFactor_ = TryStrToFloat(Trim(expression_), factor_);
}

bool TUnitItem::AcceptsFrom(std::string_view unit) const {
    return SameUnit(fromUnit_, unit) || (isFactor_ && SameUnit(toUnit_, unit));
}

bool TUnitItem::AcceptsTo(std::string_view unit) const {
    return SameUnit(toUnit_, unit) || (isFactor_ && SameUnit(fromUnit_, unit));
}

double TUnitItem::ConvertTo(std::string_view unit, double x) const {
    if (!AcceptsTo(unit)) return x;
    if (isFactor_) return SameUnit(fromUnit_, unit) ? x / factor_ : x * factor_;
    TUnitExpr& expr = category_->Converter().UnitExpr();
    expr.SetExpressionText(expression_);
    expr.Compile();
    expr.X()->SetNumber(x);
    return expr.Evaluate().AsNumber();
}

// ---- TUnitCategory --------------------------------------------------------------------------

TUnitCategory::TUnitCategory(TUnitConverter& converter, std::string name)
    : converter_(&converter), name_(std::move(name)) {}

TUnitItem& TUnitCategory::Add(std::string fromUnit, std::string toUnit, std::string expression) {
    items_.push_back(std::make_unique<TUnitItem>(*this, std::move(fromUnit), std::move(toUnit), std::move(expression)));
    return *items_.back();
}

const TUnitItem* TUnitCategory::FindDirect(std::string_view from, std::string_view to) const {
    for (const auto& item : items_)
        if (item->AcceptsFrom(from) && item->AcceptsTo(to)) return item.get();
    return nullptr;
}

double TUnitCategory::Convert(std::string_view from, std::string_view to, double x) const {
    if (SameUnit(from, to)) return x;
    if (const TUnitItem* direct = FindDirect(from, to)) return direct->ConvertTo(to, x);
    // Through one intermediate unit: the first item that accepts the source unit leads back to
    // its FromUnit. When that is the source unit itself, the search below is the one that just
    // failed.
    for (const auto& item : items_) {
        if (!item->AcceptsFrom(from)) continue;
        const std::string& middle = item->FromUnit();
        if (SameUnit(middle, from)) break;
        if (const TUnitItem* onward = FindDirect(middle, to)) return onward->ConvertTo(to, item->ConvertTo(middle, x));
        break;
    }
    throw EUnitConvertError(Format(TranslateText("Cannot convert between %s and %s."), from, to));
}

// ---- TUnitConverter -------------------------------------------------------------------------

TUnitConverter::TUnitConverter(TComponent* owner) : TComponent(owner), unitExpr_(std::make_unique<TUnitExpr>()) {}

TUnitConverter::~TUnitConverter() = default;

void TUnitConverter::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    Reload();
}

void TUnitConverter::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_.Get()) return;
    dataSet_.Set(dataSet);
    Reload();
}

void TUnitConverter::Reload() {
    categories_.clear();
    TDataSet* table = dataSet_.Get();
    if (!active_ || !table) return;
    if (table->Active())
        table->First();
    else
        table->Open();
    TField& toUnit = table->FieldByName("ToUnit");
    TField& expression = table->FieldByName("Expression");
    TField& fromUnit = table->FieldByName("FromUnit");
    TField& category = table->FieldByName("Category");
    for (; !table->Eof(); table->Next())
        AddConversion(category.AsString(), fromUnit.AsString(), toUnit.AsString(), expression.AsString());
}

void TUnitConverter::AddConversion(const std::string& category, const std::string& fromUnit,
                                   const std::string& toUnit, const std::string& expression) {
    CategoryByName(category).Add(fromUnit, toUnit, expression);
}

TUnitCategory* TUnitConverter::FindCategory(std::string_view name) const {
    for (const auto& category : categories_)
        if (AnsiSameText(category->Name(), name)) return category.get();
    return nullptr;
}

TUnitCategory& TUnitConverter::CategoryByName(std::string_view name) {
    if (TUnitCategory* category = FindCategory(name)) return *category;
    categories_.push_back(std::make_unique<TUnitCategory>(*this, std::string(name)));
    return *categories_.back();
}

std::unique_ptr<TNlExprSource> CreateUnitExprSource() {
    auto source = std::make_unique<TNlExprSource>(false);
    source->FuncList().Add("");
    return source;
}

}  // namespace velto
